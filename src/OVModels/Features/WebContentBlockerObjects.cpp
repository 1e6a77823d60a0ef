/*
 * Describes the three stored classes to the database and fills new objects from the backend's
 * records. Each schema() builds its description once, and the default constructors pass it to
 * ObjectBase; the other constructors delegate to the default one first, then fill the object
 * through its setters. Conversion runs from the top down: a configuration builds its categories,
 * and each category builds its rules. Enum values are stored as their raw text, which the record
 * constructors turn back into enum values.
 */
#include "OVModels/Features/WebContentBlockerObjects.hpp"

#include "OVModels/Utilities/OneObjectPerKey.hpp"

namespace OVModels {

// The function-local static is built on the first call, once even with several threads, and every
// later call returns the same object.
const ObjectSchema& WebContentBlockerCategoryRuleDBO::schema()
{
    // The order counts: value is 0 and type is 1, the numbers the class gives in its property
    // declarations.
    static const ObjectSchema value{
        "WebContentBlockerCategoryRuleDBO", {{"value", PropertyType::text}, {"type", PropertyType::text}}, "", true};
    return value;
}

const ObjectSchema& WebContentBlockerCategoryDBO::schema()
{
    // The entries follow the order of the enum P in the class, from Id at 0 to Type at 7, so a new
    // property needs the same place in both lists. The entries marked true are exactly those whose
    // accessors use std::optional. The list of rules names its element class as text, which must
    // match the name in that class's own schema.
    static const ObjectSchema value{"WebContentBlockerCategoryDBO",
                                    {
                                        {"id", PropertyType::text},
                                        {"name", PropertyType::text},
                                        {"bitwiseFlag", PropertyType::integer, true},
                                        {"deviceId", PropertyType::text, true},
                                        {"userId", PropertyType::text, true},
                                        {"rules", PropertyType::objectList, false, "WebContentBlockerCategoryRuleDBO"},
                                        {"slug", PropertyType::text, true},
                                        {"type", PropertyType::text},
                                    }};
    return value;
}

const ObjectSchema& WebContentBlockerDeviceConfigDBO::schema()
{
    // Ordered like this class's P, from Id at 0 to State at 6. The text
    // "WebContentBlockerCategoryDBO" links to the category schema by name, so renaming that
    // class's schema means changing it here too.
    static const ObjectSchema value{"WebContentBlockerDeviceConfigDBO",
                                    {
                                        {"id", PropertyType::text},
                                        {"deviceId", PropertyType::text, true},
                                        {"userId", PropertyType::text, true},
                                        {"protection", PropertyType::boolean},
                                        {"enabled", PropertyType::boolean},
                                        {"categories", PropertyType::objectList, false, "WebContentBlockerCategoryDBO"},
                                        {"state", PropertyType::text, true},
                                    }};
    return value;
}

std::vector<ObjectSchema> webContentBlockerObjectSchemas()
{
    // Must include each class that another one names in an object list: the configuration refers
    // to categories, and they refer to rules.
    return {WebContentBlockerDeviceConfigDBO::schema(), WebContentBlockerCategoryDBO::schema(),
            WebContentBlockerCategoryRuleDBO::schema()};
}

WebContentBlockerCategoryRuleDBO::WebContentBlockerCategoryRuleDBO() : ObjectBase(schema()) {}

WebContentBlockerCategoryRuleDBO::WebContentBlockerCategoryRuleDBO(std::string value, std::string type)
    : WebContentBlockerCategoryRuleDBO()
{
    setValue(std::move(value));
    setType(std::move(type));
}

WebContentBlockerCategoryDBO::WebContentBlockerCategoryDBO() : ObjectBase(schema()) {}

WebContentBlockerCategoryDBO::WebContentBlockerCategoryDBO(std::string id, std::string name,
                                                           std::optional<std::int64_t> bitwiseFlag,
                                                           const std::vector<OVAPIWebContentBlockerCategoryRule>& rules,
                                                           std::optional<OVAPIWebContentBlockerCategorySlugType> slug,
                                                           OVAPIWebContentBlockerCategoryType type,
                                                           std::optional<std::string> deviceId,
                                                           std::optional<std::string> userId)
    : WebContentBlockerCategoryDBO()
{
    setId(std::move(id));
    setName(std::move(name));
    // Each rule becomes a new object in the same order. Rules have no key, so two equal rules stay
    // two objects, unlike categories that repeat an id.
    std::vector<WebContentBlockerCategoryRuleDBO> ruleObjects;
    ruleObjects.reserve(rules.size());
    for (const auto& rule : rules) {
        ruleObjects.emplace_back(rule.value, rule.type);
    }
    setRules(std::move(ruleObjects));
    // A missing slug is stored as null, not as an empty text; the enum is dereferenced only when
    // it is there.
    setSlug(slug ? std::optional<std::string>(rawValue(*slug)) : std::nullopt);
    setType(rawValue(type));
    setBitwiseFlag(bitwiseFlag);
    setDeviceId(std::move(deviceId));
    setUserId(std::move(userId));
}

// Arguments go by position, with deviceId before userId. Both are optional strings, so the
// compiler would not notice a swap.
WebContentBlockerCategoryDBO::WebContentBlockerCategoryDBO(const OVAPIWebContentBlockerCategory& category)
    : WebContentBlockerCategoryDBO(category.id, category.name, category.bitwiseFlag, category.rules, category.slug,
                                   category.type, category.deviceId, category.userId)
{
}

WebContentBlockerDeviceConfigDBO::WebContentBlockerDeviceConfigDBO() : ObjectBase(schema()) {}

// Here deviceId comes before userId, while the constructor of WebContentBlockerDeviceConfig takes
// userId first; check the order when moving arguments from one to the other.
WebContentBlockerDeviceConfigDBO::WebContentBlockerDeviceConfigDBO(
    std::string id, std::optional<std::string> deviceId, std::optional<std::string> userId, bool protection,
    bool enabled, const std::vector<OVAPIWebContentBlockerCategory>& categories,
    std::optional<WebContentBlockerState> state)
    : WebContentBlockerDeviceConfigDBO()
{
    setId(std::move(id));
    setDeviceId(std::move(deviceId));
    setUserId(std::move(userId));
    setProtection(protection);
    setEnabled(enabled);
    // Categories repeating an id are one object, with the later category's fields.
    setCategories(oneObjectPerKey<WebContentBlockerCategoryDBO>(
        categories, [](const OVAPIWebContentBlockerCategory& category) { return category.id; },
        [](const OVAPIWebContentBlockerCategory& category) { return WebContentBlockerCategoryDBO(category); }));
    // As with the slug of a category, no state is stored as null and a present one as its raw
    // text.
    setState(state ? std::optional<std::string>(rawValue(*state)) : std::nullopt);
}

WebContentBlockerDeviceConfigDBO::WebContentBlockerDeviceConfigDBO(const WebContentBlockerDeviceConfig& config)
    : WebContentBlockerDeviceConfigDBO(config.id, config.deviceId, config.userId, config.protection, config.enabled,
                                       config.categories, config.state)
{
}

} // namespace OVModels
