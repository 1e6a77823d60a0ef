/*
 * Turns lifecycle events into fixed names and prints log lines to standard error.
 */
#include "Support/Reactive/EventLogging.hpp"

#include <cstdio>

namespace Support::Reactive {

std::string_view text(LoggingEvent event) noexcept
{
    switch (event) {
    case LoggingEvent::starting: return "starting";
    case LoggingEvent::started: return "started";
    case LoggingEvent::value: return "value";
    case LoggingEvent::completed: return "completed";
    case LoggingEvent::failed: return "failed";
    case LoggingEvent::terminated: return "terminated";
    case LoggingEvent::disposed: return "disposed";
    // Leaves the switch for the final return, which also covers a value outside the enumeration.
    case LoggingEvent::interrupted: break;
    }
    return "interrupted";
}

void defaultEventLog(const std::string& identifier, const std::string& event, const std::string& fileName,
                     const std::string& functionName, int line)
{
    (void)functionName;
    // The function name is left out: "net", "value", "a.cpp" and 7 print as "[net] value a.cpp:7".
    std::fprintf(stderr, "[%s] %s %s:%d\n", identifier.c_str(), event.c_str(), fileName.c_str(), line);
}

} // namespace Support::Reactive
