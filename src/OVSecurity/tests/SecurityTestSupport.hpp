/*
 * Gives keychain tests a controlled process: recorders stand in for the loggers, and small scope
 * guards own a temporary folder and an environment variable. FakeKeychainTest installs the fake
 * keychain, the recorders and a main bundle as process-wide state in its constructor and takes
 * them out in its destructor. Code under test then reaches them through the usual shared
 * accessors, and the test reads back what was recorded. Both recorders guard their lines with a
 * mutex and hand out copies, so they can be read while other threads log.
 */
#pragma once
// Fixtures of the keychain tests: the fake keychain installed as the process's, the module
// logger and the diagnostics log recorded, a temporary root with a main bundle of our own.

#include "OVSecurity/OVKeychainItem.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVLog/OVDDLogProxyProtocol.hpp"
#include "OVLog/OVLogger.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Keychain/FakeKeychain.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace SecurityTestSupport {

struct LoggedLine {
    OVLog::LogFlag flag;
    std::string message;
    std::string function;
    bool async;
};

class RecordingLogProxy final : public OVLog::OVDDLogProxyProtocol {
public:
    std::optional<std::string> currentLogFilePath() override { return std::nullopt; }
    std::vector<std::string> sortedLogFilePaths() override { return {}; }
    // The deferred message is evaluated here, at the moment of logging, so the stored text
    // reflects the state at that time. It runs with the mutex held, so a message that itself logs
    // to this proxy would deadlock.
    void log(const OVLog::DeferredMessage& message, OVLog::LogFlag flag, long, const char*, const char* function, long,
             std::any, std::optional<TimePoint>, const OVLog::OVLogger&, bool async) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({flag, message(), function, async});
    }
    void flush() override {}

    // Lines of the given level, in order.
    std::vector<std::string> messages(OVLog::LogFlag flag) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            if (line.flag == flag) {
                out.push_back(line.message);
            }
        }
        return out;
    }
    std::vector<LoggedLine> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

// Keeps the level and text of each call and drops the attached value or error, so tests can check
// wording but not attachments.
class RecordingDiagLog final : public OVLog::DiagLog {
public:
    struct Entry {
        std::string level;
        std::string message;
    };
    RecordingDiagLog() : DiagLog(OVLog::DiagLogEnvironment{}) {}
    void logInfo(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource) override { add("info", message); }
    void logInfo(std::string message, const std::optional<OVLog::DiagError>&, OVLog::DiagSource) override
    {
        add("info", message);
    }
    void logError(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource) override { add("error", message); }
    void logError(std::string message, const std::optional<OVLog::DiagError>&, OVLog::DiagSource) override
    {
        add("error", message);
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Takes no lock itself because entries() does; the mutex is not recursive, so locking here too
    // would deadlock.
    std::vector<std::string> messages(const std::string& level) const
    {
        std::vector<std::string> out;
        for (const auto& entry : entries()) {
            if (entry.level == level) {
                out.push_back(entry.message);
            }
        }
        return out;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    void add(const std::string& level, const std::string& message)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({level, message});
    }
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string and not
        // a temporary path's c_str.
        std::string pattern = (std::filesystem::temp_directory_path() / "ov-test-keychain-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // Tests may leave entries without owner permissions, which would stop the removal. Access
        // is added to each entry before the iterator advances, so a closed folder is opened before
        // the walk enters it. The error_code overloads keep filesystem failures from throwing out
        // of the destructor.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                         error);
        }
        std::filesystem::remove_all(path_, error);
    }
    // A copy would delete the same folder a second time, possibly while the other owner still uses
    // it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Sets a variable for the length of a scope. The environment belongs to the whole process, so
// create and destroy this while no other thread reads it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name))
    {
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        // An empty optional means the variable was not set at all, which differs from being set to
        // an empty string, so it is removed and not blanked.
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

inline const std::string mainIdentifier = "com.orvanta.vuraviziz.macos.direct";
inline const std::string sharedGroup = "Q4XW8ZT2RB.com.orvanta.vpn.direct";

// The main bundle of these tests: the main application's identifier and its access groups.
inline std::shared_ptr<const Platform::Bundle> mainBundle(const std::filesystem::path& folder,
                                                          std::vector<std::string> groups = {sharedGroup})
{
    // Identifier and groups go in under the property-list keys; passing other groups lets a test
    // change the access the main bundle declares.
    return std::make_shared<const Platform::Bundle>(
        folder, nlohmann::json{{"CFBundleIdentifier", mainIdentifier}, {"keychain-access-groups", groups}});
}

// The fake keychain as the process's, the module logger recorded at every level.
class FakeKeychainTest : public ::testing::Test {
protected:
    FakeKeychainTest()
    {
        Platform::Bundle::setMain(mainBundle(folder.path()));
        Platform::Keychain::Keychain::setShared(keychain);
        // Both levels are verbose, so that lines of every level reach the proxy and verbose() has
        // something to return.
        OVSecurity::setSecurityLoggerForTesting(
            OVLog::OVLogger::make(mainBundle(folder.path()), proxy, OVLog::LogLevel::verbose, OVLog::LogLevel::verbose));
        OVLog::DiagLog::setShared(diag);
        // Drops whatever the setup itself logged, so a test starts with no recorded lines.
        proxy->clear();
    }
    // Undoes the setup in reverse order, before the members go, so no later test sees this one's
    // keychain, loggers or bundle.
    ~FakeKeychainTest() override
    {
        OVLog::DiagLog::setShared(nullptr);
        OVSecurity::setSecurityLoggerForTesting(nullptr);
        Platform::Keychain::Keychain::setShared(nullptr);
        Platform::Bundle::setMain(nullptr);
    }

    std::vector<std::string> errors() const { return proxy->messages(OVLog::LogFlag::error); }
    std::vector<std::string> verbose() const { return proxy->messages(OVLog::LogFlag::verbose); }

    TempFolder folder;
    // The same object is installed as the shared keychain, so a test can prepare or inspect
    // through it what the code under test uses.
    std::shared_ptr<Platform::Keychain::FakeKeychain> keychain = std::make_shared<Platform::Keychain::FakeKeychain>();
    std::shared_ptr<RecordingLogProxy> proxy = std::make_shared<RecordingLogProxy>();
    std::shared_ptr<RecordingDiagLog> diag = std::make_shared<RecordingDiagLog>();
};

} // namespace SecurityTestSupport
