/*
 * Builds a VPN session record, answers questions about its times, rates and latest list entries,
 * and converts it to and from keyed containers. The time descriptions pass through one formatter
 * working in 128 bits, and results computed in floating point pass through one range check before
 * they become integers. Encoding and decoding expand the same field list, so the two directions
 * cannot drift apart for the fields in it. The fixed fields, the first connection date and the
 * server address list are handled by hand beside it. Decoding must construct the record first,
 * because the fixed fields can be set there and nowhere else.
 */
#include "OVModels/VPNEvents/VpnSessionInfo.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace OVModels {

// Named, not anonymous: the unity build puts other files' helpers beside these.
namespace VpnSessionInfoDetail {

// Wide enough for the sum of any two 64-bit values, whose magnitude is at most 2^64. The
// __extension__ prefix keeps pedantic builds from warning about the non-standard type.
__extension__ typedef __int128 WideInteger;

// Hours are not folded into days, so they grow without limit: 90000 seconds gives "25h 0min 0s".
// Division truncates toward zero, so each non-zero part of a negative duration carries its own
// sign: -3725 gives "-1h -2min -5s".
std::string durationText(WideInteger seconds)
{
    // Plain decimal of a 128-bit value (std::to_string has no overload for it).
    const auto decimal = [](WideInteger value) {
        // Zero would never enter the loop below and would come out as empty text.
        if (value == 0) {
            return std::string("0");
        }
        // Taken before the loop, which reduces value to zero and so loses its sign.
        const bool negative = value < 0;
        std::string digits;
        while (value != 0) {
            // The remainder takes the sign of value, so each digit is negated rather than the
            // whole number. Negating the number first would overflow for the lowest 128-bit value,
            // which has no positive counterpart.
            const auto digit = static_cast<int>(value % 10);
            // Digits arrive lowest first and therefore go in at the front: 120 builds "0", then
            // "20", then "120".
            digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
            value /= 10;
        }
        return negative ? "-" + digits : digits;
    };
    // The middle term groups from the left: 3725 % 3600 is 125, and 125 / 60 is 2 minutes. With
    // 3725 / 3600 = 1 and 3725 % 60 = 5, the text is "1h 2min 5s".
    return decimal(seconds / 3600) + "h " + decimal(seconds % 3600 / 60) + "min " + decimal(seconds % 60) + "s";
}

// A double in [-2^63, 2^63), truncated toward zero; absent otherwise (NaN included).
std::optional<std::int64_t> wholeInt64(double value)
{
    // 2^63, which a double holds exactly. The largest 64-bit integer, 2^63 - 1, has no exact
    // double and would round up to this value, hence the strict upper comparison below.
    constexpr double limit = 9223372036854775808.0;
    // Written as a negated range test because each comparison with NaN is false, which sends NaN
    // down the absent path. The test must precede the cast, since converting an out-of-range
    // double to an integer is undefined.
    if (!(value >= -limit && value < limit)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Tells the two field helpers below whether a key may be missing. Guarded lists are shared
// pointers, not std::optional, so they fall under this general case and are treated as required.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Picks the container call from the field's type, so the field list needs no marking of which
// entries are optional.
template <typename Value>
void encodeField(Support::Coding::KeyedEncodingContainer& container, std::string_view key, const Value& value)
{
    if constexpr (IsOptional<Value>::value) {
        container.encodeIfPresent(key, value);
    } else {
        container.encode(key, value);
    }
}

// Overwrites whatever the field held, including the defaults and empty lists the constructor gave
// it.
template <typename Value>
void decodeField(const Support::Coding::KeyedDecodingContainer& container, std::string_view key, Value& value)
{
    // The choice has to be made at compile time: the first branch names Value::value_type, which a
    // plain integer or bool does not have, so an ordinary if would not compile for those fields.
    if constexpr (IsOptional<Value>::value) {
        value = container.decodeIfPresent<typename Value::value_type>(key);
    } else {
        value = container.decode<Value>(key);
    }
}

} // namespace VpnSessionInfoDetail

// The changeable fields after the fixed ones, in the record's order; the member name is the key.
#define OV_SESSION_FIELDS(X)                                                                                           \
    X(vpnServer)                                                                                                       \
    X(connectSource)                                                                                                   \
    X(stopTunnelReasons)                                                                                               \
    X(wakeDates)                                                                                                       \
    X(sleepDates)                                                                                                      \
    X(startTunnelCount)                                                                                                \
    X(startTunnelWithIdCount)                                                                                          \
    X(connnectedTime)                                                                                                  \
    X(noNetEventCount)                                                                                                 \
    X(noNetEventLastTimestamp)                                                                                         \
    X(connectingAfterConnectOnDemand)                                                                                  \
    X(lastConnectingAfterConnectOnDemandTimestamp)                                                                     \
    X(reconnectIntentCount)                                                                                            \
    X(connectedAfterReconnectIntentCount)                                                                              \
    X(noNetTimeoutEventCount)                                                                                          \
    X(noNetCheckSuccessfulEventCount)                                                                                  \
    X(noNetCheckSuccessfulLastTimestamp)                                                                               \
    X(successSelfHealCount)                                                                                            \
    X(lastSuccessSelfHealTimestamp)                                                                                    \
    X(selfHealCount)                                                                                                   \
    X(lastSelfHealTimestamp)                                                                                           \
    X(wireguardHandshakeFailCount)                                                                                     \
    X(connectedAfterConnectOnDemand)                                                                                   \
    X(validateClientKeyCount)                                                                                          \
    X(validateClientKeySuccessCount)                                                                                   \
    X(wgNewKeysReconfigured)                                                                                           \
    X(wgStartServerReconfigure)                                                                                        \
    X(wgNewServerReconfigured)                                                                                         \
    X(totalActiveSessionTime)                                                                                          \
    X(totalSleepSessionTime)                                                                                           \
    X(totalSleepCount)                                                                                                 \
    X(totalWakeCount)                                                                                                  \
    X(handshakeErrorGapCount)                                                                                          \
    X(selfHealPublicKeyMissmatchCount)                                                                                 \
    X(peer2Exists)                                                                                                     \
    X(shouldValidateKey)                                                                                               \
    X(ipRotatorEventCount)                                                                                             \
    X(ipRotatorErrorCount)                                                                                             \
    X(isIPRotatorAvailable)                                                                                            \
    X(ipRotatorLastTimestamp)                                                                                          \
    X(dnsResolutionFailCount)                                                                                          \
    X(lastDnsResolutionError)                                                                                          \
    X(lastDnsHostnameFailedToResolve)                                                                                  \
    X(lastDnsResolutionFailTimestamp)                                                                                  \
    X(isPostQuantumSecureConnection)                                                                                   \
    X(pqsSessionStates)                                                                                                \
    X(ips)                                                                                                             \
    X(peer2Ip)                                                                                                         \
    X(idacSettings)                                                                                                    \
    X(abTests)

// Inside the parentheses idacSettings means the parameter, outside them the member. Fields not
// named here keep their default initialisers: counters start at zero, lists start empty but
// present, and availableServerIps starts as a null pointer.
VpnSessionInfo::VpnSessionInfo(std::string id, OVVPNProtocol vpnProtocol, TransportProtocol transportProtocol,
                               bool isAutomaticProtocol, IDACSettings idacSettings)
    : idacSettings(std::move(idacSettings)), id_(std::move(id)), vpnProtocol_(vpnProtocol),
      isAutomaticProtocol_(isAutomaticProtocol), transportProtocol_(transportProtocol)
{
}

void VpnSessionInfo::setAvailableServerIps(std::vector<std::string> addresses)
{
    // Filling the existing object keeps its identity, so everyone holding the pointer, copies of
    // this record included, sees the new addresses.
    if (availableServerIps) {
        availableServerIps->set(std::move(addresses));
    } else {
        // The first call assigns the pointer itself, which the list's own guard does not cover, so
        // it counts as a plain member write for the owner to serialise. Copies of the record made
        // before this call keep their null pointer.
        availableServerIps = std::make_shared<AsyncPelko::QueueProtectedArray<std::string>>(std::move(addresses));
    }
}

std::string VpnSessionInfo::getTotalActiveTimeDescription() const
{
    return VpnSessionInfoDetail::durationText(totalActiveSessionTime);
}

std::string VpnSessionInfo::getTotalSleepTimeDescription() const
{
    return VpnSessionInfoDetail::durationText(totalSleepSessionTime);
}

std::string VpnSessionInfo::getTotalTimeDescription() const
{
    // One operand is widened before the addition; adding first would overflow in 64 bits for large
    // totals. With 3600 active and 125 asleep the sum is 3725, shown as "1h 2min 5s".
    return VpnSessionInfoDetail::durationText(static_cast<VpnSessionInfoDetail::WideInteger>(totalActiveSessionTime)
                                              + totalSleepSessionTime);
}

std::optional<std::string> VpnSessionInfo::getTimeFromFirstConnect(Platform::Date now) const
{
    if (!firstConnectionDate) {
        return std::nullopt;
    }
    // The fraction is dropped, so 59.9 seconds reads "0h 0min 59s". When now lies before the first
    // connection the difference is negative and so are the printed parts.
    const auto seconds =
        VpnSessionInfoDetail::wholeInt64(now.secondsSinceReferenceDate - firstConnectionDate->secondsSinceReferenceDate);
    if (!seconds) {
        return std::nullopt;
    }
    return VpnSessionInfoDetail::durationText(*seconds);
}

std::optional<std::int64_t> VpnSessionInfo::getNoNetRate() const
{
    std::int64_t total = 0;
    // The overflow test runs first, so total is examined only when it holds the true sum.
    // Requiring at least 1 also keeps zero out of the division below.
    if (__builtin_add_overflow(noNetEventCount, noNetCheckSuccessfulEventCount, &total) || total < 1) {
        return std::nullopt;
    }
    // Halves away from zero.
    return VpnSessionInfoDetail::wholeInt64(
        std::round(static_cast<double>(noNetEventCount) / static_cast<double>(total) * 100.0));
}

// The list pointer is a public member and may have been cleared, so it is tested before use.
std::optional<Platform::Date> VpnSessionInfo::getLatestWakeTime() const { return wakeDates ? wakeDates->last() : std::nullopt; }

std::optional<std::string> VpnSessionInfo::getLatestIp() const
{
    if (!ips) {
        return std::nullopt;
    }
    // last() wraps an element that is itself optional, giving two layers. An empty list lacks the
    // outer one and an absent last element lacks the inner one; both collapse to an absent result.
    // A list of "a" followed by an absent element therefore gives absent, not "a".
    return ips->last().value_or(std::nullopt);
}

} // namespace OVModels

namespace Support::Coding {

OVModels::VpnSessionInfo Coding<OVModels::VpnSessionInfo>::decode(const Decoder& decoder)
{
    using namespace OVModels::VpnSessionInfoDetail;
    const auto container = decoder.container();
    // Values are looked up by key, so the unspecified order in which C++ evaluates these arguments
    // does not affect the record. idacSettings is read here because the constructor demands it,
    // and the field list reads it again into the same member.
    OVModels::VpnSessionInfo record(container.decode<std::string>("id"), container.decode<OVModels::OVVPNProtocol>("vpnProtocol"),
                                    container.decode<OVModels::TransportProtocol>("transportProtocol"),
                                    container.decode<bool>("isAutomaticProtocol"),
                                    container.decode<OVModels::IDACSettings>("idacSettings"));
    decodeField(container, "firstConnectionDate", record.firstConnectionDate);
    // Read by hand because decodeField would take this shared pointer for a required field. A
    // missing key becomes a null pointer, the same state as before setAvailableServerIps.
    record.availableServerIps =
        container.decodeIfPresent<OVModels::VpnSessionInfo::GuardedList<std::string>>("availableServerIps").value_or(nullptr);
// The member's name is turned into the key text, so its exact spelling is part of the stored
// format: renaming a member changes the JSON.
#define OV_DECODE_FIELD(name) decodeField(container, #name, record.name);
    // A field added to the list is covered in both directions at once. If it is not optional,
    // records written before it existed no longer decode.
    OV_SESSION_FIELDS(OV_DECODE_FIELD)
#undef OV_DECODE_FIELD
    return record;
}

void Coding<OVModels::VpnSessionInfo>::encode(Encoder& encoder, const OVModels::VpnSessionInfo& value)
{
    using namespace OVModels::VpnSessionInfoDetail;
    auto container = encoder.container();
    container.encode("id", value.id());
    encodeField(container, "firstConnectionDate", value.firstConnectionDate);
    // Null leaves the key out, while an empty list is still written, so the two states stay
    // distinct after a round trip.
    if (value.availableServerIps) {
        container.encode("availableServerIps", value.availableServerIps);
    }
    container.encode("vpnProtocol", value.vpnProtocol());
    container.encode("isAutomaticProtocol", value.isAutomaticProtocol());
    container.encode("transportProtocol", value.transportProtocol());
#define OV_ENCODE_FIELD(name) encodeField(container, #name, value.name);
    // idacSettings is written by this expansion and not among the fixed fields above, so its key
    // is encoded once.
    OV_SESSION_FIELDS(OV_ENCODE_FIELD)
#undef OV_ENCODE_FIELD
}

} // namespace Support::Coding

#undef OV_SESSION_FIELDS
