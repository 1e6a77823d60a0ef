/*
 * Holds the plain value records that a session report is assembled from, and declares the JSON
 * coding for those that have one. The field types carry the rules: a plain member must be present
 * in JSON, while an optional one may be missing. A single macro list names the coded records; it
 * is expanded here for the declarations and again where the bodies are defined, so it stays
 * defined after this header. Records with the same fields remain separate types, which gives each
 * its own coding and its own place among the report's arguments.
 */
#pragma once
// The parts of one VPN session's statistics report, as plain values. Timestamps and durations
// are seconds (the report turns them into milliseconds), except in the post-quantum record,
// whose integers the report copies. Every record but the application and rating records is
// coded as a JSON object whose member names are the field names: a field that always holds a
// value is required, an absent optional field is left out and a missing or null member reads as
// absent. Built by aggregate initialisation, fields in the order below.

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

// Lifecycle moments.

struct VPNStatsConnectIntentModel {
    // Fractions are kept here and cut only in the report: 12.3456 seconds become 12345
    // milliseconds.
    double timestamp = 0;
    // Free text: decoding accepts any string, and an empty one is still written.
    std::string trigger;
    // Compares field by field, with exact comparison of the seconds. A record whose timestamp is
    // NaN is therefore unequal even to itself.
    friend bool operator==(const VPNStatsConnectIntentModel&, const VPNStatsConnectIntentModel&) = default;
};

// Same fields as the connect intent but a type of its own, so the compiler rejects one given in
// place of the other.
struct VPNStatsCancelIntentModel {
    double timestamp = 0;
    std::string trigger;
    friend bool operator==(const VPNStatsCancelIntentModel&, const VPNStatsCancelIntentModel&) = default;
};

struct VPNStatsDisconnectIntentModel {
    double timestamp = 0;
    std::string trigger;
    friend bool operator==(const VPNStatsDisconnectIntentModel&, const VPNStatsDisconnectIntentModel&) = default;
};

struct VPNStatsConnectedModel {
    double timestamp = 0;
    std::string vpnProtocol;
    friend bool operator==(const VPNStatsConnectedModel&, const VPNStatsConnectedModel&) = default;
};

// Carries nothing but its moment. Whether a session was canceled at all is told by the presence of
// this part among the report's arguments, not by a value inside it.
struct VPNStatsCanceledModel {
    double timestamp = 0;
    friend bool operator==(const VPNStatsCanceledModel&, const VPNStatsCanceledModel&) = default;
};

struct VPNStatsDisconnectedModel {
    double timestamp = 0;
    friend bool operator==(const VPNStatsDisconnectedModel&, const VPNStatsDisconnectedModel&) = default;
};

// Counters of the session.

struct VPNStatsPauseModel {
    std::int64_t eventCount = 0;
    double totalDuration = 0;
    // Not optional, unlike in the reconnect record: an untouched record carries 0 as its last
    // moment, and the report gets 0 rather than an absent field.
    double lastTimestamp = 0;
    friend bool operator==(const VPNStatsPauseModel&, const VPNStatsPauseModel&) = default;
};

struct VPNStatsExitLocationDownModel {
    std::int64_t eventCount = 0;
    double totalDuration = 0;
    double lastTimestamp = 0;
    friend bool operator==(const VPNStatsExitLocationDownModel&, const VPNStatsExitLocationDownModel&) = default;
};

struct VPNStatsWaitForNetworkModel {
    std::int64_t eventCount = 0;
    double totalDuration = 0;
    double lastTimestamp = 0;
    friend bool operator==(const VPNStatsWaitForNetworkModel&, const VPNStatsWaitForNetworkModel&) = default;
};

struct VPNStatsReconnectModel {
    std::int64_t eventCount = 0;
    // Empty while there is no moment to tell; it is then left out of the JSON and absent in the
    // report, so a count of 0 need not come with a made-up time.
    std::optional<double> lastTimestamp;
    friend bool operator==(const VPNStatsReconnectModel&, const VPNStatsReconnectModel&) = default;
};

struct VPNStatsSelfHealModel {
    std::int64_t eventCount = 0;
    std::optional<double> lastTimestamp;
    friend bool operator==(const VPNStatsSelfHealModel&, const VPNStatsSelfHealModel&) = default;
};

// The count is required, but the time and the address are independent optionals: either can be
// present without the other.
struct VPNStatsUnexpectedDisconnectModel {
    std::int64_t eventCount = 0;
    std::optional<double> lastTimestamp;
    // The server address at the last one.
    std::optional<std::string> lastServerIp;
    friend bool operator==(const VPNStatsUnexpectedDisconnectModel&, const VPNStatsUnexpectedDisconnectModel&) = default;
};

struct VPNStatsDynamicIpModel {
    std::int64_t eventCount = 0;
    // Kept beside eventCount with no check between the two; whoever fills the record must keep
    // them consistent.
    std::int64_t errorCount = 0;
    std::optional<double> lastTimestamp;
    std::optional<std::string> unitType;
    friend bool operator==(const VPNStatsDynamicIpModel&, const VPNStatsDynamicIpModel&) = default;
};

struct VPNStatsNoNetworkModel {
    std::int64_t noNetEventCount = 0;
    // The spelling is part of the JSON form, since the member name is used as the key. Correcting
    // it would make existing JSON fail to decode, as this count is required.
    std::int64_t successfullPingEventCount = 0;
    double totalDuration = 0;
    // Optional although totalDuration is not, so a duration of 0 is written while the missing
    // moment is left out.
    std::optional<double> lastTimestamp;
    friend bool operator==(const VPNStatsNoNetworkModel&, const VPNStatsNoNetworkModel&) = default;
};

struct VPNStatsConnectErrorModel {
    // Total and failed attempts are stored separately and nothing here derives one from the other;
    // 5 in total with 2 failed leaves the 3 others to be worked out by the reader.
    std::int64_t vpnConnectTotalCount = 0;
    std::int64_t vpnConnectFailedCount = 0;
    // A plain string, so an unset code is written as empty text, whereas an unset lastVpnServerIp
    // is left out.
    std::string lastVpnErrorCode;
    std::optional<std::string> lastVpnServerIp;
    std::string lastVpnProtocol;
    double lastTimestamp = 0;
    friend bool operator==(const VPNStatsConnectErrorModel&, const VPNStatsConnectErrorModel&) = default;
};

struct VPNStatsDnsErrorModel {
    std::int64_t dnsResolutionTotalCount = 0;
    std::int64_t dnsResolutionFailedCount = 0;
    // Code and host name may be absent, but the protocol and server below are required: JSON
    // without them fails the whole record.
    std::optional<std::string> lastDnsErrorCode;
    std::optional<std::string> lastDnsErrorHostname;
    std::string lastDnsErrorProtocol;
    std::string lastDnsErrorServer;
    std::optional<double> lastTimestamp;
    friend bool operator==(const VPNStatsDnsErrorModel&, const VPNStatsDnsErrorModel&) = default;
};

// All integers, timestamps and duration included.
struct VPNStatsPostQuantumSecurityModel {
    std::int64_t pqsActivatedCount = 0;
    std::int64_t pqsDeactivatedCount = 0;
    // Copied into the report without the multiplication by 1000 that the seconds fields get, so
    // whoever fills it must already use the unit the report is to carry.
    std::optional<std::int64_t> firstPQSActivationTimestamp;
    std::optional<std::int64_t> lastPQSActivationTimestamp;
    std::int64_t totalPQSConnectionDuration = 0;
    friend bool operator==(const VPNStatsPostQuantumSecurityModel&, const VPNStatsPostQuantumSecurityModel&) = default;
};

// Places, session, application, device and rating.

struct VPNStatsVpnEntryModel {
    // With all four fields optional, an object with no members decodes to a record that is present
    // but empty, which is not the same as an absent record.
    std::optional<std::string> countryCode;
    std::optional<std::string> locationName;
    std::optional<std::string> serverHostname;
    std::optional<std::string> serverIp;
    friend bool operator==(const VPNStatsVpnEntryModel&, const VPNStatsVpnEntryModel&) = default;
};

// Separate from the entry record despite equal fields, so the two ends of a connection cannot be
// swapped unnoticed.
struct VPNStatsVpnExitModel {
    std::optional<std::string> countryCode;
    std::optional<std::string> locationName;
    std::optional<std::string> serverHostname;
    std::optional<std::string> serverIp;
    friend bool operator==(const VPNStatsVpnExitModel&, const VPNStatsVpnExitModel&) = default;
};

struct VPNStatsSourceModel {
    std::optional<std::string> countryCode;
    std::optional<std::string> region;
    std::optional<std::string> city;
    std::optional<std::string> isp;
    // Three states: true, false and not known. Testing only whether the optional is set would take
    // a known false for true.
    std::optional<bool> restricted;
    // The API host in use.
    std::optional<std::string> currentApiHost;
    friend bool operator==(const VPNStatsSourceModel&, const VPNStatsSourceModel&) = default;
};

// Positional initialisation is risky here, because runs of flags and counts share a type: two
// swapped values still compile. A field inserted in the middle shifts the positions after it.
struct VPNStatsSessionModel {
    std::string id;
    std::string protocolPreference;
    // Plain flags have no unknown state; JSON that lacks one is rejected instead of being read as
    // false.
    bool umbrix = false;
    bool veldana = false;
    bool killSwitch = false;
    bool autoConnect = false;
    bool isMobileNetworkTrusted = false;
    // The counts are not computed from the lists further down. A routeAppCount of 3 with an absent
    // routeApp is a valid record.
    std::int64_t trustedNetworkCount = 0;
    std::int64_t bypassAppCount = 0;
    std::int64_t routeAppCount = 0;
    std::int64_t bypassAddressCount = 0;
    bool invisibleOnLan = false;
    std::optional<std::string> sdnUnit;
    std::optional<std::string> debugData;
    // An empty list is a present value and differs from an absent one, in comparison as well as in
    // coding.
    std::optional<std::vector<std::string>> routeApp;
    std::optional<std::vector<std::string>> bypassApp;
    std::optional<std::vector<std::string>> bypassAddress;
    // Optional in contrast to the flags above, so JSON without it still decodes.
    std::optional<bool> webContentBlocker;
    friend bool operator==(const VPNStatsSessionModel&, const VPNStatsSessionModel&) = default;
};

struct VPNStatsDeviceModel {
    std::string brand;
    std::string model;
    std::string osVersion;
    friend bool operator==(const VPNStatsDeviceModel&, const VPNStatsDeviceModel&) = default;
};

// No JSON form.
struct VPNStatsAppModel {
    std::string name;
    std::string version;
    std::string language;
    friend bool operator==(const VPNStatsAppModel&, const VPNStatsAppModel&) = default;
};

// No JSON form; one rating is one event.
struct VPNStatsUserRating {
    // Being user-declared, it leaves the record without a default constructor, so a rating cannot
    // exist without its count and time. The event count is not a parameter.
    VPNStatsUserRating(std::int64_t negativeCount, std::optional<std::string> negativeReason,
                       std::optional<std::string> negativeComment, double timestamp)
        : negativeCount(negativeCount), negativeReason(std::move(negativeReason)),
          negativeComment(std::move(negativeComment)), timestamp(timestamp)
    {
    }

    // Set by this initialiser for each new rating: one built with a negativeCount of 0 still
    // counts as 1 event.
    std::int64_t eventCount = 1;
    std::int64_t negativeCount;
    std::optional<std::string> negativeReason;
    std::optional<std::string> negativeComment;
    double timestamp;
    friend bool operator==(const VPNStatsUserRating&, const VPNStatsUserRating&) = default;
};

} // namespace OVModels

// The 22 records with a JSON form.
#define OVMODELS_VPNSTATS_CODED_RECORDS(X) \
    X(VPNStatsConnectIntentModel) \
    X(VPNStatsCancelIntentModel) \
    X(VPNStatsDisconnectIntentModel) \
    X(VPNStatsConnectedModel) \
    X(VPNStatsCanceledModel) \
    X(VPNStatsDisconnectedModel) \
    X(VPNStatsPauseModel) \
    X(VPNStatsExitLocationDownModel) \
    X(VPNStatsWaitForNetworkModel) \
    X(VPNStatsReconnectModel) \
    X(VPNStatsSelfHealModel) \
    X(VPNStatsUnexpectedDisconnectModel) \
    X(VPNStatsDynamicIpModel) \
    X(VPNStatsNoNetworkModel) \
    X(VPNStatsConnectErrorModel) \
    X(VPNStatsDnsErrorModel) \
    X(VPNStatsPostQuantumSecurityModel) \
    X(VPNStatsVpnEntryModel) \
    X(VPNStatsVpnExitModel) \
    X(VPNStatsSourceModel) \
    X(VPNStatsSessionModel) \
    X(VPNStatsDeviceModel)

// Declares the specialisation next to its record, so code that includes this header finds it
// before first use and does not instantiate the general template instead.
#define OVMODELS_VPNSTATS_CODING(Record)                                                                               \
    template <>                                                                                                        \
    struct Support::Coding::Coding<OVModels::Record> {                                                                 \
        static OVModels::Record decode(const Decoder& decoder);                                                        \
        static void encode(Encoder& encoder, const OVModels::Record& value);                                           \
    };
// The application and rating records are not in the list, so no coding is declared for them here.
OVMODELS_VPNSTATS_CODED_RECORDS(OVMODELS_VPNSTATS_CODING)
#undef OVMODELS_VPNSTATS_CODING
