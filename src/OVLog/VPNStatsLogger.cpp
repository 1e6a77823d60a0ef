/*
 * Queues statistics texts as jobs on a diagnostic channel; each job asks the gate closure before
 * it writes its line. The gate, its mutex and the clock sit in a State that the logger owns and
 * its jobs hold weakly. Without a group container, or when its logs folder cannot be formed, there
 * is no channel, and logging, listing, removing and flushing do nothing.
 */
#include "OVLog/VPNStatsLogger.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/VPNStatsLogFormatter.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace OVLog {

namespace fs = std::filesystem;

struct VPNStatsLogger::State {
    bool fileWritingAllowed() const
    {
        // The closure is copied under the lock and called after the unlock, so a gate that itself
        // sets a new closure does not deadlock on this non-recursive mutex.
        FileWritingAllowedClosure gate;
        {
            std::lock_guard lock(mutex);
            gate = closure;
        }
        return !gate || gate();
    }

    std::shared_ptr<Platform::Clock> clock;
    mutable std::mutex mutex;
    FileWritingAllowedClosure closure;
};

std::shared_ptr<DiagChannel> makeVPNStatsLog(const std::optional<fs::path>& groupContainer,
                                             std::shared_ptr<Platform::Clock> clock)
{
    if (!groupContainer) {
        return nullptr;
    }
    const auto folder = containerLogsFolder(*groupContainer);
    if (!folder) {
        return nullptr;
    }
    return makeChannelLog(DiagnosticsLogFileKind::vpnStats, *folder, std::move(clock),
                          std::make_shared<VPNStatsLogFormatter>());
}

VPNStatsLogger::VPNStatsLogger() : VPNStatsLogger(groupContainerURL(), Platform::Clock::current()) {}

VPNStatsLogger::VPNStatsLogger(std::optional<fs::path> groupContainer, std::shared_ptr<Platform::Clock> clock)
    : state_(std::make_shared<State>())
{
    // log() dereferences the clock without a check, so a null argument is replaced here.
    state_->clock = clock ? std::move(clock) : Platform::Clock::current();
    channel_ = makeVPNStatsLog(groupContainer, state_->clock);
}

namespace {
std::mutex& sharedStatsLoggerMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<VPNStatsLogger>& sharedStatsLogger()
{
    static std::shared_ptr<VPNStatsLogger> instance;
    return instance;
}
} // namespace

std::shared_ptr<VPNStatsLogger> VPNStatsLogger::shared()
{
    std::lock_guard lock(sharedStatsLoggerMutex());
    auto& instance = sharedStatsLogger();
    if (!instance) {
        instance = std::make_shared<VPNStatsLogger>();
    }
    return instance;
}

void VPNStatsLogger::setShared(std::shared_ptr<VPNStatsLogger> instance)
{
    // Declared before the lock and so destroyed after the unlock: if this was the last reference,
    // the old logger's destructor runs without the mutex held.
    std::shared_ptr<VPNStatsLogger> previous;
    std::lock_guard lock(sharedStatsLoggerMutex());
    previous = std::exchange(sharedStatsLogger(), std::move(instance));
}

VPNStatsLogger::FileWritingAllowedClosure VPNStatsLogger::isFileWritingAllowedClosure() const
{
    std::lock_guard lock(state_->mutex);
    return state_->closure;
}

void VPNStatsLogger::setIsFileWritingAllowedClosure(FileWritingAllowedClosure closure)
{
    // As in setShared(), the old closure and what it captured are destroyed after the unlock.
    FileWritingAllowedClosure previous;
    std::lock_guard lock(state_->mutex);
    previous = std::exchange(state_->closure, std::move(closure));
}

bool VPNStatsLogger::isFileWritingAllowed() const
{
    return state_->fileWritingAllowed();
}

std::optional<fs::path> VPNStatsLogger::logsDirectory() const
{
    if (!channel_) {
        return std::nullopt;
    }
    return fs::path(channel_->logFileManager().logsDirectory()).parent_path();
}

std::vector<fs::path> VPNStatsLogger::logFilePaths() const
{
    if (!channel_) {
        return {};
    }
    auto paths = channel_->logFileManager().sortedLogFilePaths();
    // The manager lists newest first.
    std::reverse(paths.begin(), paths.end());
    return {paths.begin(), paths.end()};
}

void VPNStatsLogger::log(std::string message, DiagSource source)
{
    // Read on the caller's thread, so the message carries the time of the call and not that of the
    // job.
    const auto timestamp = wallClockNow(*state_->clock);
    if (!channel_) {
        return;
    }
    // A job that runs after the state is gone writes nothing; a strong reference would keep the
    // state alive for as long as the job is queued.
    std::weak_ptr<State> weak = state_;
    channel_->async([weak, logger = channel_->fileLogger(), message = std::move(message), source = std::move(source),
                     timestamp] {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        DiagnosticsLogMessage line(sensitivelyDescribing(std::string_view(message)), LogLevel::info, LogFlag::info,
                                   source.file, source.function, source.line, timestamp);
        // Asked when the job runs, so a closure set after log() still decides about lines that are
        // waiting.
        if (!state->fileWritingAllowed()) {
            return;
        }
        logger->logMessage(line);
    });
}

void VPNStatsLogger::removeAllLogFiles()
{
    if (!channel_) {
        return;
    }
    // Runs on the caller's thread and not as a job; call flushLogFiles() first if queued lines
    // should go with the files.
    for (const auto& path : channel_->logFileManager().sortedLogFilePaths()) {
        ::unlink(path.c_str());
    }
}

void VPNStatsLogger::flushLogFiles()
{
    if (channel_) {
        channel_->flush();
    }
}

} // namespace OVLog
