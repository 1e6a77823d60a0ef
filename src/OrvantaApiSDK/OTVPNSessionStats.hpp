/*
 * Holds the session report and its nested records, and declares how they are coded. The field
 * table is expanded twice in the report class: once for the members of Fields, once for the read
 * accessors. A report is built by filling Fields and moving it into the constructor, after which
 * it is only read or replaced as a whole. The nested records come first because rows of the table
 * name them as element types.
 */
#pragma once
// The report of one finished VPN session, posted to the statistics host and kept by the
// settings store in the same JSON form. 98 optional fields (OTVPNSessionStatsFields.hpp) and two
// lists of small nested records whose fields are all required.

#include "OrvantaApiSDK/OTVPNSessionStatsFields.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OrvantaApiSDK {

// One connection attempt. The error code alone can be changed after construction; the other values
// are fixed unless the whole object is assigned.
class OTVPNStatsConnectionAttempt {
public:
    OTVPNStatsConnectionAttempt(std::int64_t timestampInMilliseconds, std::string vpnServerIp, std::string vpnProtocol,
                                std::string errorCode)
        : timestampInMilliseconds_(timestampInMilliseconds), vpnServerIp_(std::move(vpnServerIp)),
          vpnProtocol_(std::move(vpnProtocol)), errorCode_(std::move(errorCode))
    {
    }

    std::int64_t timestampInMilliseconds() const noexcept { return timestampInMilliseconds_; }
    const std::string& vpnServerIp() const noexcept { return vpnServerIp_; }
    const std::string& vpnProtocol() const noexcept { return vpnProtocol_; }
    const std::string& errorCode() const noexcept { return errorCode_; }
    // Lets the code be filled in on an existing attempt without rebuilding it.
    void setErrorCode(std::string code) { errorCode_ = std::move(code); }

private:
    std::int64_t timestampInMilliseconds_;
    std::string vpnServerIp_;
    std::string vpnProtocol_;
    std::string errorCode_;
};

// A plain aggregate, so it can be built with braces in member order, as its decoder does.
struct OTVPNStatsOSEvent {
    std::string name;
    std::int64_t timestampInMilliseconds = 0;
};

// Read-only view over Fields: each accessor returns a const reference into the report, valid as
// long as the report lives.
class OTVPNSessionStats {
public:
    // The memberwise form: designated initialisers name the fields in table order.
    struct Fields {
// The first row becomes std::optional<std::string> sessionId = std::nullopt. The default lets a
// caller name only the fields it has.
#define OV_STATS_MEMBER(type, name, key) std::optional<OV_STATS_TYPE(type)> name = std::nullopt;
        OV_VPN_SESSION_STATS_FIELDS(OV_STATS_MEMBER)
#undef OV_STATS_MEMBER
    };

    // Gives a report with every field unset.
    OTVPNSessionStats() = default;
    // Explicit, so a Fields value never turns into a report unnoticed.
    explicit OTVPNSessionStats(Fields fields) : f_(std::move(fields)) {}

// The first row becomes const std::optional<std::string>& sessionId() const. An unset field is
// returned as an empty optional, so callers must test it before reading the value.
#define OV_STATS_ACCESSOR(type, name, key)                                                                             \
    const std::optional<OV_STATS_TYPE(type)>& name() const noexcept { return f_.name; }
    OV_VPN_SESSION_STATS_FIELDS(OV_STATS_ACCESSOR)
#undef OV_STATS_ACCESSOR

    const Fields& fields() const noexcept { return f_; }

private:
    Fields f_;
};

} // namespace OrvantaApiSDK

// The specialisations stand outside OrvantaApiSDK because they belong to the Support::Coding
// template. They are declared beside the types so that code including this header sees them before
// the template is first used with these types.
template <>
struct Support::Coding::Coding<OrvantaApiSDK::OTVPNStatsConnectionAttempt> {
    static OrvantaApiSDK::OTVPNStatsConnectionAttempt decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OrvantaApiSDK::OTVPNStatsConnectionAttempt& value);
};

template <>
struct Support::Coding::Coding<OrvantaApiSDK::OTVPNStatsOSEvent> {
    static OrvantaApiSDK::OTVPNStatsOSEvent decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OrvantaApiSDK::OTVPNStatsOSEvent& value);
};

// Coding the report also codes its lists of nested records, which relies on the two
// specialisations above.
template <>
struct Support::Coding::Coding<OrvantaApiSDK::OTVPNSessionStats> {
    static OrvantaApiSDK::OTVPNSessionStats decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OrvantaApiSDK::OTVPNSessionStats& value);
};
