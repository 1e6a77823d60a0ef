#pragma once
// The outcome of one connectivity test (connect to a location with a protocol, then probe the
// tunnel) as the report sent in JSON, and the small values of its single steps.
//
// testStartTime is local wall time "yyyy-MM-dd HH:mm:ss" on the 24-hour clock, written and read
// in en_US_POSIX with the Gregorian calendar, whatever the user's locale: a 12-hour clock
// without a marker would make 15:04 and 03:04 one text, and another locale's digits or
// calendar would make a text no reader parses. An hour that a daylight-saving change repeats
// reads back as its later occurrence.

#include "OVModels/VPN/OVVPNProtocol.hpp"

#include "Platform/Formatters/TimeZone.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace OVModels {

struct ConnectionTestResult {
    bool hasConnected = false;
    std::optional<std::string> errorMessage;
};

struct PingTestResult {
    explicit PingTestResult(bool success) : isSuccess(success) {}
    bool isSuccess;
    std::optional<double> latency;
};

struct ResolveIpTestResult {
    std::optional<std::string> serverIp;
    std::optional<std::string> error;
    std::optional<std::int64_t> statusCode;
};

class ConnectivityTestResult {
public:
    // Stamps testStartTime with the current local time.
    ConnectivityTestResult(std::string deviceId, std::string appVersion, std::string location,
                           std::string connectionProtocol, OVVPNProtocol ovVpnProtocol);
    // The same at a given time in a given zone.
    ConnectivityTestResult(std::string deviceId, std::string appVersion, std::string location,
                           std::string connectionProtocol, OVVPNProtocol ovVpnProtocol, Platform::Date now,
                           Platform::TimeZone timeZone);

    const std::string& deviceId() const noexcept { return deviceId_; }
    const std::string& appVersion() const noexcept { return appVersion_; }
    const std::string& location() const noexcept { return location_; }
    const std::string& protocol() const noexcept { return protocol_; }
    OVVPNProtocol ovVpnProtocol() const noexcept { return ovVpnProtocol_; }
    const std::string& testStartTime() const noexcept { return testStartTime_; }

    bool hasConnected = false;
    std::optional<std::string> errorMessage;
    std::optional<std::string> connectivityErrorMessage;
    std::optional<std::int64_t> httpResponseCode;
    std::optional<std::string> externalIp;
    bool pingSuccess = false;
    std::optional<double> latency;
    bool testStatus = false;
    std::optional<double> testDuration;
    std::optional<std::int64_t> testNumber;
    std::optional<std::string> sendResultError;

    // The instant testStartTime names in the record's zone (the process's for a decoded
    // record); nothing for any other form or a day that does not exist.
    std::optional<Platform::Date> getTestStartDate() const;

    // "yyyy-MM-dd HH:mm:ss" of `date` in `zone`, and back; strict.
    static std::string formatStartTime(Platform::Date date, const Platform::TimeZone& zone);
    static std::optional<Platform::Date> parseStartTime(const std::string& text, const Platform::TimeZone& zone);

private:
    friend struct Support::Coding::Coding<ConnectivityTestResult>;
    ConnectivityTestResult(std::string deviceId, std::string appVersion, std::string location,
                           std::string connectionProtocol, OVVPNProtocol ovVpnProtocol, std::string testStartTime,
                           Platform::TimeZone timeZone);

    std::string deviceId_;
    std::string appVersion_;
    std::string location_;
    std::string protocol_;
    OVVPNProtocol ovVpnProtocol_;
    std::string testStartTime_;
    Platform::TimeZone timeZone_;
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::ConnectivityTestResult> {
    static OVModels::ConnectivityTestResult decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::ConnectivityTestResult& result);
};
