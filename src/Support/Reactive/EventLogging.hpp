#pragma once
// The lifecycle events that logEvents() can report, and the logger function it calls.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace Support::Reactive {

enum class LoggingEvent : std::uint8_t { starting, started, value, completed, failed, terminated, disposed, interrupted };

// The event text handed to the logger: exactly the event's name ("value", "failed", ...);
// payloads are not part of it.
std::string_view text(LoggingEvent event) noexcept;

class LoggingEvents {
public:
    constexpr LoggingEvents() = default;
    constexpr LoggingEvents(std::initializer_list<LoggingEvent> events)
    {
        for (auto e : events) {
            bits_ |= bit(e);
        }
    }
    static constexpr LoggingEvents all()
    {
        LoggingEvents set;
        set.bits_ = 0xFF;
        return set;
    }
    constexpr bool contains(LoggingEvent e) const noexcept { return (bits_ & bit(e)) != 0; }

private:
    static constexpr std::uint8_t bit(LoggingEvent e) noexcept
    {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(e));
    }
    std::uint8_t bits_ = 0;
};

// (identifier, event text, file name, function name, line)
using EventLogger = std::function<void(const std::string&, const std::string&, const std::string&,
                                       const std::string&, int)>;

// Writes "[identifier] event fileName:line" to standard error.
void defaultEventLog(const std::string& identifier, const std::string& event, const std::string& fileName,
                     const std::string& functionName, int line);

} // namespace Support::Reactive
