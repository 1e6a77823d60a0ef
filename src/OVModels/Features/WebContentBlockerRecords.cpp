/*
 * Gives the web content blocker's records their behaviour: raw texts for the enums, reading from
 * database objects, keyed coding, and the texts of the error messages. A configuration is filled
 * either from a decoder or from its database object, and both ways work down through categories to
 * rules. A slug passes through the same text lookup on both ways and may end up absent. The type
 * is treated differently: the database path tolerates unknown text, while decoding uses the enum's
 * own coding.
 */
#include "OVModels/Features/WebContentBlockerRecords.hpp"

#include "OVModels/Coding/RawTextTable.hpp"
#include "OVModels/Features/WebContentBlockerObjects.hpp"

#include "Localizations/L10n.hpp"

namespace OVModels {

namespace {

// One table serves both directions, so the text written for a type is also the text recognised for
// it. The count in the table's type has to grow with the entries. The enumerator ends in an
// underscore because default is a C++ keyword; the stored text does not.
constexpr RawTextTable::Table<OVAPIWebContentBlockerCategoryType, 3> webContentBlockerCategoryTypeTexts{{
    {OVAPIWebContentBlockerCategoryType::default_, "default"},
    {OVAPIWebContentBlockerCategoryType::user, "user"},
    {OVAPIWebContentBlockerCategoryType::selected, "selected"},
}};

// These texts end up in the database and in encoded records. Changing one would leave slugs
// already stored under the old text without a match, so those categories would load with no slug.
constexpr RawTextTable::Table<OVAPIWebContentBlockerCategorySlugType, 9> webContentBlockerSlugTexts{{
    {OVAPIWebContentBlockerCategorySlugType::adult, "adult"},
    {OVAPIWebContentBlockerCategorySlugType::drugs, "drugs"},
    {OVAPIWebContentBlockerCategorySlugType::gambling, "gambling"},
    {OVAPIWebContentBlockerCategorySlugType::spam, "spam"},
    {OVAPIWebContentBlockerCategorySlugType::weapons, "weapons"},
    {OVAPIWebContentBlockerCategorySlugType::tobacco, "tobacco"},
    {OVAPIWebContentBlockerCategorySlugType::phishing, "phishing"},
    {OVAPIWebContentBlockerCategorySlugType::hate_and_profanity, "hate_and_profanity"},
    {OVAPIWebContentBlockerCategorySlugType::malware, "malware"},
}};

} // namespace

std::string rawValue(OVAPIWebContentBlockerCategoryType type)
{
    return RawTextTable::text(webContentBlockerCategoryTypeTexts, type);
}

std::optional<OVAPIWebContentBlockerCategoryType> webContentBlockerCategoryTypeFromRawValue(std::string_view rawValue)
{
    return RawTextTable::value(webContentBlockerCategoryTypeTexts, rawValue);
}

// The result begins with its own question mark, so it can only be appended to an address that has
// no query yet. For user and selected the empty text leaves the address as it was.
std::string filter(OVAPIWebContentBlockerCategoryType type)
{
    return type == OVAPIWebContentBlockerCategoryType::default_ ? "?type=default" : "";
}

std::string rawValue(OVAPIWebContentBlockerCategorySlugType slug)
{
    return RawTextTable::text(webContentBlockerSlugTexts, slug);
}

std::optional<OVAPIWebContentBlockerCategorySlugType> webContentBlockerSlugFromRawValue(std::string_view rawValue)
{
    return RawTextTable::value(webContentBlockerSlugTexts, rawValue);
}

// Requires a slug although the field is optional; a category without one comes from the other
// constructors or from decoding. In the initialisers the name outside the parentheses is the
// member and the one inside is the parameter, which has been moved from by the time the body runs.
OVAPIWebContentBlockerCategory::OVAPIWebContentBlockerCategory(std::string id, std::string name,
                                                               std::optional<std::int64_t> bitwiseFlag,
                                                               std::vector<OVAPIWebContentBlockerCategoryRule> rules,
                                                               OVAPIWebContentBlockerCategorySlugType slug,
                                                               OVAPIWebContentBlockerCategoryType type,
                                                               std::optional<std::string> deviceId,
                                                               std::optional<std::string> userId)
    : id(std::move(id)),
      name(std::move(name)),
      bitwiseFlag(bitwiseFlag),
      rules(std::move(rules)),
      slug(slug),
      type(type),
      deviceId(std::move(deviceId)),
      userId(std::move(userId))
{
}

// The reverse of filling a WebContentBlockerCategoryDBO from a record. Members not set below keep
// the initial values from the class definition.
OVAPIWebContentBlockerCategory::OVAPIWebContentBlockerCategory(const WebContentBlockerCategoryDBO& object)
    : id(object.id()), name(object.name()), bitwiseFlag(object.bitwiseFlag())
{
    for (const auto& rule : object.rules()) {
        rules.push_back({rule.value(), rule.type()});
    }
    // Two cases end without a slug: none was stored, or the stored text isn't in the table. Either
    // way the category itself still loads.
    if (const auto stored = object.slug()) {
        slug = webContentBlockerSlugFromRawValue(*stored);
    }
    const auto storedType = object.type();
    // Only "user" and "selected" are tested. The text "default" and any unknown text leave the
    // member at its initial value, so an unexpected type doesn't stop the configuration from
    // loading.
    if (storedType == "user") {
        type = OVAPIWebContentBlockerCategoryType::user;
    } else if (storedType == "selected") {
        type = OVAPIWebContentBlockerCategoryType::selected;
    }
    deviceId = object.deviceId();
    userId = object.userId();
}

// The order is userId, then deviceId, the opposite of WebContentBlockerDeviceConfigDBO. Both are
// optional strings, so swapped arguments would compile.
WebContentBlockerDeviceConfig::WebContentBlockerDeviceConfig(std::string id, std::optional<std::string> userId,
                                                             std::optional<std::string> deviceId, bool protection,
                                                             bool enabled,
                                                             std::vector<OVAPIWebContentBlockerCategory> categories,
                                                             std::optional<WebContentBlockerState> state)
    : id(std::move(id)),
      userId(std::move(userId)),
      deviceId(std::move(deviceId)),
      protection(protection),
      enabled(enabled),
      categories(std::move(categories)),
      state(state)
{
}

WebContentBlockerDeviceConfig::WebContentBlockerDeviceConfig(const WebContentBlockerDeviceConfigDBO& object)
    : id(object.id()),
      userId(object.userId()),
      deviceId(object.deviceId()),
      protection(object.protection()),
      enabled(object.enabled())
{
    // Each stored category is converted by the constructor above, which also copies its rules, so
    // the finished record doesn't depend on the database object.
    for (const auto& category : object.categories()) {
        categories.emplace_back(category);
    }
    if (const auto stored = object.state()) {
        state = webContentBlockerStateFromRawValue(*stored);
    }
}

// Combines the flags of all categories with a bitwise OR. Flags 1, 4 and 4 give 5, where adding
// would give 9, so a repeated flag does no harm. The result is nothing when no category has a
// flag, which differs from 0, the result when the only flags present are 0. Neither protection nor
// enabled is considered here.
std::optional<std::int64_t> WebContentBlockerDeviceConfig::categoryBitwiseValue() const
{
    std::optional<std::int64_t> bits;
    for (const auto& category : categories) {
        if (category.bitwiseFlag) {
            // The first flag found starts from 0, and this is what turns the result from nothing
            // into a number.
            bits = bits.value_or(0) | *category.bitwiseFlag;
        }
    }
    return bits;
}

// The IPv6 text is the final return, reached through the break of its case.
std::string text(WebContentBlockerErrorType type)
{
    switch (type) {
    case WebContentBlockerErrorType::restart: return L10n::Settings::webContentBlockerSettingsRestartErrorTitle();
    case WebContentBlockerErrorType::switchToWireguard:
        return L10n::Settings::webContentBlockerSettingsWireguardErrorTitle();
    case WebContentBlockerErrorType::ipv6NotSupported: break;
    }
    return L10n::Settings::webContentBlockerSettingsIpv6ErrorTitle();
}

// Only the restart error offers an action; for the others the missing value tells the caller there
// is no button, which an empty title would not.
std::optional<std::string> buttonTitle(WebContentBlockerErrorType type)
{
    if (type == WebContentBlockerErrorType::restart) {
        return L10n::Localizable::restartButton();
    }
    return std::nullopt;
}

} // namespace OVModels

using OVModels::OVAPIWebContentBlockerCategory;
using OVModels::OVAPIWebContentBlockerCategoryRule;
using OVModels::WebContentBlockerDeviceConfig;

OVAPIWebContentBlockerCategoryRule Support::Coding::Coding<OVAPIWebContentBlockerCategoryRule>::decode(
    const Decoder& decoder)
{
    const auto container = decoder.container();
    auto value = container.decode<std::string>("value");
    auto type = container.decode<std::string>("type");
    // The braces fill the record by position, value before type. Both are strings, so their order
    // must follow the declaration of the record.
    return {std::move(value), std::move(type)};
}

void Support::Coding::Coding<OVAPIWebContentBlockerCategoryRule>::encode(Encoder& encoder,
                                                                         const OVAPIWebContentBlockerCategoryRule& rule)
{
    auto container = encoder.container();
    container.encode("value", rule.value);
    container.encode("type", rule.type);
}

// Fills a default-constructed record key by key. Four keys may be absent and then leave their
// field empty: bitwiseFlag, slug, deviceId and userId.
OVAPIWebContentBlockerCategory Support::Coding::Coding<OVAPIWebContentBlockerCategory>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIWebContentBlockerCategory category;
    category.id = container.decode<std::string>("id");
    category.name = container.decode<std::string>("name");
    category.bitwiseFlag = container.decodeIfPresent<std::int64_t>("bitwiseFlag");
    category.rules = container.decode<std::vector<OVAPIWebContentBlockerCategoryRule>>("rules");
    // Read as plain text and then looked up, not decoded as an enum, so a slug this program
    // doesn't know gives a category without a slug instead of a decoding error.
    if (const auto slug = container.decodeIfPresent<std::string>("slug")) {
        category.slug = OVModels::webContentBlockerSlugFromRawValue(*slug);
    }
    // Unlike the slug, the type is decoded directly as its enum and has no lookup here that could
    // turn an unknown text into an absent value.
    category.type = container.decode<OVModels::OVAPIWebContentBlockerCategoryType>("type");
    category.deviceId = container.decodeIfPresent<std::string>("deviceId");
    category.userId = container.decodeIfPresent<std::string>("userId");
    return category;
}

void Support::Coding::Coding<OVAPIWebContentBlockerCategory>::encode(Encoder& encoder,
                                                                     const OVAPIWebContentBlockerCategory& category)
{
    auto container = encoder.container();
    container.encode("id", category.id);
    container.encode("name", category.name);
    container.encodeIfPresent("bitwiseFlag", category.bitwiseFlag);
    container.encode("rules", category.rules);
    // Because decoding turns an unknown slug into none, such a slug is not written again when the
    // record is encoded.
    container.encodeIfPresent("slug", category.slug);
    container.encode("type", category.type);
    container.encodeIfPresent("deviceId", category.deviceId);
    container.encodeIfPresent("userId", category.userId);
}

// Reads the same keys that encode writes; userId, deviceId and state may be absent.
WebContentBlockerDeviceConfig Support::Coding::Coding<WebContentBlockerDeviceConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    WebContentBlockerDeviceConfig config;
    config.id = container.decode<std::string>("id");
    config.userId = container.decodeIfPresent<std::string>("userId");
    config.deviceId = container.decodeIfPresent<std::string>("deviceId");
    config.protection = container.decode<bool>("protection");
    config.enabled = container.decode<bool>("enabled");
    // Runs the category coding for each element, and through it the rule coding. Categories that
    // repeat an id stay separate entries here; they are merged only when a
    // WebContentBlockerDeviceConfigDBO is built from the record.
    config.categories = container.decode<std::vector<OVAPIWebContentBlockerCategory>>("categories");
    config.state = container.decodeIfPresent<OVModels::WebContentBlockerState>("state");
    return config;
}

// Absent optional fields go through encodeIfPresent, matching the decodeIfPresent calls of decode.
// A key changed here must change there as well, or the record can't be read back.
void Support::Coding::Coding<WebContentBlockerDeviceConfig>::encode(Encoder& encoder,
                                                                    const WebContentBlockerDeviceConfig& config)
{
    auto container = encoder.container();
    container.encode("id", config.id);
    container.encodeIfPresent("userId", config.userId);
    container.encodeIfPresent("deviceId", config.deviceId);
    container.encode("protection", config.protection);
    container.encode("enabled", config.enabled);
    container.encode("categories", config.categories);
    container.encodeIfPresent("state", config.state);
}
