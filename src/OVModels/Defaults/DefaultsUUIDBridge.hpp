#pragma once
// Identifiers in user defaults, stored as texts: one identifier as its canonical text, a list
// as the canonical texts joined with "," (the empty list as the empty text). Bridges carry no
// state; a new one is made on each request.

#include "Platform/UserDefaults/DefaultsBridge.hpp"
#include "Support/UUID.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

class DefaultsUUIDBridge final : public Platform::DefaultsBridge<Support::UUID> {
public:
    void save(const std::string& key, const std::optional<Support::UUID>& value,
              Platform::UserDefaults& userDefaults) const override;
    // Nothing when the key holds no text or a text that is no identifier.
    std::optional<Support::UUID> get(const std::string& key, Platform::UserDefaults& userDefaults) const override;
    // A text: the identifier it spells. Data: a keyed archive whose root object is an
    // identifier. Anything else: nothing.
    std::optional<Support::UUID> deserialize(const Platform::PropertyListValue& object) const override;
    // An identifier is already one.
    std::optional<Support::UUID> deserialize(const Support::UUID& id) const { return id; }
};

class DefaultsUUIDArrayBridge final : public Platform::DefaultsBridge<std::vector<Support::UUID>> {
public:
    void save(const std::string& key, const std::optional<std::vector<Support::UUID>>& value,
              Platform::UserDefaults& userDefaults) const override;
    // The text split at ",", pieces that are no identifier dropped; nothing when there is no text.
    std::optional<std::vector<Support::UUID>> get(const std::string& key,
                                                  Platform::UserDefaults& userDefaults) const override;
    // A text as in get(); anything else: nothing.
    std::optional<std::vector<Support::UUID>> deserialize(const Platform::PropertyListValue& object) const override;
    // A list of identifiers is already one.
    std::optional<std::vector<Support::UUID>> deserialize(const std::vector<Support::UUID>& ids) const { return ids; }
};

} // namespace OVModels

template <>
struct Platform::DefaultsSerializable<Support::UUID> {
    static std::unique_ptr<DefaultsBridge<Support::UUID>> bridge()
    {
        return std::make_unique<OVModels::DefaultsUUIDBridge>();
    }
    static std::unique_ptr<DefaultsBridge<std::vector<Support::UUID>>> arrayBridge()
    {
        return std::make_unique<OVModels::DefaultsUUIDArrayBridge>();
    }
};
