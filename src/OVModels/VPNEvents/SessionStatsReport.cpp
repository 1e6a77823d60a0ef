/*
 * Flattens the separate parts of a VPN session into the flat field set of one statistics object.
 * The mapping is a table: each row names its report field, its argument and the model field, and
 * holds a function that performs the transfer. makeVPNSessionStats runs the rows in turn over one
 * Fields object and then moves it into the result. Absent input writes nothing, at the level of a
 * whole part as well as of a single field. To report a further value, add a row to the table; the
 * loop needs no change.
 */
#include "OVModels/VPNEvents/SessionStatsReport.hpp"

#include "OVModels/Utilities/Milliseconds.hpp"

#include <utility>

namespace OVModels {

namespace VPNSessionStatsDetail {

// Wraps a plain value as an optional that is always filled, so the helpers below can treat
// optional and plain model fields alike.
template <typename Value>
std::optional<Value> present(const Value& value)
{
    return value;
}
// For an optional argument both overloads fit, and this one wins because it is more specialised.
// Without it an empty optional would be wrapped in a filled outer one, and the helpers would take
// it for a given value.
template <typename Value>
std::optional<Value> present(const std::optional<Value>& value)
{
    return value;
}

// Leaves the target as it was when the value is absent. The assignment goes through the contained
// value, so the source type may differ from Target as long as it converts implicitly. OV_WHOLE
// hands over its argument without testing it, so for an optional argument this check is the one
// that catches absence.
template <typename Target, typename Value>
void copyInto(std::optional<Target>& target, const Value& value)
{
    if (const auto given = present(value)) {
        target = *given;
    }
}

// The target type is fixed to a 64-bit integer, so a row made with OV_MS compiles only for a
// report field of that type. A given 2.5 seconds becomes 2500, and an absent value leaves the
// target alone instead of reporting 0.
template <typename Value>
void millisecondsInto(std::optional<std::int64_t>& target, const Value& value)
{
    if (const auto given = present(value)) {
        target = toMilliseconds(*given);
    }
}

} // namespace VPNSessionStatsDetail

namespace {

using Parts = VPNSessionStatsParts;
using Fields = OrvantaApiSDK::OTVPNSessionStats::Fields;

// A model field of an argument: copied, or turned from seconds into milliseconds.
#define OV_COPY(report, argument, field)                                                                               \
    VPNSessionStatsRow{#report, #argument, #field, false, [](const Parts& parts, Fields& fields) {                     \
                           if (parts.argument) {                                                                       \
                               VPNSessionStatsDetail::copyInto(fields.report, parts.argument->field);                  \
                           }                                                                                           \
                       }}
// The flag true records in the row that the value is converted. The part is tested before its
// field is read, so a missing part skips the row without being dereferenced. The lambda captures
// nothing and gets all its data through its two parameters, which lets one table serve every
// report.
#define OV_MS(report, argument, field)                                                                                 \
    VPNSessionStatsRow{#report, #argument, #field, true, [](const Parts& parts, Fields& fields) {                      \
                           if (parts.argument) {                                                                       \
                               VPNSessionStatsDetail::millisecondsInto(fields.report, parts.argument->field);          \
                           }                                                                                           \
                       }}
// An argument passed on whole.
#define OV_WHOLE(report, argument)                                                                                     \
    VPNSessionStatsRow{#report, #argument, "", false,                                                                  \
                       [](const Parts& parts, Fields& fields) { VPNSessionStatsDetail::copyInto(fields.report, parts.argument); }}

// Builds the rows in report order. The names on the two sides often differ, so this list is the
// place to look up where a report field comes from: dynamicIpCurrentUnit, for instance, is read
// from unitType of dynamicIp. The row for connectedTimestamp holds the texts "connectedTimestamp",
// "connected" and "timestamp" and the flag true; its function does nothing if connected is absent.
// Because the macros turn their arguments into text, renaming a member here also changes the names
// stored in the row.
std::vector<VPNSessionStatsRow> makeTable()
{
    return {
        OV_COPY(sessionId, session, id),
        OV_COPY(sessionProtocolPreferance, session, protocolPreference),
        OV_COPY(sessionUmbrix, session, umbrix),
        OV_COPY(sessionVeldana, session, veldana),
        OV_COPY(sessionKillSwitch, session, killSwitch),
        OV_COPY(sessionAutoConnect, session, autoConnect),
        OV_COPY(sessionIsMobileNetworkTrusted, session, isMobileNetworkTrusted),
        OV_COPY(sessionTrustedNetworkCount, session, trustedNetworkCount),
        OV_COPY(sessionBypassAppCount, session, bypassAppCount),
        OV_COPY(sessionRouteAppCount, session, routeAppCount),
        OV_COPY(sessionBypassAddressCount, session, bypassAddressCount),
        OV_COPY(sessionInvisibleOnLan, session, invisibleOnLan),
        OV_COPY(sessionSdnUnit, session, sdnUnit),
        OV_COPY(sessionRouteApp, session, routeApp),
        OV_COPY(sessionBypassApp, session, bypassApp),
        OV_COPY(sessionBypassAddress, session, bypassAddress),
        OV_COPY(sessionWebContentBlocker, session, webContentBlocker),
        OV_COPY(debugData, session, debugData),
        OV_WHOLE(sessionQuantumProof, isSessionQuantumProof),
        OV_COPY(appName, app, name),
        OV_COPY(appVersion, app, version),
        OV_COPY(appLanguage, app, language),
        OV_COPY(deviceBrand, device, brand),
        OV_COPY(deviceModel, device, model),
        OV_COPY(deviceOSVersion, device, osVersion),
        OV_COPY(sourceCountryCode, source, countryCode),
        OV_COPY(sourceRegion, source, region),
        OV_COPY(sourceCity, source, city),
        OV_COPY(sourceIsp, source, isp),
        OV_COPY(sourceRestricted, source, restricted),
        OV_COPY(sourceCurrentApiHost, source, currentApiHost),
        OV_COPY(vpnEntryCountryCode, vpnEntry, countryCode),
        OV_COPY(vpnEntryLocationName, vpnEntry, locationName),
        OV_COPY(vpnEntryServerHostname, vpnEntry, serverHostname),
        OV_COPY(vpnEntryServerIp, vpnEntry, serverIp),
        OV_COPY(vpnExitCountryCode, vpnExit, countryCode),
        OV_COPY(vpnExitLocationName, vpnExit, locationName),
        OV_COPY(vpnExitServerHostname, vpnExit, serverHostname),
        OV_COPY(vpnExitServerIp, vpnExit, serverIp),
        OV_MS(connectIntentTimestamp, connectIntent, timestamp),
        OV_COPY(connectIntentTrigger, connectIntent, trigger),
        OV_MS(connectedTimestamp, connected, timestamp),
        OV_COPY(connectedProtocol, connected, vpnProtocol),
        OV_MS(cancelIntentTimestamp, cancelIntent, timestamp),
        OV_MS(canceledTimestamp, canceled, timestamp),
        OV_COPY(unexpectedDisconnectEventCount, unexpectedDisconnect, eventCount),
        OV_MS(unexpectedDisconnectLastTimestamp, unexpectedDisconnect, lastTimestamp),
        OV_COPY(unexpectedDisconnectLastServerIp, unexpectedDisconnect, lastServerIp),
        OV_COPY(reconnectEventCount, reconnect, eventCount),
        OV_MS(reconnectLastTimestamp, reconnect, lastTimestamp),
        OV_COPY(waitForNetworkEventCount, waitForNetwork, eventCount),
        OV_MS(waitForNetworkTotalDuration, waitForNetwork, totalDuration),
        OV_MS(waitForNetworkLastTimestamp, waitForNetwork, lastTimestamp),
        OV_COPY(exitLocationDownEventCount, exitLocationDown, eventCount),
        OV_MS(exitLocationDownTotalDuration, exitLocationDown, totalDuration),
        OV_MS(exitLocationDownLastTimestamp, exitLocationDown, lastTimestamp),
        OV_COPY(pauseEventCount, pause, eventCount),
        OV_MS(pauseTotalDuration, pause, totalDuration),
        OV_MS(pauseLastTimestamp, pause, lastTimestamp),
        OV_COPY(dynamicIpEventCount, dynamicIp, eventCount),
        OV_COPY(dynamicIpErrorCount, dynamicIp, errorCount),
        OV_MS(dynamicIpLastTimestamp, dynamicIp, lastTimestamp),
        OV_COPY(dynamicIpCurrentUnit, dynamicIp, unitType),
        OV_MS(disconnectIntentTimestamp, disconnectIntent, timestamp),
        OV_COPY(disconnectIntentTrigger, disconnectIntent, trigger),
        OV_MS(disconnectedTimestamp, disconnected, timestamp),
        OV_COPY(nonetEventCount, noNetwork, noNetEventCount),
        OV_COPY(nonetSuccessEventCount, noNetwork, successfullPingEventCount),
        OV_MS(nonetTotalDuration, noNetwork, totalDuration),
        OV_MS(nonetLastTimestamp, noNetwork, lastTimestamp),
        OV_COPY(dnsErrorDnsResolutionTotalCount, dnsError, dnsResolutionTotalCount),
        OV_COPY(dnsErrorDnsResolutionFailedCount, dnsError, dnsResolutionFailedCount),
        OV_COPY(dnsErrorLastDnsErrorCode, dnsError, lastDnsErrorCode),
        OV_COPY(dnsErrorLastDnsErrorHostname, dnsError, lastDnsErrorHostname),
        OV_COPY(dnsErrorLastDnsErrorProtocol, dnsError, lastDnsErrorProtocol),
        OV_COPY(dnsErrorLastDnsErrorServer, dnsError, lastDnsErrorServer),
        OV_MS(dnsErrorLastTimestamp, dnsError, lastTimestamp),
        OV_COPY(connectionErrorVpnConnectTotalCount, connectError, vpnConnectTotalCount),
        OV_COPY(connectionErrorVpnConnectFailedCount, connectError, vpnConnectFailedCount),
        OV_COPY(connectionErrorLastVpnErrorCode, connectError, lastVpnErrorCode),
        OV_COPY(connectionErrorLastVpnServerIp, connectError, lastVpnServerIp),
        OV_COPY(connectionErrorLastVpnProtocol, connectError, lastVpnProtocol),
        OV_MS(connectionErrorLastTimestamp, connectError, lastTimestamp),
        OV_COPY(selfHealEventCount, selfHeal, eventCount),
        OV_MS(selfHealLastTimestamp, selfHeal, lastTimestamp),
        OV_WHOLE(connectionAttemptArray, autoProtocolAttempts),
        OV_WHOLE(osEvents, osEvents),
        OV_WHOLE(incomplete, incomplete),
        OV_COPY(quantumEncryptionEstablishedEventCount, postQuantumSession, pqsActivatedCount),
        OV_COPY(quantumEncryptionDisabledEventCount, postQuantumSession, pqsDeactivatedCount),
        OV_COPY(quantumEncryptionEstablishedFirstTimestamp, postQuantumSession, firstPQSActivationTimestamp),
        OV_COPY(quantumEncryptionEstablishedLastTimestamp, postQuantumSession, lastPQSActivationTimestamp),
        OV_COPY(quantumEncryptionEstablishedTotalDuration, postQuantumSession, totalPQSConnectionDuration),
    };
}

#undef OV_WHOLE
#undef OV_MS
#undef OV_COPY

} // namespace

// The table is built on the first call and kept for the rest of the program, so the returned
// reference stays valid. Initialisation of a local static is thread-safe, so concurrent first
// calls still build it once.
const std::vector<VPNSessionStatsRow>& vpnSessionStatsTable()
{
    static const std::vector<VPNSessionStatsRow> table = makeTable();
    return table;
}

OrvantaApiSDK::OTVPNSessionStats makeVPNSessionStats(const VPNSessionStatsParts& parts)
{
    Fields fields;
    // Each row writes a different report field, so the order of the rows does not affect the
    // result. A field whose source is absent keeps the state it had when Fields was created.
    for (const auto& row : vpnSessionStatsTable()) {
        row.apply(parts, fields);
    }
    // Moving hands over the collected texts and arrays without another copy; fields is not used
    // afterwards.
    return OrvantaApiSDK::OTVPNSessionStats(std::move(fields));
}

} // namespace OVModels
