#include "OVLog/Logger.hpp"

namespace OVLog {

void Logger::setLogFormatter(std::shared_ptr<LogFormatter> formatter)
{
    std::lock_guard lock(formatterMutex_);
    current_.store(formatter.get(), std::memory_order_release);
    if (formatter) {
        formatters_.push_back(std::move(formatter));
    }
}

std::shared_ptr<LogFormatter> Logger::logFormatter() const
{
    std::lock_guard lock(formatterMutex_);
    auto* current = current_.load(std::memory_order_relaxed);
    return current ? formatters_.back() : nullptr;
}

std::optional<std::string> Logger::formatted(const LogMessage& message) const
{
    auto* formatter = current_.load(std::memory_order_acquire);
    if (formatter == nullptr) {
        return std::string(message.message());
    }
    return formatter->formatLogMessage(message);
}

} // namespace OVLog
