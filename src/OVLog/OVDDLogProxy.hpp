#pragma once
// The log proxy of a process: for each line it checks the logger's levels, evaluates and
// redacts the message, asks the optional filter, and hands the message to the file side, the
// unified-log side or both. Each side has its own dispatcher: lines keep their order, error lines
// (async false) are in the file and flushed before log() returns, all others are queued.

#include "OVLog/FileLogger.hpp"
#include "OVLog/LogDispatcher.hpp"
#include "OVLog/OVDDLogProxyProtocol.hpp"
#include "OVLog/OVDDLoggerFactory.hpp"
#include "OVLog/OVLogFilterProtocol.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace OVLog {

class OVDDLogProxy final : public OVDDLogProxyProtocol {
public:
    // A new proxy for the group's diagnostics folder (OVLogFileManager) and the bundle, with the
    // standard factory. Nothing is cached: every call builds a new proxy.
    static std::shared_ptr<OVDDLogProxy> shared(const std::string& groupIdentifier, std::shared_ptr<const Platform::Bundle> bundle,
                                                std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());

    OVDDLogProxy(OVDDLoggerFactoryProtocol& factory, std::shared_ptr<LogFileManagerDefault> logFileManager,
                 std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());
    // Writes out what is queued.
    ~OVDDLogProxy() override;

    std::shared_ptr<OVLogFilterProtocol> logFilter() const;
    void setLogFilter(std::shared_ptr<OVLogFilterProtocol> filter);

    std::optional<std::string> currentLogFilePath() override;
    std::vector<std::string> sortedLogFilePaths() override;
    void log(const DeferredMessage& message, LogFlag flag, long context, const char* file, const char* function, long line, std::any tag,
             std::optional<TimePoint> timestamp, const OVLogger& logger, bool async) override;
    void flush() override;

    LogDispatcher& fileDispatcher() noexcept { return *fileDispatcher_; }
    LogDispatcher& consoleDispatcher() noexcept { return *consoleDispatcher_; }
    std::shared_ptr<FileLogger> fileLogger() const { return fileLogger_.lock(); }

private:
    std::shared_ptr<Platform::Clock> clock_;
    mutable std::mutex filterMutex_;
    std::shared_ptr<OVLogFilterProtocol> logFilter_;
    // Lets lines skip the lock while no filter is set (the usual case).
    std::atomic<bool> hasFilter_{false};
    bool systemClock_ = false;
    std::unique_ptr<LogDispatcher> fileDispatcher_;
    std::unique_ptr<LogDispatcher> consoleDispatcher_;
    std::weak_ptr<FileLogger> fileLogger_;
    std::shared_ptr<LogFileManagerDefault> logFileManager_;
};

} // namespace OVLog
