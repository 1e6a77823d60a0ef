#pragma once
// The persisted shape of one object class: its name and its properties in declaration order.
// Index 0 is always the text primary key "id".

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
};

struct PropertyDescription {
    std::string name;
    PropertyType type = PropertyType::text;
    bool optional = false;
    std::string objectClass; // the target class of an object list

    bool isList() const
    {
        return type == PropertyType::integerList || type == PropertyType::textList || type == PropertyType::objectList;
    }

    friend bool operator==(const PropertyDescription&, const PropertyDescription&) = default;
};

struct ObjectSchema {
    std::string className;
    std::vector<PropertyDescription> properties;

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

    friend bool operator==(const ObjectSchema&, const ObjectSchema&) = default;
};

} // namespace OVModels
