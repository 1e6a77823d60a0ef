#pragma once
// Small shared pieces of the logging module: log text with secrets redacted, JSON text for
// log messages, a bundle's display name, per-thread cached date formatters, the log folders
// and the direct-build flag.

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace OVLog {

// ---- Redaction -----------------------------------------------------------------------------

// Replaces the values of password, e-mail, user-name and token keys (query, described,
// escaped-JSON and JSON forms, JSON values that are not strings included), of keys named after
// a credential in any case style (accessToken, refresh_token, CLIENT_SECRET, apiKey, api_key,
// privateKey, passphrase; also as header lines and percent-encoded inside another value),
// bearer tokens, the credentials of a Basic authorization header and the user information of a
// URL (scheme://user:password@host) with "[REDACTED]", every occurrence, keys matched
// case-insensitively. A token key's query value ends with its parameter; other query values run
// to the end of the line.
std::string redactingSensitiveValues(std::string text);

namespace detail {
template <typename T>
concept TextLike = std::convertible_to<const T&, std::string_view>;
template <typename T>
concept HasDescription = requires(const T& value) {
    { value.description() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasDebugDescription = requires(const T& value) {
    { value.debugDescription() } -> std::convertible_to<std::string>;
};
template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

// "<TypeName>" for values that offer no text form of their own.
std::string genericDescription(const std::type_info& type);
} // namespace detail

// The text of a value before redaction: text unchanged, else its description(), else its
// debugDescription(), else its ordinary text form (stream or fmt), else a generic one.
template <typename T>
std::string describing(const T& value)
{
    if constexpr (detail::TextLike<T>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::same_as<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (detail::HasDescription<T>) {
        return std::string(value.description());
    } else if constexpr (detail::HasDebugDescription<T>) {
        return std::string(value.debugDescription());
    } else if constexpr (std::derived_from<T, std::exception>) {
        return std::string(value.what());
    } else if constexpr (fmt::is_formattable<T>::value && !std::is_pointer_v<T>) {
        return fmt::format("{}", value);
    } else if constexpr (detail::Streamable<T>) {
        std::ostringstream out;
        out << value;
        return std::move(out).str();
    } else {
        return detail::genericDescription(typeid(T));
    }
}

// String(sensitivelyDescribing:): the value's text with sensitive values redacted.
inline std::string sensitivelyDescribing(std::string_view text) { return redactingSensitiveValues(std::string(text)); }
inline std::string sensitivelyDescribing(std::string&& text) { return redactingSensitiveValues(std::move(text)); }
inline std::string sensitivelyDescribing(const char* text) { return redactingSensitiveValues(std::string(text ? text : "")); }
template <typename T>
    requires(!detail::TextLike<T>)
std::string sensitivelyDescribing(const T& value)
{
    return redactingSensitiveValues(describing(value));
}

// ---- JSON ----------------------------------------------------------------------------------

// Data.jsonString: the bytes parsed as JSON (an object or an array at the top) and written
// again pretty-printed with sorted keys; nothing when any step fails.
std::optional<std::string> jsonString(std::string_view data);
std::optional<std::string> jsonString(const std::vector<std::uint8_t>& data);
// Dictionary.jsonString: the value written pretty-printed with sorted keys; nothing when it
// cannot be written (text that is not UTF-8).
std::optional<std::string> jsonString(const nlohmann::json& dictionary);

// ---- Bundles and folders -------------------------------------------------------------------

// "CFBundleName", else the last non-empty dot-separated part of the identifier, else "Unknown".
std::string bundleDisplayName(const Platform::Bundle& bundle);

// Whether `bundle` is the process's main bundle.
bool isMainBundle(const Platform::Bundle& bundle);

// User-domain search-path directory kinds.
enum class SearchPathDirectory { caches, applicationSupport };

// The user folder of `kind` with the main bundle's identifier appended as a folder, unless the
// folder already names it. Throws std::logic_error when the main bundle has no identifier.
std::filesystem::path appDirectory(SearchPathDirectory kind);

// The folder of a log proxy's files: the group container's Library/Caches (else the user's
// caches folder of the application), then "Diagnostics", then the bundle's display name for
// bundles other than the main bundle. Nothing is created here.
std::filesystem::path logsDirectory(const std::string& groupIdentifier, const Platform::Bundle& bundle);

// The direct-distribution build flag: true from the start; entry points set it again.
inline std::atomic<bool> kDIRECT{true};

// ---- Dates ---------------------------------------------------------------------------------

// Formats time points with a date pattern (en_US_POSIX rules) in the process's local time zone.
// Pattern letters: y (yyyy, yy), M (M, MM, MMM, MMMM), d, H, h, a, m, s, S (fraction digits),
// Z (Z to ZZZZ as +hhmm, ZZZZZ as +hh:mm), E (EEE, EEEE); text in single quotes and anything
// that is not a letter is literal. Other letters are rejected with std::invalid_argument.
// Not thread-safe: use one per thread (cachedDateFormatter).
class DateFormatter {
public:
    explicit DateFormatter(std::string dateFormat);

    const std::string& dateFormat() const noexcept { return dateFormat_; }

    std::string string(std::chrono::system_clock::time_point time) const;
    void append(std::string& out, std::chrono::system_clock::time_point time) const;

private:
    enum class Field : std::uint8_t { literal, year, month, day, hour24, hour12, amPm, minute, second, fraction, zone, weekday };
    struct Token {
        Field field;
        int width;
        std::string text; // literal text
    };

    void brokenDown(std::time_t seconds) const;
    void appendToken(std::string& out, const Token& token, const std::tm& tm, long nanos) const;

    std::string dateFormat_;
    std::vector<Token> tokens_;
    // The broken-down local time of the last second formatted.
    mutable std::time_t cachedSecond_ = -1;
    mutable std::tm cachedTm_{};
    // The text of the tokens before the first fraction field, for cachedSecond_.
    std::size_t prefixTokens_ = 0;
    mutable std::string cachedPrefix_;
};

// The calling thread's formatter for `dateFormat`, made on first use and kept for the thread's
// life; the same object for the same pattern on one thread, never shared between threads.
DateFormatter& cachedDateFormatter(const std::string& dateFormat);

// The date pattern with every ASCII letter replaced by a digit class: the regular expression
// that recognises dates of this pattern in file names ("yyyy-MM-dd" -> "\d\d\d\d-\d\d-\d\d").
std::string digitPatternForDateFormat(std::string_view dateFormat);

// The wall time on `clock`: the system's wall time for the system clock; for other clocks
// (tests) a wall time that moves exactly as the clock does.
std::chrono::system_clock::time_point wallClockNow(const Platform::Clock& clock);
inline std::chrono::system_clock::time_point wallClockNow() { return wallClockNow(*Platform::Clock::current()); }

} // namespace OVLog
