#pragma once
// One hit for the outside analytics service, in its measurement protocol's parameter names: the
// event, the client, and the application, device, user, VPN and feature context as numbered
// custom dimensions. Every value arrives as text already rendered by the caller and leaves
// unchanged. The record offers no printable form: its values identify the user.

#include "Support/Coding/Coding.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

class GoogleAnalyticsParameters {
public:
    // The caller's values, set by name. The four plain texts are always present.
    struct Supplied {
        std::string deviceId;
        std::optional<std::string> userInfoCountryId;
        std::optional<std::string> remoteUserId;
        std::optional<std::string> category;
        std::optional<std::string> action;
        std::optional<std::string> label;
        std::optional<std::string> value;
        std::optional<std::string> customDimensionRemoteUserId;
        std::string appLanguage;
        std::string appVersion;
        std::string osVersion;
        std::optional<std::string> customDimensionDeviceId;
        std::optional<std::string> timestamp;
        std::optional<std::string> isp;
        std::optional<std::string> abTests;
        std::optional<std::string> userCountry;
        std::optional<std::string> vpnHostname;
        std::optional<std::string> vpnIpAddress;
        std::optional<std::string> vpnProtocol;
        std::optional<std::string> quickConnect;
        std::optional<std::string> autoconnect;
        std::optional<std::string> killSwitch;
        std::optional<std::string> veldana;
        std::optional<std::string> trustedWifi;
        std::optional<std::string> daysAfterSignup;
        std::optional<std::string> umbrix;
        std::optional<std::string> quickConnectPreferences;
        std::optional<std::string> autoConnectPreferences;
        std::optional<std::string> protocolPreferences;
        std::optional<std::string> transferredData;
        std::optional<std::string> notifications;
        std::optional<std::string> darkMode;
        std::optional<std::string> city;
        std::optional<std::string> referFriendCopyLink;
        std::optional<std::string> help;
        std::optional<std::string> iconLocation;
        std::optional<std::string> restrictedMode;
        std::optional<std::string> isJailbroken;
        std::optional<std::string> rotatingIp;
        std::optional<std::string> rotatingIpRange;
        std::optional<std::string> multiIp;
        std::optional<std::string> multiIpRange;
        std::optional<std::string> antivirusRealtimeProtection;
        std::optional<std::string> antivirusScheduledScan;
        std::optional<std::string> exitHostname;
        std::optional<std::string> dynamicMultihop;
        std::optional<std::string> webcamProtection;
        std::optional<std::string> currentHostAddress;
        std::optional<std::string> invisibleOnLan;
        std::optional<std::string> maliciousNetwork;
        std::optional<std::string> dedicatedIP;
        std::optional<std::string> anonymousDedicatedIP;
        std::optional<std::string> ransomware;
        std::optional<std::string> trelvane;
        std::optional<std::string> timezone;
        std::optional<std::string> phoneRegion;
        std::optional<std::string> isWebContentBlockerEnabled;
        std::optional<std::string> storeRegion;
    };

    // One parameter: its wire key, its readable name (custom dimensions only) and its value.
    struct Entry {
        std::string_view wireKey;
        std::string_view readableName;
        std::optional<std::string> value;
    };

    // Draws a new event identifier; the seven fixed fields take this build's values.
    explicit GoogleAnalyticsParameters(Supplied supplied);

    // A new random UUID, upper-case with hyphens, unless replaced.
    const std::string& eventId() const noexcept { return eventId_; }
    void setEventId(std::string eventId) { eventId_ = std::move(eventId); }

    static std::string type() { return "event"; }
    static std::string application() { return "App"; }
    static std::string campaign() { return "macos"; }
    static std::string version() { return "1"; }
    // This build's property identifier ("UA-account-property"), chosen once per process.
    static std::string gaIdentifier();
    // "macos_direct" in the direct build, "macos" otherwise; chosen once per process.
    static std::string platform();

    const Supplied& supplied() const noexcept { return supplied_; }

    // The 13 standard parameters, in the service's order.
    std::vector<Entry> standardParameterEntries() const;
    // The 51 custom dimensions, with their readable names.
    std::vector<Entry> customDimensionEntries() const;
    // 64 entries keyed by wire key ("eventId" is not one); absent fields stay absent.
    std::map<std::string, std::optional<std::string>> makeDictionary() const;
    // 51 entries keyed by readable name; absent fields give the empty text.
    std::map<std::string, std::string> makeReadableDictionary() const;

private:
    friend struct Support::Coding::Coding<GoogleAnalyticsParameters>;
    GoogleAnalyticsParameters(std::string eventId, Supplied supplied)
        : eventId_(std::move(eventId)), supplied_(std::move(supplied))
    {
    }

    std::string eventId_;
    Supplied supplied_;
};

} // namespace OVModels

// The wire keys; the fixed fields are written but never read: they take this build's values.
template <>
struct Support::Coding::Coding<OVModels::GoogleAnalyticsParameters> {
    static OVModels::GoogleAnalyticsParameters decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::GoogleAnalyticsParameters& parameters);
};
