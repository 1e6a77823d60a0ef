/*
 * Isolates tests that use UserDefaults and collects what observers and the problem reporter
 * receive. SetUp points OV_ROOT at a new folder before the test body opens a suite; TearDown takes
 * the hooks away, puts the variable back and then deletes the folder. Callbacks may run on other
 * threads, so what they collect sits behind a mutex and is handed out as copies.
 */
#pragma once
// A temporary OV_ROOT per test, so every suite file lives in a fresh folder, and the
// process-wide hooks of UserDefaults restored afterwards.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <string>
#include <vector>

namespace UserDefaultsTesting {

using Platform::UserDefaults;

// Records the notifications of the observers it registers (key and thread) and removes them
// when it goes; suites outlive tests, so an observer left behind would outlive its test.
class Recorder {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder()
    {
        for (const auto& [suite, token] : tokens_) {
            suite->removeObserver(token);
        }
    }

    void observe(const std::shared_ptr<UserDefaults>& suite, std::optional<std::string> key)
    {
        // Captures the shared state and not this, so a callback still running when the Recorder is
        // destroyed writes to memory that is alive.
        observe(suite, std::move(key), [state = state_](const std::string& changed) {
            std::lock_guard lock(state->mutex);
            state->calls.emplace_back(changed, std::this_thread::get_id());
        });
    }

    // For callbacks of a test's own; removed with the others.
    void observe(const std::shared_ptr<UserDefaults>& suite, std::optional<std::string> key,
                 UserDefaults::ObserverCallback callback)
    {
        tokens_.emplace_back(suite, suite->observe(std::move(key), std::move(callback)));
    }

    void removeAll()
    {
        for (const auto& [suite, token] : tokens_) {
            suite->removeObserver(token);
        }
    }

    std::vector<std::string> keys() const
    {
        std::lock_guard lock(state_->mutex);
        std::vector<std::string> out;
        for (const auto& call : state_->calls) {
            out.push_back(call.first);
        }
        return out;
    }

    std::vector<std::thread::id> threads() const
    {
        std::lock_guard lock(state_->mutex);
        std::vector<std::thread::id> out;
        for (const auto& call : state_->calls) {
            out.push_back(call.second);
        }
        return out;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::thread::id>> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    // Holding the suite beside its token keeps it alive until the destructor has removed the
    // observer.
    std::vector<std::pair<std::shared_ptr<UserDefaults>, UserDefaults::ObserverToken>> tokens_;
};


class TemporaryRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string before setenv below, which may invalidate the pointer from getenv.
        if (const char* previous = std::getenv("OV_ROOT")) {
            previousRoot_ = previous;
        }
        // mkdtemp replaces the six X in place, so pattern holds the real path afterwards. If it
        // fails, SetUp returns with root_ empty and OV_ROOT untouched.
        std::string pattern = (std::filesystem::temp_directory_path() / "ov-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("OV_ROOT", root_.c_str(), 1);
    }

    void TearDown() override
    {
        // The reporter set by captureProblems points to this fixture, so it has to go before the
        // fixture does.
        Platform::UserDefaults::setProblemReporter(nullptr);
        Platform::UserDefaults::setBeforeCommitHookForTesting(nullptr);
        if (previousRoot_) {
            ::setenv("OV_ROOT", previousRoot_->c_str(), 1);
        } else {
            ::unsetenv("OV_ROOT");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }

    // Collects reported problems instead of printing them, starting from none.
    void captureProblems()
    {
        {
            // The inner scope releases the lock before UserDefaults is called, since the reporter
            // takes the same mutex.
            std::lock_guard lock(problemsMutex_);
            problems_.clear();
        }
        Platform::UserDefaults::setProblemReporter([this](const std::string& message) {
            std::lock_guard lock(problemsMutex_);
            problems_.push_back(message);
        });
    }

    std::vector<std::string> problems()
    {
        std::lock_guard lock(problemsMutex_);
        return problems_;
    }

public:
    static std::string readFile(const std::filesystem::path& path)
    {
        // A file that cannot be opened gives an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void writeFile(const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of the statement, so the text has been handed
        // to the file when this returns.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // Files in the suite's folder whose names start with the suite file's name and `suffix`.
    static std::vector<std::filesystem::path> siblings(const std::filesystem::path& file, const std::string& suffix)
    {
        std::vector<std::filesystem::path> found;
        // For a file a.json and the suffix .tmp this finds a.json.tmp as well as a.json.tmp42; an
        // empty suffix would find the file itself too.
        const auto prefix = file.filename().string() + suffix;
        std::error_code error;
        // A folder that cannot be opened sets error and gives an end iterator, so the result is
        // empty.
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
            if (entry.path().filename().string().starts_with(prefix)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

private:
    // Holds no value when the variable was unset, which TearDown must tell apart from a variable
    // set to an empty string.
    std::optional<std::string> previousRoot_;
    std::filesystem::path root_;
    std::mutex problemsMutex_;
    std::vector<std::string> problems_;
};

} // namespace UserDefaultsTesting
