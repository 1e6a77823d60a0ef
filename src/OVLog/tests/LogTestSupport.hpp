#pragma once
// Fixtures shared by the logging tests: a temporary folder, an injected main bundle, a relocated
// file-system root, and file reading helpers.

#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/OVDDLogProxyProtocol.hpp"

#include "Platform/Bundle/Bundle.hpp"

#include <spdlog/sinks/base_sink.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace LogTestSupport {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovlog-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Installs a main bundle for one scope.
class ScopedMainBundle {
public:
    explicit ScopedMainBundle(std::shared_ptr<const Platform::Bundle> bundle) : bundle_(std::move(bundle))
    {
        Platform::Bundle::setMain(bundle_);
    }
    ~ScopedMainBundle() { Platform::Bundle::setMain(nullptr); }
    ScopedMainBundle(const ScopedMainBundle&) = delete;
    ScopedMainBundle& operator=(const ScopedMainBundle&) = delete;

    const std::shared_ptr<const Platform::Bundle>& bundle() const noexcept { return bundle_; }

private:
    std::shared_ptr<const Platform::Bundle> bundle_;
};

// Sets an environment variable for one scope (before any thread that reads it is started).
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::shared_ptr<const Platform::Bundle> makeBundle(const std::filesystem::path& path, nlohmann::json info)
{
    return std::make_shared<const Platform::Bundle>(path, std::move(info));
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A unified-log stand-in that keeps every line with its spdlog level.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    std::vector<Line> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        lines_.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> lines_;
};

// A proxy that records what loggers hand it.
class RecordingProxy final : public OVLog::OVDDLogProxyProtocol {
public:
    struct Call {
        std::string text;
        OVLog::LogFlag flag;
        long context;
        std::string file;
        std::string function;
        long line;
        bool async;
        const OVLog::OVLogger* logger;
    };

    std::optional<std::string> currentLogFilePath() override { return path; }
    std::vector<std::string> sortedLogFilePaths() override { return {}; }
    void log(const OVLog::DeferredMessage& message, OVLog::LogFlag flag, long context, const char* file, const char* function, long line,
             std::any, std::optional<TimePoint>, const OVLog::OVLogger& logger, bool async) override
    {
        auto text = message();
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(text), flag, context, std::string(file), std::string(function), line, async, &logger});
    }
    void flush() override {}

    std::vector<Call> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::optional<std::string> path;

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// A manual clock whose wall time (wallClockNow) is `wall`.
inline std::shared_ptr<Platform::ManualClock> manualClockAt(std::chrono::system_clock::time_point wall)
{
    Platform::ManualClock probe;
    const auto offset = std::chrono::duration_cast<Platform::Clock::Duration>(wall - OVLog::wallClockNow(probe));
    return std::make_shared<Platform::ManualClock>(probe.now() + offset);
}

// A local wall time, as file names and line dates show it.
inline std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second,
                                                       int milliseconds = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(milliseconds);
}

// Noon of a local date.
inline std::chrono::system_clock::time_point localNoon(int year, int month, int day)
{
    return localTime(year, month, day, 12, 0, 0);
}

} // namespace LogTestSupport
