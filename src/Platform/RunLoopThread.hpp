#pragma once
// A named operating-system thread with an entry function of its caller and a cancelled flag
// that the entry polls. Cancelling only sets the flag; stopping the thread's run loop is the
// entry's business.
//
// Destroying the object while the thread runs detaches the thread: it runs on until its entry
// returns, so an entry must not use the object (or anything that dies with it) after that.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace Platform {

class RunLoopThread {
public:
    RunLoopThread(std::string name, std::function<void()> entry);
    ~RunLoopThread();
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    // Starts the thread; std::logic_error on a second call.
    void start();
    void cancel();
    bool isCancelled() const;

    // The full name; the operating system keeps osThreadName(name()).
    const std::string& name() const noexcept { return state_->name; }

    bool joinable() const;
    // Whether the calling thread is this one (a thread cannot join itself).
    bool isCurrent() const;
    // std::logic_error when not started, already joined, or called from the thread itself.
    void join();

    // The first 15 bytes of `name` (Linux's limit), cut back to whole UTF-8 characters.
    static std::string osThreadName(std::string_view name);

private:
    struct State {
        std::string name;
        std::function<void()> entry;
        std::atomic<bool> cancelled{false};
    };

    std::shared_ptr<State> state_;
    mutable std::mutex mutex_;
    std::thread thread_;
    bool started_ = false;
};

} // namespace Platform
