/*
 * Declares the stored classes, whose typed accessors come from macros: a property line gives the
 * value type, the reader's name, the capitalised name used in the setter, and a position. Those
 * positions have to agree with the order of the properties in each class's schema(). Besides its
 * default constructor, each class has constructors that fill a new object from plain values, and
 * the two larger ones also take a whole record. The way back lies with the records, which are
 * constructed from these objects.
 */
#pragma once
// The web content blocker's device configuration in the application database: the
// configuration, its categories (keyed by id) and each category's embedded rules. Conversions
// from the backend's records make new free objects and never touch the database; categories of
// one configuration repeating an id share one object holding the later category's fields.

#include "OVModels/Database/Object.hpp"
#include "OVModels/Database/ObjectSchema.hpp"
#include "OVModels/Features/WebContentBlockerRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

// Two plain texts without an id, reached through the list of rules in a category. Nothing here
// limits which texts are accepted.
class WebContentBlockerCategoryRuleDBO : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(WebContentBlockerCategoryRuleDBO)

    WebContentBlockerCategoryRuleDBO();
    WebContentBlockerCategoryRuleDBO(std::string value, std::string type);

    // Written as bare numbers because there are just two properties. Both are texts, so exchanging
    // the numbers would still compile while no longer matching the schema.
    OVAVREALM_PROPERTY(std::string, value, Value, 0)
    OVAVREALM_PROPERTY(std::string, type, Type, 1)
};

// Slug and type are kept as text, so an object can hold a value the enums don't know; what becomes
// of it is decided when a record is made from the object.
class WebContentBlockerCategoryDBO : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(WebContentBlockerCategoryDBO)

    enum class P : std::size_t { Id, Name, BitwiseFlag, DeviceId, UserId, Rules, Slug, Type };

    WebContentBlockerCategoryDBO();
    // The slug is optional here, though the record's own field-by-field constructor demands one,
    // because a category with no recognised slug must be storable too.
    WebContentBlockerCategoryDBO(std::string id, std::string name, std::optional<std::int64_t> bitwiseFlag,
                                 const std::vector<OVAPIWebContentBlockerCategoryRule>& rules,
                                 std::optional<OVAPIWebContentBlockerCategorySlugType> slug,
                                 OVAPIWebContentBlockerCategoryType type, std::optional<std::string> deviceId,
                                 std::optional<std::string> userId);
    // Explicit, so a record never turns into a new database object unnoticed.
    explicit WebContentBlockerCategoryDBO(const OVAPIWebContentBlockerCategory& category);

    // Each line names its place through P, and its std::optional has to agree with the nullable
    // mark in the schema.
    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, name, Name, P::Name)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, bitwiseFlag, BitwiseFlag, P::BitwiseFlag)
    OVAVREALM_PROPERTY(std::optional<std::string>, deviceId, DeviceId, P::DeviceId)
    OVAVREALM_PROPERTY(std::optional<std::string>, userId, UserId, P::UserId)
    OVAVREALM_PROPERTY(std::vector<WebContentBlockerCategoryRuleDBO>, rules, Rules, P::Rules)
    OVAVREALM_PROPERTY(std::optional<std::string>, slug, Slug, P::Slug)
    OVAVREALM_PROPERTY(std::string, type, Type, P::Type)
};

// Owns no rules directly: they are reached through its categories. Its state is optional text,
// converted from WebContentBlockerState when the object is filled.
class WebContentBlockerDeviceConfigDBO : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(WebContentBlockerDeviceConfigDBO)

    enum class P : std::size_t { Id, DeviceId, UserId, Protection, Enabled, Categories, State };

    WebContentBlockerDeviceConfigDBO();
    // Takes the categories as backend records and converts them itself, so callers don't prepare
    // category objects or remove repeated ids beforehand.
    WebContentBlockerDeviceConfigDBO(std::string id, std::optional<std::string> deviceId, std::optional<std::string> userId,
                                     bool protection, bool enabled,
                                     const std::vector<OVAPIWebContentBlockerCategory>& categories,
                                     std::optional<WebContentBlockerState> state);
    explicit WebContentBlockerDeviceConfigDBO(const WebContentBlockerDeviceConfig& config);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::optional<std::string>, deviceId, DeviceId, P::DeviceId)
    OVAVREALM_PROPERTY(std::optional<std::string>, userId, UserId, P::UserId)
    OVAVREALM_PROPERTY(bool, protection, Protection, P::Protection)
    OVAVREALM_PROPERTY(bool, enabled, Enabled, P::Enabled)
    OVAVREALM_PROPERTY(std::vector<WebContentBlockerCategoryDBO>, categories, Categories, P::Categories)
    OVAVREALM_PROPERTY(std::optional<std::string>, state, State, P::State)
};

// The three classes, for the application database's registry.
std::vector<ObjectSchema> webContentBlockerObjectSchemas();

} // namespace OVModels
