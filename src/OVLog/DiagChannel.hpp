#pragma once
// One diagnostic channel: a serial queue and the file logger it feeds. Everything a channel
// does with a line (composing, gating, writing) runs as one job on its queue, so lines reach
// the file in the order of the calls that made them.

#include "OVLog/DiagFileLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <string>

namespace OVLog {

class DiagChannel {
public:
    DiagChannel(const std::string& label, std::shared_ptr<DiagFileLogger> fileLogger);

    const std::shared_ptr<DiagFileLogger>& fileLogger() const noexcept { return fileLogger_; }
    const DiangosticsLogFileManager& logFileManager() const noexcept { return *fileLogger_->logFileManager(); }

    // Runs `job` on the channel's queue after every job queued before it.
    void async(std::function<void()> job) const;
    // Queues the message for the file.
    void log(DiagnosticsLogMessage message) const;
    // Returns once every job queued before the call has run. Does nothing on the channel's own queue.
    void flush() const;

private:
    Platform::DispatchQueue queue_;
    std::shared_ptr<DiagFileLogger> fileLogger_;
};

} // namespace OVLog
