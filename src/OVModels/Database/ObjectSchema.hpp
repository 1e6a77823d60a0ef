#pragma once
// The persisted shape of one object class: its name, its properties in declaration order and
// its kind. A class has a primary key (a text or UUID property, "id" unless named otherwise; an
// optional text key allows one object without a value), no key at all (its objects are told
// apart by their row), or is embedded: it has no key and lives only inside the one owner whose
// link or list holds it.

#include <cstddef>
#include <string>
#include <vector>

namespace OVModels {

enum class PropertyType {
    text,
    integer, // 64-bit signed; also the "64-bit integer" sizes
    boolean,
    date,
    integerList,
    textList,
    objectList,
    uuid, // stored as its upper-case 36-character text
    real, // double
    link, // to-one link to an object of objectClass; always optional
    textMap, // text keys to text values
};

struct PropertyDescription {
    std::string name;
    PropertyType type = PropertyType::text;
    bool optional = false;
    std::string objectClass = {}; // the target class of a link or an object list

    bool isList() const
    {
        return type == PropertyType::integerList || type == PropertyType::textList || type == PropertyType::objectList;
    }
    // Kept in a child table of its own rather than a column.
    bool isChildTable() const { return isList() || type == PropertyType::textMap; }

    friend bool operator==(const PropertyDescription&, const PropertyDescription&) = default;
};

struct ObjectSchema {
    std::string className;
    std::vector<PropertyDescription> properties;
    // The name of the primary key property; empty for a class without one.
    std::string primaryKey = "id";
    bool embedded = false;

    // The index of `name`, or properties.size() when the class has no such property.
    std::size_t indexOf(const std::string& name) const
    {
        for (std::size_t index = 0; index < properties.size(); ++index) {
            if (properties[index].name == name) {
                return index;
            }
        }
        return properties.size();
    }
    // properties.size() when the class has no primary key.
    std::size_t primaryKeyIndex() const { return primaryKey.empty() ? properties.size() : indexOf(primaryKey); }
    bool hasPrimaryKey() const { return !primaryKey.empty(); }

    friend bool operator==(const ObjectSchema&, const ObjectSchema&) = default;
};

} // namespace OVModels
