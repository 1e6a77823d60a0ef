#include "OVLog/DiagChannel.hpp"

#include <stdexcept>

namespace OVLog {

DiagChannel::DiagChannel(const std::string& label, std::shared_ptr<DiagFileLogger> fileLogger)
    : queue_(label), fileLogger_(std::move(fileLogger))
{
}

void DiagChannel::async(std::function<void()> job) const
{
    queue_.async(std::move(job));
}

void DiagChannel::log(DiagnosticsLogMessage message) const
{
    queue_.async([logger = fileLogger_, message = std::move(message)] { logger->logMessage(message); });
}

void DiagChannel::flush() const
{
    try {
        queue_.sync([this] { fileLogger_->flush(); });
    } catch (const std::logic_error&) {
        // Called from one of this channel's own jobs: everything before it has run already.
    }
}

} // namespace OVLog
