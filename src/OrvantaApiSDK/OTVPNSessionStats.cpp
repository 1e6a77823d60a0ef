/*
 * Converts the session report and its two nested records to and from keyed containers. The nested
 * records name their keys by hand, in both directions. The report's code is generated from the
 * field table, so a row added there is read and written without a change here. The table's
 * unqualified record types resolve through the using directive in this namespace.
 */
#include "OrvantaApiSDK/OTVPNSessionStats.hpp"

namespace Support::Coding {

using namespace OrvantaApiSDK;

OTVPNStatsConnectionAttempt Coding<OTVPNStatsConnectionAttempt>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    // Each value is read into a local before the record is built, since the class has no default
    // constructor to fill in step by step.
    auto timestamp = c.decode<std::int64_t>("attempt_ts");
    auto server = c.decode<std::string>("vpn_server_ip");
    auto protocol = c.decode<std::string>("protocol");
    auto error = c.decode<std::string>("vpn_error_code");
    return OTVPNStatsConnectionAttempt(timestamp, std::move(server), std::move(protocol), std::move(error));
}

void Coding<OTVPNStatsConnectionAttempt>::encode(Encoder& encoder, const OTVPNStatsConnectionAttempt& value)
{
    auto c = encoder.container();
    // These keys must stay equal to the ones decode reads, or stored records no longer load.
    c.encode("attempt_ts", value.timestampInMilliseconds());
    c.encode("vpn_server_ip", value.vpnServerIp());
    c.encode("protocol", value.vpnProtocol());
    c.encode("vpn_error_code", value.errorCode());
}

OTVPNStatsOSEvent Coding<OTVPNStatsOSEvent>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    // The initialiser order follows the member order of the struct: name, then timestamp.
    auto name = c.decode<std::string>("event_name");
    return {std::move(name), c.decode<std::int64_t>("event_ts")};
}

void Coding<OTVPNStatsOSEvent>::encode(Encoder& encoder, const OTVPNStatsOSEvent& value)
{
    auto c = encoder.container();
    c.encode("event_name", value.name);
    c.encode("event_ts", value.timestampInMilliseconds);
}

OTVPNSessionStats Coding<OTVPNSessionStats>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OTVPNSessionStats::Fields f;
// The first row becomes f.sessionId = c.decodeIfPresent<std::string>("session_id"). A field
// without a value stays nullopt, so a partial report can still be read.
#define OV_STATS_DECODE(type, name, key) f.name = c.decodeIfPresent<OV_STATS_TYPE(type)>(key);
    OV_VPN_SESSION_STATS_FIELDS(OV_STATS_DECODE)
#undef OV_STATS_DECODE
    return OTVPNSessionStats(std::move(f));
}

void Coding<OTVPNSessionStats>::encode(Encoder& encoder, const OTVPNSessionStats& value)
{
    auto c = encoder.container();
    const auto& f = value.fields();
// Passes the optional itself, unlike the nested records, whose plain values are written
// unconditionally.
#define OV_STATS_ENCODE(type, name, key) c.encodeIfPresent(key, f.name);
    OV_VPN_SESSION_STATS_FIELDS(OV_STATS_ENCODE)
#undef OV_STATS_ENCODE
}

} // namespace Support::Coding
