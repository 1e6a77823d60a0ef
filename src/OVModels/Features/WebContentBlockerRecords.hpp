#pragma once
// The web content blocker's records as the backend sends them: categories with their rules,
// kinds and slugs, and a device's configuration with the category bit set the DNS-proxy
// provider receives; the feature's error texts and its configuration error. The stored forms
// are in WebContentBlockerObjects.hpp.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Features/WebContentBlockerState.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

class WebContentBlockerCategoryDBO;
class WebContentBlockerDeviceConfigDBO;

enum class OVAPIWebContentBlockerCategoryType { default_, user, selected };

// "default", "user", "selected".
std::string rawValue(OVAPIWebContentBlockerCategoryType type);
std::optional<OVAPIWebContentBlockerCategoryType> webContentBlockerCategoryTypeFromRawValue(std::string_view rawValue);
// The query that fetches the categories of the kind: "?type=default" for default_, else empty.
std::string filter(OVAPIWebContentBlockerCategoryType type);

enum class OVAPIWebContentBlockerCategorySlugType {
    adult,
    drugs,
    gambling,
    spam,
    weapons,
    tobacco,
    phishing,
    hate_and_profanity,
    malware,
};

// The raw text is the case's name.
std::string rawValue(OVAPIWebContentBlockerCategorySlugType slug);
std::optional<OVAPIWebContentBlockerCategorySlugType> webContentBlockerSlugFromRawValue(std::string_view rawValue);

struct OVAPIWebContentBlockerCategoryRule {
    std::string value;
    std::string type;
};

struct OVAPIWebContentBlockerCategory {
    OVAPIWebContentBlockerCategory() = default;
    OVAPIWebContentBlockerCategory(std::string id, std::string name, std::optional<std::int64_t> bitwiseFlag,
                                   std::vector<OVAPIWebContentBlockerCategoryRule> rules,
                                   OVAPIWebContentBlockerCategorySlugType slug, OVAPIWebContentBlockerCategoryType type,
                                   std::optional<std::string> deviceId, std::optional<std::string> userId);
    // A stored type other than "user" and "selected" reads as default_; a stored slug that is no
    // raw value reads as none.
    explicit OVAPIWebContentBlockerCategory(const WebContentBlockerCategoryDBO& object);

    std::string id;
    std::string name;
    std::optional<std::int64_t> bitwiseFlag;
    std::vector<OVAPIWebContentBlockerCategoryRule> rules;
    std::optional<OVAPIWebContentBlockerCategorySlugType> slug;
    OVAPIWebContentBlockerCategoryType type = OVAPIWebContentBlockerCategoryType::default_;
    std::optional<std::string> deviceId;
    std::optional<std::string> userId;
};

struct WebContentBlockerDeviceConfig {
    WebContentBlockerDeviceConfig() = default;
    WebContentBlockerDeviceConfig(std::string id, std::optional<std::string> userId, std::optional<std::string> deviceId,
                                  bool protection, bool enabled, std::vector<OVAPIWebContentBlockerCategory> categories,
                                  std::optional<WebContentBlockerState> state);
    // A stored state other than "active" and "error" reads as none.
    explicit WebContentBlockerDeviceConfig(const WebContentBlockerDeviceConfigDBO& object);

    std::string id;
    std::optional<std::string> userId;
    std::optional<std::string> deviceId;
    bool protection = false;
    bool enabled = false;
    std::vector<OVAPIWebContentBlockerCategory> categories;
    std::optional<WebContentBlockerState> state;

    // The OR of every category's flag; none when no category has one.
    std::optional<std::int64_t> categoryBitwiseValue() const;
};

enum class WebContentBlockerErrorType { restart, switchToWireguard, ipv6NotSupported };

// The localized error text and, for restart only, the button's title; looked up on every call.
std::string text(WebContentBlockerErrorType type);
std::optional<std::string> buttonTitle(WebContentBlockerErrorType type);

enum class WebContentBlockerConfigError { deviceConfigNotFound };

template <>
struct RawRepresentation<OVAPIWebContentBlockerCategoryType> {
    using RawValue = std::string;
    static RawValue rawValue(const OVAPIWebContentBlockerCategoryType& type) { return OVModels::rawValue(type); }
    static std::optional<OVAPIWebContentBlockerCategoryType> fromRawValue(const RawValue& raw)
    {
        return webContentBlockerCategoryTypeFromRawValue(raw);
    }
};

template <>
struct RawRepresentation<OVAPIWebContentBlockerCategorySlugType> {
    using RawValue = std::string;
    static RawValue rawValue(const OVAPIWebContentBlockerCategorySlugType& slug) { return OVModels::rawValue(slug); }
    static std::optional<OVAPIWebContentBlockerCategorySlugType> fromRawValue(const RawValue& raw)
    {
        return webContentBlockerSlugFromRawValue(raw);
    }
};

template <>
struct SettingsTypeName<OVAPIWebContentBlockerCategoryType> {
    static std::string name() { return "OVAPIWebContentBlockerCategoryType"; }
};

template <>
struct SettingsTypeName<OVAPIWebContentBlockerCategorySlugType> {
    static std::string name() { return "OVAPIWebContentBlockerCategorySlugType"; }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::OVAPIWebContentBlockerCategoryType>
    : OVModels::RawValueCoding<OVModels::OVAPIWebContentBlockerCategoryType, OVModels::RawTextInMessage::quoted> {};

template <>
struct Support::Coding::Coding<OVModels::OVAPIWebContentBlockerCategorySlugType>
    : OVModels::RawValueCoding<OVModels::OVAPIWebContentBlockerCategorySlugType, OVModels::RawTextInMessage::quoted> {};

template <>
struct Support::Coding::Coding<OVModels::OVAPIWebContentBlockerCategoryRule> {
    static OVModels::OVAPIWebContentBlockerCategoryRule decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIWebContentBlockerCategoryRule& rule);
};

// "slug" is read leniently: a text that names no slug reads as none; any other JSON type fails.
template <>
struct Support::Coding::Coding<OVModels::OVAPIWebContentBlockerCategory> {
    static OVModels::OVAPIWebContentBlockerCategory decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIWebContentBlockerCategory& category);
};

template <>
struct Support::Coding::Coding<OVModels::WebContentBlockerDeviceConfig> {
    static OVModels::WebContentBlockerDeviceConfig decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::WebContentBlockerDeviceConfig& config);
};
