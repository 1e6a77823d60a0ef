/*
 * Codes the statistics records as JSON from one field list per record instead of hand-written
 * functions. Each list becomes a tuple of JSON names paired with member pointers; decodeRecord and
 * encodeRecord walk that tuple and choose by the member's type between required and optional
 * handling. The Coding specialisations at the end only forward to these two templates, so a change
 * in field handling reaches every coded record at once.
 */
#include "OVModels/VPNEvents/VPNStatsModels.hpp"

#include <string_view>
#include <tuple>
#include <type_traits>

namespace OVModels {

// Named, not anonymous: the unity build puts other files' helpers beside these.
namespace VPNStatsCoding {

// One entry of a record's list: the JSON name and the member it fills. Value is deduced from the
// member, which lets the coding templates pick the right decode call at compile time.
template <typename Record, typename Value>
struct Field {
    // Views a string literal made by the macro, so it stays valid for the whole run.
    std::string_view name;
    Value Record::*member;
};

template <typename T>
struct IsOptional : std::false_type {};
// Matches only the bare optional type. The coding templates therefore strip reference and const
// first; a reference to an optional would otherwise count as a required field.
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The member name is the JSON name, so the two cannot drift apart.
#define OV_FIELD(Record, name) Field<Record, decltype(Record::name)>{#name, &Record::name}

// Declared without a body on purpose of the specialisations below: coding a record that has no
// list fails to compile rather than producing an empty object.
template <typename Record>
auto fieldsOf();

// R stands for the record inside the generated function, so the entries need not repeat its name.
// The specialisations must come before the templates that use them are instantiated.
#define OV_FIELDS(Record, ...)                                                                                         \
    template <>                                                                                                        \
    auto fieldsOf<Record>()                                                                                            \
    {                                                                                                                  \
        using R = Record;                                                                                              \
        return std::make_tuple(__VA_ARGS__);                                                                           \
    }

// Fields are read and written in the order listed. A field added to a struct but not here still
// compiles, yet is neither written nor read. Renaming a member changes its JSON name: older JSON
// then fails on a required field and reads as absent on an optional one.
OV_FIELDS(VPNStatsConnectIntentModel, OV_FIELD(R, timestamp), OV_FIELD(R, trigger))
OV_FIELDS(VPNStatsCancelIntentModel, OV_FIELD(R, timestamp), OV_FIELD(R, trigger))
OV_FIELDS(VPNStatsDisconnectIntentModel, OV_FIELD(R, timestamp), OV_FIELD(R, trigger))
OV_FIELDS(VPNStatsConnectedModel, OV_FIELD(R, timestamp), OV_FIELD(R, vpnProtocol))
OV_FIELDS(VPNStatsCanceledModel, OV_FIELD(R, timestamp))
OV_FIELDS(VPNStatsDisconnectedModel, OV_FIELD(R, timestamp))
OV_FIELDS(VPNStatsPauseModel, OV_FIELD(R, eventCount), OV_FIELD(R, totalDuration), OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsExitLocationDownModel, OV_FIELD(R, eventCount), OV_FIELD(R, totalDuration), OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsWaitForNetworkModel, OV_FIELD(R, eventCount), OV_FIELD(R, totalDuration), OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsReconnectModel, OV_FIELD(R, eventCount), OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsSelfHealModel, OV_FIELD(R, eventCount), OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsUnexpectedDisconnectModel, OV_FIELD(R, eventCount), OV_FIELD(R, lastTimestamp), OV_FIELD(R, lastServerIp))
OV_FIELDS(VPNStatsDynamicIpModel, OV_FIELD(R, eventCount), OV_FIELD(R, errorCount), OV_FIELD(R, lastTimestamp),
          OV_FIELD(R, unitType))
OV_FIELDS(VPNStatsNoNetworkModel, OV_FIELD(R, noNetEventCount), OV_FIELD(R, successfullPingEventCount),
          OV_FIELD(R, totalDuration), OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsConnectErrorModel, OV_FIELD(R, vpnConnectTotalCount), OV_FIELD(R, vpnConnectFailedCount),
          OV_FIELD(R, lastVpnErrorCode), OV_FIELD(R, lastVpnServerIp), OV_FIELD(R, lastVpnProtocol),
          OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsDnsErrorModel, OV_FIELD(R, dnsResolutionTotalCount), OV_FIELD(R, dnsResolutionFailedCount),
          OV_FIELD(R, lastDnsErrorCode), OV_FIELD(R, lastDnsErrorHostname), OV_FIELD(R, lastDnsErrorProtocol),
          OV_FIELD(R, lastDnsErrorServer), OV_FIELD(R, lastTimestamp))
OV_FIELDS(VPNStatsPostQuantumSecurityModel, OV_FIELD(R, pqsActivatedCount), OV_FIELD(R, pqsDeactivatedCount),
          OV_FIELD(R, firstPQSActivationTimestamp), OV_FIELD(R, lastPQSActivationTimestamp),
          OV_FIELD(R, totalPQSConnectionDuration))
OV_FIELDS(VPNStatsVpnEntryModel, OV_FIELD(R, countryCode), OV_FIELD(R, locationName), OV_FIELD(R, serverHostname),
          OV_FIELD(R, serverIp))
OV_FIELDS(VPNStatsVpnExitModel, OV_FIELD(R, countryCode), OV_FIELD(R, locationName), OV_FIELD(R, serverHostname),
          OV_FIELD(R, serverIp))
OV_FIELDS(VPNStatsSourceModel, OV_FIELD(R, countryCode), OV_FIELD(R, region), OV_FIELD(R, city), OV_FIELD(R, isp),
          OV_FIELD(R, restricted), OV_FIELD(R, currentApiHost))
OV_FIELDS(VPNStatsSessionModel, OV_FIELD(R, id), OV_FIELD(R, protocolPreference), OV_FIELD(R, umbrix),
          OV_FIELD(R, veldana), OV_FIELD(R, killSwitch), OV_FIELD(R, autoConnect), OV_FIELD(R, isMobileNetworkTrusted),
          OV_FIELD(R, trustedNetworkCount), OV_FIELD(R, bypassAppCount), OV_FIELD(R, routeAppCount),
          OV_FIELD(R, bypassAddressCount), OV_FIELD(R, invisibleOnLan), OV_FIELD(R, sdnUnit), OV_FIELD(R, debugData),
          OV_FIELD(R, routeApp), OV_FIELD(R, bypassApp), OV_FIELD(R, bypassAddress), OV_FIELD(R, webContentBlocker))
OV_FIELDS(VPNStatsDeviceModel, OV_FIELD(R, brand), OV_FIELD(R, model), OV_FIELD(R, osVersion))

#undef OV_FIELDS
#undef OV_FIELD

// Required fields must be there with a value of their type; optional ones are absent when
// missing or null.
template <typename Record>
Record decodeRecord(const Support::Coding::Decoder& decoder)
{
    const auto container = decoder.container();
    // Starts from the struct's defaults, so a coded record must be default-constructible. If a
    // field throws, the half-filled record is dropped and the caller sees only the error.
    Record record{};
    // The tuple is unpacked into a parameter pack, and the comma fold runs the inner lambda once
    // per field from left to right, so the first bad field ends the decoding.
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    using Value = std::remove_cvref_t<decltype(record.*(field.member))>;
                    // The branch is chosen at compile time because the other one would not
                    // compile: a plain double, for instance, has no value_type.
                    if constexpr (IsOptional<Value>::value) {
                        // Asks for the type inside the optional. For lastTimestamp in the
                        // reconnect record that is double, and the result, present or empty, is
                        // assigned as it is.
                        record.*(field.member) = container.template decodeIfPresent<typename Value::value_type>(field.name);
                    } else {
                        record.*(field.member) = container.template decode<Value>(field.name);
                    }
                }(),
                ...);
        },
        fieldsOf<Record>());
    return record;
}

// Absent fields are left out; no null is written.
template <typename Record>
void encodeRecord(Support::Coding::Encoder& encoder, const Record& record)
{
    auto container = encoder.container();
    // Same walk over the same list as in decodeRecord, so both directions agree on names and on
    // which fields are optional.
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    using Value = std::remove_cvref_t<decltype(record.*(field.member))>;
                    if constexpr (IsOptional<Value>::value) {
                        container.encodeIfPresent(field.name, record.*(field.member));
                    } else {
                        // Required fields are written even when they hold their default, such as a
                        // count of 0, because decoding insists on finding them.
                        container.encode(field.name, record.*(field.member));
                    }
                }(),
                ...);
        },
        fieldsOf<Record>());
}

} // namespace VPNStatsCoding

} // namespace OVModels

// Reuses the name of the header's macro, which the header undefines after declaring the
// specialisations; this one supplies their bodies.
#define OVMODELS_VPNSTATS_CODING(Record)                                                                               \
    OVModels::Record Support::Coding::Coding<OVModels::Record>::decode(const Decoder& decoder)                         \
    {                                                                                                                  \
        return OVModels::VPNStatsCoding::decodeRecord<OVModels::Record>(decoder);                                                      \
    }                                                                                                                  \
    void Support::Coding::Coding<OVModels::Record>::encode(Encoder& encoder, const OVModels::Record& value)            \
    {                                                                                                                  \
        OVModels::VPNStatsCoding::encodeRecord(encoder, value);                                                                        \
    }
// Expands over the same record list as the header, so no declared specialisation is left without a
// definition. A record added to that list also needs its OV_FIELDS entry above.
OVMODELS_VPNSTATS_CODED_RECORDS(OVMODELS_VPNSTATS_CODING)
#undef OVMODELS_VPNSTATS_CODING
