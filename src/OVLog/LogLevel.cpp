/*
 * Gives level masks their texts, passes the default file and console levels through to the shared
 * logger registry, and holds the three ready-made sets of line fields. The levels are not stored
 * here: getters and setters both go to the registry, and the setters add a notice on standard
 * output when the value really changes.
 */
#include "OVLog/LogLevel.hpp"

#include "OVLog/OVLoggerRegistry.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace OVLog {

std::string description(LogLevel level)
{
    // Only exact masks have a name; a combination such as error | info is 5 and gives "Unknown
    // level 5".
    switch (level) {
    case LogLevel::off:
        return "Off";
    case LogLevel::error:
        return "Error";
    case LogLevel::warning:
        return "Warning";
    case LogLevel::info:
        return "Info";
    case LogLevel::debug:
        return "Debug";
    case LogLevel::verbose:
        return "Verbose";
    case LogLevel::all:
        return "All";
    }
    return fmt::format("Unknown level {}", rawValue(level));
}

LogLevel defaultFileLogLevel() noexcept { return detail::LoggerRegistry::shared().defaultFileLevel(); }
LogLevel defaultConsoleLogLevel() noexcept { return detail::LoggerRegistry::shared().defaultConsoleLevel(); }

void setDefaultFileLogLevel(LogLevel level)
{
    const LogLevel old = detail::LoggerRegistry::shared().setDefaultFileLevel(level);
    // The registry's setter returns the level it replaced, so setting the same level again prints
    // nothing.
    if (old != level) {
        std::fputs(fmt::format("Default file log level was changed from \"{}\" to \"{}\"\n", description(old), description(level)).c_str(),
                   stdout);
        // Pushes the notice out at once, even where stdout is buffered.
        std::fflush(stdout);
    }
}

void setDefaultConsoleLogLevel(LogLevel level)
{
    const LogLevel old = detail::LoggerRegistry::shared().setDefaultConsoleLevel(level);
    if (old != level) {
        std::fputs(
            fmt::format("Default console log level was changed from \"{}\" to \"{}\"\n", description(old), description(level)).c_str(),
            stdout);
        std::fflush(stdout);
    }
}

const OVLoggingOptions& OVLoggingOptions::file()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const OVLoggingOptions options{OptionsEnum::date, OptionsEnum::bundle, OptionsEnum::level, OptionsEnum::threadName};
    return options;
}

const OVLoggingOptions& OVLoggingOptions::console()
{
    static const OVLoggingOptions options{OptionsEnum::bundle, OptionsEnum::level, OptionsEnum::threadName};
    return options;
}

const OVLoggingOptions& OVLoggingOptions::diagnostics()
{
    static const OVLoggingOptions options{OptionsEnum::date, OptionsEnum::fileName, OptionsEnum::lineNumber};
    return options;
}

} // namespace OVLog
