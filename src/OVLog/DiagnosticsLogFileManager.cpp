/*
 * Builds and recognises the file names of one channel. newLogFileName joins a formatted date and
 * the postfix, and dateInName takes such a name apart again. Both isLogFile and creationDateInName
 * rest on dateInName, so a name counts as a log file exactly when a start time is read from it.
 * The postfix and its stem are set in the constructor and only read afterwards.
 */
#include "OVLog/DiagnosticsLogFileManager.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <algorithm>
#include <ctime>

namespace OVLog {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Every letter of the pattern stands for one digit, anything else for itself.
bool matchesDatePattern(std::string_view text, std::string_view pattern)
{
    // Equal lengths let the loop index both texts with one counter.
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isAsciiLetter(pattern[i]) ? !isDigit(text[i]) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// Expects digits only, which matchesDatePattern has checked, and at most four of them, so the int
// cannot overflow.
int number(std::string_view digits)
{
    int value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "yyyy-MM-dd-HHmmss" as local time. Not mktime: it re-reads the time zone on every call,
// which races with formatting on other threads.
std::chrono::system_clock::time_point localTime(std::string_view date)
{
    using namespace std::chrono;
    const year_month_day day{year(number(date.substr(0, 4))), month(static_cast<unsigned>(number(date.substr(5, 2)))),
                             std::chrono::day(static_cast<unsigned>(number(date.substr(8, 2))))};
    // The offsets follow the fixed pattern: in "2024-03-05-143007", 11 gives "14", 13 gives "30"
    // and 15 gives "07". A change of dateFormat must change them too.
    const auto asUtc = sys_days(day) + hours(number(date.substr(11, 2))) + minutes(number(date.substr(13, 2))) +
                       seconds(number(date.substr(15, 2)));
    const std::time_t guess = system_clock::to_time_t(asUtc);
    std::tm local{};
    if (::localtime_r(&guess, &local) == nullptr) {
        return asUtc;
    }
    // tm_gmtoff is seconds east of UTC: at UTC+2, 14:30 minus 7200 seconds is 12:30 UTC.
    return asUtc - seconds(local.tm_gmtoff);
}

} // namespace

DiangosticsLogFileManager::DiangosticsLogFileManager(DiagChannelFolder folder, std::string postfix,
                                                     std::shared_ptr<Platform::Clock> clock)
    : LogFileManagerDefault(std::move(folder), std::move(clock)), postfix_(std::move(postfix))
{
    stem_ = postfix_;
    // The size test keeps the subtraction from wrapping below zero. "-api.log" leaves the stem
    // "-api"; a postfix without the extension stays whole.
    if (stem_.size() >= fileExtension.size() &&
        std::string_view(stem_).substr(stem_.size() - fileExtension.size()) == fileExtension) {
        stem_.resize(stem_.size() - fileExtension.size());
    }
    setLogFilesDiskQuota(0);
}

std::string DiangosticsLogFileManager::newLogFileName(std::chrono::system_clock::time_point now) const
{
    // The date has whole seconds, so two calls within one second give the same name.
    return cachedDateFormatter(std::string(dateFormat)).string(now) + postfix_;
}

std::string DiangosticsLogFileManager::newLogFileName() const
{
    return newLogFileName(wallClockNow(*clock()));
}

// The result is a view into fileName and must not outlive it.
std::optional<std::string_view> DiangosticsLogFileManager::dateInName(std::string_view fileName) const
{
    if (fileName.size() < fileExtension.size() || fileName.substr(fileName.size() - fileExtension.size()) != fileExtension) {
        return std::nullopt;
    }
    auto body = fileName.substr(0, fileName.size() - fileExtension.size());
    if (const auto blank = body.rfind(' '); blank != std::string_view::npos) {
        const auto digits = body.substr(blank + 1);
        // Accepts counters from 1 to 999999 without leading zeros: " 2" passes, " 02" does not.
        if (digits.empty() || digits.size() > 6 || digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), isDigit)) {
            return std::nullopt;
        }
        body = body.substr(0, blank);
    }
    // The length is compared first, since substr throws when the body is shorter than the date.
    if (body.size() != dateFormat.size() + stem_.size() || body.substr(dateFormat.size()) != stem_) {
        return std::nullopt;
    }
    const auto date = body.substr(0, dateFormat.size());
    if (!matchesDatePattern(date, dateFormat)) {
        return std::nullopt;
    }
    return date;
}

bool DiangosticsLogFileManager::isLogFile(const std::string& fileName) const
{
    return dateInName(fileName).has_value();
}

std::optional<std::chrono::system_clock::time_point> DiangosticsLogFileManager::creationDateInName(const std::string& fileName) const
{
    const auto date = dateInName(fileName);
    if (!date) {
        return std::nullopt;
    }
    return localTime(*date);
}

} // namespace OVLog
