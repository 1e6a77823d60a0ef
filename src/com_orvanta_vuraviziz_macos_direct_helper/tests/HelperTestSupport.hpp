#pragma once
// Shared pieces of the helper's tests: an application that records its log lines, replies
// awaited with a limit, and a rules file of the current user.

#include "com_orvanta_vuraviziz_macos_direct_helper/HelperProtocol.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace HelperTests {

class RecordingApp final : public PrivilegedHelper::AppProtocol {
public:
    void log(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Calls `start` with a reply and waits (in real time, up to 5 s) for the value; `fallback` if
// none came.
template <class T, class Start>
T awaitReply(Start&& start, T fallback)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    start([promise](T value) { promise->set_value(std::move(value)); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        return fallback;
    }
    return future.get();
}

inline std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& contents, mode_t mode = 0600)
{
    std::ofstream(path) << contents;
    chmod(path.c_str(), mode);
    return path;
}

} // namespace HelperTests
