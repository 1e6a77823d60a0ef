/*
 * Stores identifiers in user defaults as text and reads them back. save() and get() work on the
 * defaults under a key, while deserialize() turns a property list value already at hand into the
 * same types. Both ways of reading a list share parseList().
 */
#include "OVModels/Defaults/DefaultsUUIDBridge.hpp"

#include "OVModels/Extensions/UUID+SecureCoding.hpp"
#include "Platform/Foundation/KeyedArchiver.hpp"

#include <string_view>

namespace OVModels {

namespace {

// Order and duplicates are kept. The loop body runs at least once: an empty text is one empty
// piece, which is no identifier, so the result is an empty list.
std::vector<Support::UUID> parseList(std::string_view text)
{
    std::vector<Support::UUID> ids;
    for (;;) {
        const auto comma = text.find(',');
        if (auto id = Support::UUID::fromString(text.substr(0, comma))) {
            ids.push_back(*id);
        }
        // Must return before the step below: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would not end.
        if (comma == std::string_view::npos) {
            return ids;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace

void DefaultsUUIDBridge::save(const std::string& key, const std::optional<Support::UUID>& value,
                              Platform::UserDefaults& userDefaults) const
{
    if (!value) {
        userDefaults.remove(key);
        return;
    }
    userDefaults.set(key, value->uuidString());
}

std::optional<Support::UUID> DefaultsUUIDBridge::get(const std::string& key,
                                                     Platform::UserDefaults& userDefaults) const
{
    const auto text = userDefaults.string(key);
    return text ? Support::UUID::fromString(*text) : std::nullopt;
}

std::optional<Support::UUID> DefaultsUUIDBridge::deserialize(const Platform::PropertyListValue& object) const
{
    if (const auto* data = object.asData()) {
        return Platform::KeyedUnarchiver::unarchivedObject<Support::UUID>(*data);
    }
    if (const auto* text = object.asString()) {
        return Support::UUID::fromString(*text);
    }
    return std::nullopt;
}

void DefaultsUUIDArrayBridge::save(const std::string& key, const std::optional<std::vector<Support::UUID>>& value,
                                   Platform::UserDefaults& userDefaults) const
{
    // No list removes the key, whereas an empty list is stored as an empty text, so get() can tell
    // the two apart.
    if (!value) {
        userDefaults.remove(key);
        return;
    }
    std::string text;
    for (const auto& id : *value) {
        // Tests the text built so far, so the first identifier gets no comma before it.
        if (!text.empty()) {
            text += ',';
        }
        text += id.uuidString();
    }
    userDefaults.set(key, text);
}

std::optional<std::vector<Support::UUID>> DefaultsUUIDArrayBridge::get(const std::string& key,
                                                                       Platform::UserDefaults& userDefaults) const
{
    const auto text = userDefaults.string(key);
    return text ? std::optional(parseList(*text)) : std::nullopt;
}

std::optional<std::vector<Support::UUID>>
DefaultsUUIDArrayBridge::deserialize(const Platform::PropertyListValue& object) const
{
    if (const auto* text = object.asString()) {
        return parseList(*text);
    }
    return std::nullopt;
}

} // namespace OVModels
