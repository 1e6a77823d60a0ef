/*
 * Holds the level settings of all loggers behind one mutex and copies the levels in force into
 * each logger's atomics, where they are read without the lock. A logger is attached first, may
 * then get an entry through set(), and is detached before its levels are destroyed. Loggers
 * without an entry are rewritten when a default changes; those with one keep their own pair.
 */
#include "OVLog/OVLoggerRegistry.hpp"

namespace OVLog::detail {

LoggerRegistry& LoggerRegistry::shared()
{
    static auto* registry = new LoggerRegistry();
    return *registry;
}

// The caller holds mutex_. The two masks are joined so that one test tells whether either side
// wants a line: file 0b0011 and console 0b0111 give 0b0111. The three stores are separate, so
// readers needing a matched pair should use configuration().
void LoggerRegistry::publish(LoggerLevels& levels, OVLoggerConfiguration configuration)
{
    const auto file = rawValue(configuration.fileLogLevel);
    const auto console = rawValue(configuration.consoleLogLevel);
    levels.file.store(file, std::memory_order_relaxed);
    levels.console.store(console, std::memory_order_relaxed);
    levels.admit.store(file | console, std::memory_order_release);
}

void LoggerRegistry::republishDefaults()
{
    const OVLoggerConfiguration defaults{defaultFileLevel(), defaultConsoleLevel()};
    for (auto* levels : live_) {
        if (!entries_.contains(levels)) {
            publish(*levels, defaults);
        }
    }
}

LogLevel LoggerRegistry::setDefaultFileLevel(LogLevel level)
{
    // The lock makes the exchange and the republishing one step, so no logger can attach or gain
    // an entry in between.
    std::lock_guard lock(mutex_);
    const auto old = LogLevel(defaultFile_.exchange(rawValue(level), std::memory_order_acq_rel));
    if (old != level) {
        republishDefaults();
    }
    return old;
}

LogLevel LoggerRegistry::setDefaultConsoleLevel(LogLevel level)
{
    std::lock_guard lock(mutex_);
    const auto old = LogLevel(defaultConsole_.exchange(rawValue(level), std::memory_order_acq_rel));
    if (old != level) {
        republishDefaults();
    }
    return old;
}

void LoggerRegistry::attach(LoggerLevels& levels)
{
    std::lock_guard lock(mutex_);
    live_.insert(&levels);
    publish(levels, {defaultFileLevel(), defaultConsoleLevel()});
}

void LoggerRegistry::detach(LoggerLevels& levels)
{
    std::lock_guard lock(mutex_);
    live_.erase(&levels);
    // A leftover entry would be taken over by a later logger whose levels happen to lie at the
    // same address.
    entries_.erase(&levels);
}

std::optional<OVLoggerConfiguration> LoggerRegistry::entry(const LoggerLevels& levels) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(&levels);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second;
}

OVLoggerConfiguration LoggerRegistry::configuration(const LoggerLevels& levels) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(&levels);
    if (it == entries_.end()) {
        return {defaultFileLevel(), defaultConsoleLevel()};
    }
    return it->second;
}

OVLoggerConfiguration LoggerRegistry::set(LoggerLevels& levels, OVLoggerConfiguration configuration)
{
    std::lock_guard lock(mutex_);
    OVLoggerConfiguration old{defaultFileLevel(), defaultConsoleLevel()};
    auto it = entries_.find(&levels);
    if (it != entries_.end()) {
        old = it->second;
        it->second = configuration;
    } else {
        // An entry is stored even if it equals the defaults, and from then on default changes pass
        // this logger by until it is detached.
        entries_.emplace(&levels, configuration);
    }
    publish(levels, configuration);
    return old;
}

std::size_t LoggerRegistry::entryCount() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace OVLog::detail
