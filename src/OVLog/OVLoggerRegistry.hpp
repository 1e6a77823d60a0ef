#pragma once
// The process-wide level registry: each logger's own configuration, else the two defaults.
// Every logger keeps a mirror of the levels in force so that a line below its levels costs one
// atomic load; the registry updates the mirrors under its lock whenever an entry or a default
// changes. A logger leaves the registry, entry included, when it is destroyed.

#include "OVLog/OVLoggerConfiguration.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace OVLog::detail {

// Levels in force for one logger; written only by the registry.
struct LoggerLevels {
    std::atomic<std::uint64_t> admit{0}; // file | console
    std::atomic<std::uint64_t> file{0};
    std::atomic<std::uint64_t> console{0};

    bool admits(std::uint64_t flag) const noexcept { return (admit.load(std::memory_order_relaxed) & flag) != 0; }
    OVLoggerConfiguration current() const noexcept
    {
        return {LogLevel(file.load(std::memory_order_relaxed)), LogLevel(console.load(std::memory_order_relaxed))};
    }
};

class LoggerRegistry {
public:
    // Lives for the process (never destroyed, so loggers may outlive static destruction).
    static LoggerRegistry& shared();

    LogLevel defaultFileLevel() const noexcept { return LogLevel(defaultFile_.load(std::memory_order_acquire)); }
    LogLevel defaultConsoleLevel() const noexcept { return LogLevel(defaultConsole_.load(std::memory_order_acquire)); }
    // Each returns the level it replaced.
    LogLevel setDefaultFileLevel(LogLevel level);
    LogLevel setDefaultConsoleLevel(LogLevel level);

    void attach(LoggerLevels& levels);
    void detach(LoggerLevels& levels);

    std::optional<OVLoggerConfiguration> entry(const LoggerLevels& levels) const;
    // The pair in force: the entry, else the defaults.
    OVLoggerConfiguration configuration(const LoggerLevels& levels) const;
    // Stores the entry; returns the pair that was in force before.
    OVLoggerConfiguration set(LoggerLevels& levels, OVLoggerConfiguration configuration);

    std::size_t entryCount() const;

private:
    LoggerRegistry() = default;
    void publish(LoggerLevels& levels, OVLoggerConfiguration configuration);
    void republishDefaults();

    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> defaultFile_{0};
    std::atomic<std::uint64_t> defaultConsole_{0};
    std::unordered_map<const LoggerLevels*, OVLoggerConfiguration> entries_;
    std::unordered_set<LoggerLevels*> live_;
};

} // namespace OVLog::detail
