#pragma once
// The per-bundle logger. It does no writing itself: each severity method hands its line to the
// proxy, which checks the logger's levels, redacts, filters and writes. The levels live in the
// process-wide registry (an entry of the logger's own, else the two default levels); a line
// below them costs one atomic load and never evaluates its message.

#include "OVLog/OVDDLogProxyProtocol.hpp"
#include "OVLog/OVLoggerConfiguration.hpp"
#include "OVLog/OVLoggerRegistry.hpp"

#include "Platform/Bundle/Bundle.hpp"

#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
// The position builtins give the caller's site like std::source_location, also under clang 14.
#include <string>
#include <string_view>

namespace OVLog {

class OVLogger : public std::enable_shared_from_this<OVLogger> {
public:
    using TimePoint = OVDDLogProxyProtocol::TimePoint;
    using UUID = std::array<std::uint8_t, 16>;

    // Loggers created with the two default levels get no registry entry and follow the
    // defaults. The creation banner is logged (info) before this returns.
    static std::shared_ptr<OVLogger> make(std::shared_ptr<const Platform::Bundle> bundle, std::shared_ptr<OVDDLogProxyProtocol> proxy,
                                          LogLevel fileLogLevel, LogLevel consoleLogLevel);
    // With the current default levels.
    static std::shared_ptr<OVLogger> make(std::shared_ptr<const Platform::Bundle> bundle, std::shared_ptr<OVDDLogProxyProtocol> proxy);

    // Leaves the registry, entry included.
    ~OVLogger();
    OVLogger(const OVLogger&) = delete;
    OVLogger& operator=(const OVLogger&) = delete;

    const std::shared_ptr<const Platform::Bundle>& bundle() const noexcept { return bundle_; }
    const std::shared_ptr<OVDDLogProxyProtocol>& proxy() const noexcept { return proxy_; }
    const UUID& uuid() const noexcept { return uuid_; }

    // The registry entry, else the defaults.
    OVLoggerConfiguration configuration() const;
    // Stores the entry; a change prints one line per changed level to standard output.
    void setConfiguration(OVLoggerConfiguration configuration);
    void setFileLogLevel(LogLevel level);
    void setConsoleLogLevel(LogLevel level);

    // The levels in force without taking the registry's lock (what the proxy gates on).
    OVLoggerConfiguration levelsInForce() const noexcept { return levels_.current(); }
    bool admits(LogFlag flag) const noexcept { return levels_.admits(rawValue(flag)); }

    // The bundle's display name.
    const std::string& description() const noexcept { return description_; }
    // Whether the bundle was the process's main bundle when the logger was made.
    bool isMainBundleLogger() const noexcept { return isMainBundle_; }
    std::size_t hash() const noexcept;
    friend bool operator==(const OVLogger& a, const OVLogger& b);

    // Severity methods. `message` is a callable yielding any value (or a value); `file` and
    // `function` are static text (the call site's by default); `line` below 0 is taken as 0;
    // `async` false writes (and, for errors, flushes) before returning.
    template <typename M>
    void verbose(M&& message, long context = 0, const char* file = __builtin_FILE(),
                 const char* function = __builtin_FUNCTION(),
                 long line = static_cast<long>(__builtin_LINE()), std::any tag = {},
                 std::optional<TimePoint> timestamp = std::nullopt, bool async = true) const
    {
        if (levels_.admits(rawValue(LogFlag::verbose))) {
            send(DeferredMessage(message), LogFlag::verbose, context, file, function, line, std::move(tag), timestamp, async);
        }
    }
    template <typename M>
    void debug(M&& message, long context = 0, const char* file = __builtin_FILE(),
               const char* function = __builtin_FUNCTION(),
               long line = static_cast<long>(__builtin_LINE()), std::any tag = {},
               std::optional<TimePoint> timestamp = std::nullopt, bool async = true) const
    {
        if (levels_.admits(rawValue(LogFlag::debug))) {
            send(DeferredMessage(message), LogFlag::debug, context, file, function, line, std::move(tag), timestamp, async);
        }
    }
    template <typename M>
    void info(M&& message, long context = 0, const char* file = __builtin_FILE(),
              const char* function = __builtin_FUNCTION(),
              long line = static_cast<long>(__builtin_LINE()), std::any tag = {},
              std::optional<TimePoint> timestamp = std::nullopt, bool async = true) const
    {
        if (levels_.admits(rawValue(LogFlag::info))) {
            send(DeferredMessage(message), LogFlag::info, context, file, function, line, std::move(tag), timestamp, async);
        }
    }
    template <typename M>
    void warning(M&& message, long context = 0, const char* file = __builtin_FILE(),
                 const char* function = __builtin_FUNCTION(),
                 long line = static_cast<long>(__builtin_LINE()), std::any tag = {},
                 std::optional<TimePoint> timestamp = std::nullopt, bool async = true) const
    {
        if (levels_.admits(rawValue(LogFlag::warning))) {
            send(DeferredMessage(message), LogFlag::warning, context, file, function, line, std::move(tag), timestamp, async);
        }
    }
    // Error lines are written and flushed before the call returns unless `async` is true.
    template <typename M>
    void error(M&& message, long context = 0, const char* file = __builtin_FILE(),
               const char* function = __builtin_FUNCTION(),
               long line = static_cast<long>(__builtin_LINE()), std::any tag = {},
               std::optional<TimePoint> timestamp = std::nullopt, bool async = false) const
    {
        if (levels_.admits(rawValue(LogFlag::error))) {
            send(DeferredMessage(message), LogFlag::error, context, file, function, line, std::move(tag), timestamp, async);
        }
    }

    void flush() const;

private:
    OVLogger(std::shared_ptr<const Platform::Bundle> bundle, std::shared_ptr<OVDDLogProxyProtocol> proxy);

    void send(const DeferredMessage& message, LogFlag flag, long context, const char* file, const char* function, long line,
              std::any tag, std::optional<TimePoint> timestamp, bool async) const;
    void writeBanner() const;

    std::shared_ptr<const Platform::Bundle> bundle_;
    std::shared_ptr<OVDDLogProxyProtocol> proxy_;
    UUID uuid_{};
    std::string description_;
    bool isMainBundle_ = false;
    mutable detail::LoggerLevels levels_;
};

} // namespace OVLog

template <>
struct std::hash<OVLog::OVLogger> {
    std::size_t operator()(const OVLog::OVLogger& logger) const noexcept { return logger.hash(); }
};
