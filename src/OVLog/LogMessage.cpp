#include "OVLog/LogMessage.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OVLog {

namespace {
const std::string& currentThreadID()
{
    thread_local const std::string id = fmt::format("{}", static_cast<long>(::syscall(SYS_gettid)));
    return id;
}
} // namespace

std::string currentThreadName()
{
    char name[32] = {};
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) {
        return {};
    }
    return std::string(name);
}

namespace {
// Asking the kernel on every line costs a system call; a thread's name is read again once a
// second at most, so a rename shows in lines within about a second.
const std::string& cachedThreadName()
{
    thread_local std::string name;
    thread_local long readAt = 0;
    thread_local bool read = false;
    // The coarse clock is enough for this and much cheaper to read.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (!read || now.tv_sec - readAt >= 1) {
        name = currentThreadName();
        readAt = now.tv_sec;
        read = true;
    }
    return name;
}
} // namespace

const std::string& mainThreadName()
{
    static const std::string name = [] {
        std::ifstream comm(fmt::format("/proc/self/task/{}/comm", static_cast<long>(::getpid())));
        std::string text;
        std::getline(comm, text);
        return text;
    }();
    return name;
}

LogMessage::LogMessage(std::string_view message, LogLevel level, LogFlag flag, long context, const char* file, const char* function,
                       long line, std::any tag, TimePoint timestamp)
    : level_(level),
      flag_(flag),
      context_(context),
      file_(file ? file : ""),
      function_(function ? function : ""),
      line_(line < 0 ? 0 : line),
      tag_(std::move(tag)),
      timestamp_(timestamp)
{
    const auto& threadName = cachedThreadName();
    const auto& threadID = currentThreadID();
    const auto frameLabel = Platform::DispatchQueue::currentLabel();
    texts_.reserve(message.size() + threadName.size() + threadID.size() + (frameLabel ? frameLabel->size() : 0));
    texts_.append(message);
    messageEnd_ = static_cast<std::uint32_t>(texts_.size());
    texts_.append(std::string_view(threadName));
    threadNameEnd_ = static_cast<std::uint32_t>(texts_.size());
    texts_.append(std::string_view(threadID));
    threadIDEnd_ = static_cast<std::uint32_t>(texts_.size());
    if (frameLabel) {
        texts_.append(std::string_view(*frameLabel));
    }
}

std::string_view LogMessage::fileName() const noexcept
{
    const auto slash = file_.rfind('/');
    return slash == std::string_view::npos ? file_ : file_.substr(slash + 1);
}

} // namespace OVLog
