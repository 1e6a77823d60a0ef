#pragma once
// What an OVLogger writes through. One proxy serves every logger of a process.

#include "OVLog/LogLevel.hpp"
#include "OVLog/LoggingHelpers.hpp"

#include <any>
#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace OVLog {

class OVLogger;

// A line's message, evaluated only after the level check: a callable that yields any value, or
// a value given directly. Refers to the caller's object; valid for the duration of the call.
class DeferredMessage {
public:
    template <typename M>
        requires(!std::same_as<std::remove_cvref_t<M>, DeferredMessage>)
    explicit DeferredMessage(M& message) noexcept
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(message)))), evaluate_(&evaluate<M>)
    {
    }

    // The value's text, not yet redacted.
    std::string operator()() const { return evaluate_(object_); }

private:
    template <typename M>
    static std::string evaluate(void* object)
    {
        auto& message = *static_cast<M*>(object);
        if constexpr (std::is_invocable_v<M&>) {
            if constexpr (std::is_same_v<std::invoke_result_t<M&>, std::string>) {
                return message();
            } else {
                return describing(message());
            }
        } else {
            return describing(message);
        }
    }

    void* object_;
    std::string (*evaluate_)(void*);
};

class OVDDLogProxyProtocol {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~OVDDLogProxyProtocol() = default;

    // The file side's current file, opened (continued or started) by asking.
    virtual std::optional<std::string> currentLogFilePath() = 0;
    virtual std::vector<std::string> sortedLogFilePaths() = 0;
    // `file` and `function` are static text (literals or the call site's position).
    virtual void log(const DeferredMessage& message, LogFlag flag, long context, const char* file, const char* function, long line,
                     std::any tag, std::optional<TimePoint> timestamp, const OVLogger& logger, bool async) = 0;
    virtual void flush() = 0;
};

} // namespace OVLog
