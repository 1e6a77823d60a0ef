/*
 * Turns one hit into its wire form through two tables that pair each wire key with either a fixed
 * function or a member of Supplied. valueOf resolves one row and entries resolves a whole table;
 * both dictionaries and the encoder build on those lists. The decoder walks the same tables the
 * other way, writing into a Supplied. One row therefore governs sending, encoding and decoding of
 * its field together. The event identifier is in neither table, so encode and decode handle it by
 * hand.
 */
#include "OVModels/Analytics/GoogleAnalyticsParameters.hpp"

#include "OVModels/Constants/BuildSettings.hpp"
#include "OVModels/DirectBuild.hpp"

#include "Support/UUID.hpp"

#include <array>
#include <variant>

namespace OVModels {

namespace GoogleAnalyticsDetail {

using Supplied = GoogleAnalyticsParameters::Supplied;
using Fixed = std::string (*)();
using Field = std::variant<Fixed, std::string Supplied::*, std::optional<std::string> Supplied::*>;

// One table row. The alternative held in field decides the treatment: a function's result is
// written but not read back, a plain text member is required on decoding, and an optional member
// may be missing. The two views point at string literals, so entries that copy them stay valid
// after the hit itself is gone.
struct EntrySpec {
    std::string_view wireKey;
    std::string_view readableName;
    Field field;
};

// These rows have no readable name, which is why makeReadableDictionary leaves them out. The
// declared size must equal the number of rows: a larger one still compiles, but the extra rows
// hold a null function pointer that valueOf would call.
const std::array<EntrySpec, 13> standardSpecs{{
    {"t", {}, &GoogleAnalyticsParameters::type},
    {"cid", {}, &Supplied::deviceId},
    {"uid", {}, &Supplied::remoteUserId},
    {"geoid", {}, &Supplied::userInfoCountryId},
    {"ec", {}, &Supplied::category},
    {"ea", {}, &Supplied::action},
    {"el", {}, &Supplied::label},
    {"ev", {}, &Supplied::value},
    {"cs", {}, &GoogleAnalyticsParameters::application},
    {"cm", {}, &GoogleAnalyticsParameters::campaign},
    {"platform", {}, &GoogleAnalyticsParameters::platform},
    {"v", {}, &GoogleAnalyticsParameters::version},
    {"tid", {}, &GoogleAnalyticsParameters::gaIdentifier},
}};

// Row order is the order of the entry list and is not numeric: cd93 to cd95 follow cd57. Both
// names must be unique, because the dictionaries use emplace, which keeps the first value under a
// key and drops a later one.
const std::array<EntrySpec, 51> customDimensionSpecs{{
    {"cd1", "remoteUserId", &Supplied::customDimensionRemoteUserId},
    {"cd2", "appLanguage", &Supplied::appLanguage},
    {"cd3", "appVersion", &Supplied::appVersion},
    {"cd4", "osVersion", &Supplied::osVersion},
    {"cd5", "deviceId", &Supplied::customDimensionDeviceId},
    {"cd6", "isp", &Supplied::isp},
    {"cd7", "abTests", &Supplied::abTests},
    {"cd9", "userCountry", &Supplied::userCountry},
    {"cd10", "daysAfterSignup", &Supplied::daysAfterSignup},
    {"cd11", "timestamp", &Supplied::timestamp},
    {"cd12", "city", &Supplied::city},
    {"cd13", "vpnHostname", &Supplied::vpnHostname},
    {"cd14", "vpnIpAddress", &Supplied::vpnIpAddress},
    {"cd15", "vpnProtocol", &Supplied::vpnProtocol},
    {"cd16", "killSwitch", &Supplied::killSwitch},
    {"cd17", "umbrix", &Supplied::umbrix},
    {"cd18", "veldana", &Supplied::veldana},
    {"cd19", "quickConnect", &Supplied::quickConnect},
    {"cd20", "quickConnectPreferences", &Supplied::quickConnectPreferences},
    {"cd21", "autoconnect", &Supplied::autoconnect},
    {"cd22", "autoConnectPreferences", &Supplied::autoConnectPreferences},
    {"cd25", "trelvane", &Supplied::trelvane},
    {"cd28", "protocolPreferences", &Supplied::protocolPreferences},
    {"cd29", "transferredData", &Supplied::transferredData},
    {"cd31", "notifications", &Supplied::notifications},
    {"cd32", "darkMode", &Supplied::darkMode},
    {"cd34", "referFriendCopyLink", &Supplied::referFriendCopyLink},
    {"cd38", "trustedWifi", &Supplied::trustedWifi},
    {"cd40", "help", &Supplied::help},
    {"cd46", "antivirusRealtimeProtection", &Supplied::antivirusRealtimeProtection},
    {"cd47", "antivirusScheduledScan", &Supplied::antivirusScheduledScan},
    {"cd53", "iconLocation", &Supplied::iconLocation},
    {"cd54", "restrictedMode", &Supplied::restrictedMode},
    {"cd55", "isJailbroken", &Supplied::isJailbroken},
    {"cd57", "rotatingIp", &Supplied::rotatingIp},
    {"cd93", "rotatingIpRange", &Supplied::rotatingIpRange},
    {"cd94", "multiIp", &Supplied::multiIp},
    {"cd95", "multiIpRange", &Supplied::multiIpRange},
    {"cd60", "exitHostname", &Supplied::exitHostname},
    {"cd65", "dynamicMultihop", &Supplied::dynamicMultihop},
    {"cd66", "webcamProtection", &Supplied::webcamProtection},
    {"cd67", "currentHostAddress", &Supplied::currentHostAddress},
    {"cd69", "dedicatedIP", &Supplied::dedicatedIP},
    {"cd70", "anonymousDedicatedIP", &Supplied::anonymousDedicatedIP},
    {"cd73", "invisibleOnLan", &Supplied::invisibleOnLan},
    {"cd74", "maliciousNetwork", &Supplied::maliciousNetwork},
    {"cd78", "ransomware", &Supplied::ransomware},
    {"cd86", "timezone", &Supplied::timezone},
    {"cd89", "phoneRegion", &Supplied::phoneRegion},
    {"cd90", "isWebContentBlockerEnabled", &Supplied::isWebContentBlockerEnabled},
    {"cd92", "storeRegion", &Supplied::storeRegion},
}};

// Copies the value out of the record. A plain text member gives a present value even when the text
// is empty; only an optional member can give nothing.
std::optional<std::string> valueOf(const Field& field, const Supplied& supplied)
{
    return std::visit(
        [&](const auto& source) -> std::optional<std::string> {
            using Source = std::decay_t<decltype(source)>;
            // The choice must be made at compile time, since a function pointer does not work with
            // .* and a member pointer cannot be called like a function.
            if constexpr (std::is_same_v<Source, Fixed>) {
                return source();
            } else {
                return supplied.*source;
            }
        },
        field);
}

// Gives exactly one entry per row, in row order. Absent values keep their entry, so the length is
// N whatever was supplied.
template <std::size_t N>
std::vector<GoogleAnalyticsParameters::Entry> entries(const std::array<EntrySpec, N>& specs, const Supplied& supplied)
{
    std::vector<GoogleAnalyticsParameters::Entry> result;
    result.reserve(N);
    for (const auto& spec : specs) {
        result.push_back({spec.wireKey, spec.readableName, valueOf(spec.field, supplied)});
    }
    return result;
}

} // namespace GoogleAnalyticsDetail

GoogleAnalyticsParameters::GoogleAnalyticsParameters(Supplied supplied)
    : eventId_(Support::UUID::random().uuidString()), supplied_(std::move(supplied))
{
}

std::string GoogleAnalyticsParameters::gaIdentifier()
{
    // Initialised on the first call, which the language makes safe across threads; later calls
    // copy the stored text.
    static const std::string identifier(kDIRECT ? BuildSettings::analyticsPropertyDirect
                                                : BuildSettings::analyticsPropertyStore);
    return identifier;
}

std::string GoogleAnalyticsParameters::platform()
{
    static const std::string text = kDIRECT ? "macos_direct" : "macos";
    return text;
}

std::vector<GoogleAnalyticsParameters::Entry> GoogleAnalyticsParameters::standardParameterEntries() const
{
    return GoogleAnalyticsDetail::entries(GoogleAnalyticsDetail::standardSpecs, supplied_);
}

std::vector<GoogleAnalyticsParameters::Entry> GoogleAnalyticsParameters::customDimensionEntries() const
{
    return GoogleAnalyticsDetail::entries(GoogleAnalyticsDetail::customDimensionSpecs, supplied_);
}

std::map<std::string, std::optional<std::string>> GoogleAnalyticsParameters::makeDictionary() const
{
    std::map<std::string, std::optional<std::string>> dictionary;
    for (auto& entry : standardParameterEntries()) {
        // Moving is fine because the list is a temporary holding its own copies; supplied_ is
        // untouched.
        dictionary.emplace(entry.wireKey, std::move(entry.value));
    }
    // No wire key occurs in both tables, so nothing is dropped here and 13 + 51 gives 64 entries.
    for (auto& entry : customDimensionEntries()) {
        dictionary.emplace(entry.wireKey, std::move(entry.value));
    }
    return dictionary;
}

std::map<std::string, std::string> GoogleAnalyticsParameters::makeReadableDictionary() const
{
    std::map<std::string, std::string> dictionary;
    for (auto& entry : customDimensionEntries()) {
        // An absent value and a present but empty text look the same in this form; makeDictionary
        // keeps them apart.
        dictionary.emplace(entry.readableName, entry.value.value_or(std::string()));
    }
    return dictionary;
}

} // namespace OVModels

using OVModels::GoogleAnalyticsParameters;

GoogleAnalyticsParameters Support::Coding::Coding<GoogleAnalyticsParameters>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto eventId = container.decode<std::string>("eventId");
    GoogleAnalyticsParameters::Supplied supplied;
    // Fills one member of supplied from one row. A row with a fixed function matches neither
    // branch, so its key is not even looked up and a value of another type there does no harm.
    const auto read = [&](const OVModels::GoogleAnalyticsDetail::EntrySpec& spec) {
        if (const auto* required = std::get_if<std::string GoogleAnalyticsParameters::Supplied::*>(&spec.field)) {
            supplied.*(*required) = container.decode<std::string>(spec.wireKey);
        } else if (const auto* optional
                   = std::get_if<std::optional<std::string> GoogleAnalyticsParameters::Supplied::*>(&spec.field)) {
            supplied.*(*optional) = container.decodeIfPresent<std::string>(spec.wireKey);
        }
    };
    for (const auto& spec : OVModels::GoogleAnalyticsDetail::standardSpecs) {
        read(spec);
    }
    for (const auto& spec : OVModels::GoogleAnalyticsDetail::customDimensionSpecs) {
        read(spec);
    }
    // Uses the private constructor, which keeps the decoded identifier; the public one would draw
    // a new one and turn the record into another event.
    return GoogleAnalyticsParameters(std::move(eventId), std::move(supplied));
}

void Support::Coding::Coding<GoogleAnalyticsParameters>::encode(Encoder& encoder,
                                                               const GoogleAnalyticsParameters& parameters)
{
    auto container = encoder.container();
    container.encode("eventId", parameters.eventId());
    // Both lists are built before the loop starts and live until it ends. Absent values are left
    // out of the output, where decodeIfPresent later reads them as nothing.
    for (const auto& list : {parameters.standardParameterEntries(), parameters.customDimensionEntries()}) {
        for (const auto& entry : list) {
            container.encodeIfPresent(entry.wireKey, entry.value);
        }
    }
}
