#pragma once
// Severity flags, level masks and the option set that picks the fields of a formatted line.
// Shared by the per-bundle loggers and the diagnostic channels.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace OVLog {

// The severity of one line; the logger's methods set exactly one bit.
enum class LogFlag : std::uint64_t {
    error = 1,
    warning = 2,
    info = 4,
    debug = 8,
    verbose = 16,
};

// A mask of flags. Any 64-bit value is representable; the named ones have texts.
enum class LogLevel : std::uint64_t {
    off = 0,
    error = 1,
    warning = 3,
    info = 7,
    debug = 15,
    verbose = 31,
    all = ~std::uint64_t{0},
};

constexpr std::uint64_t rawValue(LogFlag flag) noexcept { return static_cast<std::uint64_t>(flag); }
constexpr std::uint64_t rawValue(LogLevel level) noexcept { return static_cast<std::uint64_t>(level); }

constexpr LogFlag operator|(LogFlag a, LogFlag b) noexcept { return LogFlag(rawValue(a) | rawValue(b)); }
constexpr LogLevel operator|(LogLevel a, LogLevel b) noexcept { return LogLevel(rawValue(a) | rawValue(b)); }

// A level admits a line when they share a bit.
constexpr bool admits(LogLevel level, LogFlag flag) noexcept { return (rawValue(level) & rawValue(flag)) != 0; }

// The level recorded in a line, from the lowest severity bit of its flag; no such bit: all.
constexpr LogLevel levelForFlag(LogFlag flag) noexcept
{
    const auto raw = rawValue(flag);
    if (raw & 1U) {
        return LogLevel::error;
    }
    if (raw & 2U) {
        return LogLevel::warning;
    }
    if (raw & 4U) {
        return LogLevel::info;
    }
    if (raw & 8U) {
        return LogLevel::debug;
    }
    if (raw & 16U) {
        return LogLevel::verbose;
    }
    return LogLevel::all;
}

// "Off", "Error", "Warning", "Info", "Debug", "Verbose", "All"; any other value
// "Unknown level <decimal value>".
std::string description(LogLevel level);

// The levels of every logger without a configuration of its own. Both start at off; a change
// prints one line to standard output naming the old and the new level.
LogLevel defaultFileLogLevel() noexcept;
LogLevel defaultConsoleLogLevel() noexcept;
void setDefaultFileLogLevel(LogLevel level);
void setDefaultConsoleLogLevel(LogLevel level);

// Which fields a formatted line carries.
class OVLoggingOptions {
public:
    using RawValue = std::uint8_t;

    enum class OptionsEnum : RawValue {
        date = 1,
        bundle = 2,
        level = 4,
        threadName = 8,
        fileName = 16,
        lineNumber = 32,
        functionName = 64,
    };

    constexpr OVLoggingOptions() noexcept = default;
    constexpr explicit OVLoggingOptions(RawValue raw) noexcept : raw_(raw) {}
    constexpr OVLoggingOptions(std::initializer_list<OptionsEnum> cases) noexcept
    {
        for (auto option : cases) {
            raw_ = RawValue(raw_ | RawValue(option));
        }
    }

    // Only the seven single bits are cases.
    static constexpr bool isCase(RawValue raw) noexcept
    {
        return raw != 0 && (raw & (raw - 1)) == 0 && raw <= RawValue(OptionsEnum::functionName);
    }

    constexpr RawValue rawValue() const noexcept { return raw_; }
    constexpr bool isEmpty() const noexcept { return raw_ == 0; }
    constexpr bool contains(OptionsEnum option) const noexcept { return (raw_ & RawValue(option)) == RawValue(option); }
    constexpr bool contains(OVLoggingOptions other) const noexcept { return isSuperset(other); }

    constexpr OVLoggingOptions unionWith(OVLoggingOptions o) const noexcept { return OVLoggingOptions(RawValue(raw_ | o.raw_)); }
    constexpr OVLoggingOptions intersection(OVLoggingOptions o) const noexcept { return OVLoggingOptions(RawValue(raw_ & o.raw_)); }
    constexpr OVLoggingOptions symmetricDifference(OVLoggingOptions o) const noexcept
    {
        return OVLoggingOptions(RawValue(raw_ ^ o.raw_));
    }
    constexpr OVLoggingOptions subtracting(OVLoggingOptions o) const noexcept { return OVLoggingOptions(RawValue(raw_ & ~o.raw_)); }

    constexpr bool isSubset(OVLoggingOptions o) const noexcept { return (raw_ & o.raw_) == raw_; }
    constexpr bool isSuperset(OVLoggingOptions o) const noexcept { return (raw_ & o.raw_) == o.raw_; }
    constexpr bool isDisjoint(OVLoggingOptions o) const noexcept { return (raw_ & o.raw_) == 0; }

    // True when the option was not yet in the set.
    constexpr bool insert(OptionsEnum option) noexcept
    {
        const bool had = contains(option);
        raw_ = RawValue(raw_ | RawValue(option));
        return !had;
    }
    // True when the option was in the set.
    constexpr bool remove(OptionsEnum option) noexcept
    {
        const bool had = contains(option);
        raw_ = RawValue(raw_ & ~RawValue(option));
        return had;
    }
    constexpr void formUnion(OVLoggingOptions o) noexcept { raw_ = RawValue(raw_ | o.raw_); }
    constexpr void formIntersection(OVLoggingOptions o) noexcept { raw_ = RawValue(raw_ & o.raw_); }
    constexpr void formSymmetricDifference(OVLoggingOptions o) noexcept { raw_ = RawValue(raw_ ^ o.raw_); }
    constexpr void subtract(OVLoggingOptions o) noexcept { raw_ = RawValue(raw_ & ~o.raw_); }

    friend constexpr bool operator==(OVLoggingOptions, OVLoggingOptions) noexcept = default;

    // date, bundle, level, threadName (15): the file side of a log proxy.
    static const OVLoggingOptions& file();
    // bundle, level, threadName (14): the unified-log side of a log proxy.
    static const OVLoggingOptions& console();
    // date, fileName, lineNumber (49): the diagnostic channels.
    static const OVLoggingOptions& diagnostics();

private:
    RawValue raw_ = 0;
};

} // namespace OVLog
