/*
 * Builds connectivity test records, stamps them with a start time kept as text, and moves them to
 * and from their coded form. The public constructors chain down to the private one: the first
 * supplies the current time and zone, the second turns the instant into text, the third stores it.
 * Decoding skips the formatting and hands the received text straight to the private constructor.
 * Reading the instant back goes through parseStartTime, which formats its own result again as a
 * check, so writing and reading must share the settings made in makeFormatter.
 */
#include "OVModels/Analytics/ConnectivityTestResult.hpp"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace OVModels {

namespace ConnectivityTestResultDetail {

constexpr const char* startTimePattern = "yyyy-MM-dd HH:mm:ss";
// ICU counts dates in milliseconds and Platform::Date is used here in seconds: 1.5 s goes in as
// 1500.
constexpr double millisecondsPerSecond = 1000.0;

// A strict formatter of the start-time pattern in en_US_POSIX and the Gregorian calendar.
std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const Platform::TimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale posix("en_US_POSIX");
    auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(startTimePattern), posix, status);
    // ICU reports failure through the status and not by exception; callers get a null pointer and
    // must test it.
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // ICU gives back a zone that behaves as GMT for an identifier it does not know, so a wrong
    // name shifts the time and does not fail here.
    std::unique_ptr<icu::TimeZone> icuZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.identifier())));
    // The calendar takes ownership of the zone, hence the release. Naming the Gregorian class
    // fixes the calendar independently of the locale.
    auto calendar = std::make_unique<icu::GregorianCalendar>(icuZone.release(), posix, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    calendar->setLenient(false);
    // The formatter now owns the calendar. Its own setLenient comes afterwards so that it acts on
    // this calendar and not on the one it replaced.
    formatter->adoptCalendar(calendar.release());
    formatter->setLenient(false);
    return formatter;
}

} // namespace ConnectivityTestResultDetail

// Fractions of a second are lost: 1.5 s in UTC gives "1970-01-01 00:00:01", which reads back as
// 1.0 s.
std::string ConnectivityTestResult::formatStartTime(Platform::Date date, const Platform::TimeZone& zone)
{
    const auto formatter = ConnectivityTestResultDetail::makeFormatter(zone);
    // An infinite or NaN time has no calendar form; it yields an empty text, as does a formatter
    // that could not be made.
    if (!formatter || !std::isfinite(date.unixSeconds())) {
        return {};
    }
    icu::UnicodeString text;
    formatter->format(date.unixSeconds() * ConnectivityTestResultDetail::millisecondsPerSecond, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::optional<Platform::Date> ConnectivityTestResult::parseStartTime(const std::string& text,
                                                                    const Platform::TimeZone& zone)
{
    const auto formatter = ConnectivityTestResultDetail::makeFormatter(zone);
    if (!formatter) {
        return std::nullopt;
    }
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition position(0);
    // The position ends where parsing stopped, and its error index stays at -1 on success. A valid
    // 19-character time followed by "Z" stops at 19 of 20 and is refused below.
    const UDate parsed = formatter->parse(unicode, position);
    // The whole text, and nothing ICU had to bend.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) {
        return std::nullopt;
    }
    // Formatting this date again catches what parsing may let through: for "2024-1-2 03:04:05" the
    // text written back would be "2024-01-02 03:04:05", which differs, so the input is refused.
    const auto date = Platform::Date::fromUnixSeconds(parsed / ConnectivityTestResultDetail::millisecondsPerSecond);
    // A strict reader writes the same text back; anything else was not of this form.
    if (formatStartTime(date, zone) != text) {
        return std::nullopt;
    }
    return date;
}

ConnectivityTestResult::ConnectivityTestResult(std::string deviceId, std::string appVersion, std::string location,
                                               std::string connectionProtocol, OVVPNProtocol ovVpnProtocol)
    : ConnectivityTestResult(std::move(deviceId), std::move(appVersion), std::move(location),
                             std::move(connectionProtocol), ovVpnProtocol, Platform::Date::now(),
                             Platform::TimeZone::current())
{
}

// The zone is copied into the last argument and not moved, because formatStartTime reads it in the
// same argument list and the order of evaluation there is not fixed.
ConnectivityTestResult::ConnectivityTestResult(std::string deviceId, std::string appVersion, std::string location,
                                               std::string connectionProtocol, OVVPNProtocol ovVpnProtocol,
                                               Platform::Date now, Platform::TimeZone timeZone)
    : ConnectivityTestResult(std::move(deviceId), std::move(appVersion), std::move(location),
                             std::move(connectionProtocol), ovVpnProtocol, formatStartTime(now, timeZone), timeZone)
{
}

// Stores the start time as given, without checking its form. A malformed text shows up only later,
// when getTestStartDate returns nothing.
ConnectivityTestResult::ConnectivityTestResult(std::string deviceId, std::string appVersion, std::string location,
                                               std::string connectionProtocol, OVVPNProtocol ovVpnProtocol,
                                               std::string testStartTime, Platform::TimeZone timeZone)
    : deviceId_(std::move(deviceId)), appVersion_(std::move(appVersion)), location_(std::move(location)),
      protocol_(std::move(connectionProtocol)), ovVpnProtocol_(ovVpnProtocol), testStartTime_(std::move(testStartTime)),
      timeZone_(std::move(timeZone))
{
}

// Parses the text anew on each call, building a formatter each time; keep the result if it is
// needed repeatedly.
std::optional<Platform::Date> ConnectivityTestResult::getTestStartDate() const
{
    return parseStartTime(testStartTime_, timeZone_);
}

} // namespace OVModels

using OVModels::ConnectivityTestResult;

// Everything is read into locals first, since the identifying fields and the start time have no
// setters and must go in through the constructor. The key names must match those in encode.
ConnectivityTestResult Support::Coding::Coding<ConnectivityTestResult>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto deviceId = c.decode<std::string>("deviceId");
    auto appVersion = c.decode<std::string>("appVersion");
    auto location = c.decode<std::string>("location");
    auto protocol = c.decode<std::string>("protocol");
    const auto ovVpnProtocol = c.decode<OVModels::OVVPNProtocol>("ovVpnProtocol");
    const auto hasConnected = c.decode<bool>("hasConnected");
    auto errorMessage = c.decodeIfPresent<std::string>("errorMessage");
    auto connectivityErrorMessage = c.decodeIfPresent<std::string>("connectivityErrorMessage");
    const auto httpResponseCode = c.decodeIfPresent<std::int64_t>("httpResponseCode");
    auto externalIp = c.decodeIfPresent<std::string>("externalIp");
    const auto pingSuccess = c.decode<bool>("pingSuccess");
    const auto latency = c.decodeIfPresent<double>("latency");
    const auto testStatus = c.decode<bool>("testStatus");
    auto testStartTime = c.decode<std::string>("testStartTime");
    const auto testDuration = c.decodeIfPresent<double>("testDuration");
    const auto testNumber = c.decodeIfPresent<std::int64_t>("testNumber");
    auto sendResultError = c.decodeIfPresent<std::string>("sendResultError");

    // The zone is not part of the coded form, so the current one is assumed. "2024-01-02 12:00:00"
    // written in UTC and decoded at UTC+2 names 10:00 UTC.
    ConnectivityTestResult result(std::move(deviceId), std::move(appVersion), std::move(location), std::move(protocol),
                                  ovVpnProtocol, std::move(testStartTime), Platform::TimeZone::current());
    result.hasConnected = hasConnected;
    result.errorMessage = std::move(errorMessage);
    result.connectivityErrorMessage = std::move(connectivityErrorMessage);
    result.httpResponseCode = httpResponseCode;
    result.externalIp = std::move(externalIp);
    result.pingSuccess = pingSuccess;
    result.latency = latency;
    result.testStatus = testStatus;
    result.testDuration = testDuration;
    result.testNumber = testNumber;
    result.sendResultError = std::move(sendResultError);
    return result;
}

// Writes the start time as the stored text, so decoding and encoding again leaves it unchanged
// even if it cannot be parsed. The time zone is left out.
void Support::Coding::Coding<ConnectivityTestResult>::encode(Encoder& encoder, const ConnectivityTestResult& result)
{
    auto c = encoder.container();
    c.encode("deviceId", result.deviceId());
    c.encode("appVersion", result.appVersion());
    c.encode("location", result.location());
    c.encode("protocol", result.protocol());
    c.encode("ovVpnProtocol", result.ovVpnProtocol());
    c.encode("hasConnected", result.hasConnected);
    c.encodeIfPresent("errorMessage", result.errorMessage);
    c.encodeIfPresent("connectivityErrorMessage", result.connectivityErrorMessage);
    c.encodeIfPresent("httpResponseCode", result.httpResponseCode);
    c.encodeIfPresent("externalIp", result.externalIp);
    c.encode("pingSuccess", result.pingSuccess);
    c.encodeIfPresent("latency", result.latency);
    c.encode("testStatus", result.testStatus);
    c.encode("testStartTime", result.testStartTime());
    c.encodeIfPresent("testDuration", result.testDuration);
    c.encodeIfPresent("testNumber", result.testNumber);
    c.encodeIfPresent("sendResultError", result.sendResultError);
}
