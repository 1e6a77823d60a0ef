/*
 * Runs a caller's function on its own named thread. The constructor puts the name, the entry and
 * the cancelled flag into a shared state, and start() gives the new thread its own reference to
 * it, so the state survives when the destructor detaches. The mutex guards the thread handle and
 * the started flag; the cancelled flag is atomic and needs no lock.
 */
#include "Platform/RunLoopThread.hpp"

#include <pthread.h>

#include <stdexcept>

namespace Platform {

RunLoopThread::RunLoopThread(std::string name, std::function<void()> entry)
{
    if (!entry) {
        throw std::invalid_argument("RunLoopThread: the entry function is empty");
    }
    state_ = std::make_shared<State>();
    state_->name = std::move(name);
    state_->entry = std::move(entry);
}

RunLoopThread::~RunLoopThread()
{
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        thread_.detach();
    }
}

void RunLoopThread::start()
{
    std::lock_guard lock(mutex_);
    if (started_) {
        throw std::logic_error("RunLoopThread.start: thread '" + state_->name + "' was started before");
    }
    // The thread holds the state, so it outlives this object when detached.
    thread_ = std::thread([state = state_] {
        pthread_setname_np(pthread_self(), osThreadName(state->name).c_str());
        try {
            state->entry();
        } catch (...) {
            // Nothing to hand it to; the thread just ends.
        }
    });
    // Set only once the thread exists: if std::thread throws, start() may be tried again. It stays
    // set after join(), so a finished thread is not restarted.
    started_ = true;
}

void RunLoopThread::cancel()
{
    state_->cancelled.store(true, std::memory_order_release);
}

bool RunLoopThread::isCancelled() const
{
    return state_->cancelled.load(std::memory_order_acquire);
}

bool RunLoopThread::joinable() const
{
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

bool RunLoopThread::isCurrent() const
{
    std::lock_guard lock(mutex_);
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void RunLoopThread::join()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            throw std::logic_error("RunLoopThread.join: thread '" + state_->name + "' is not started or already joined");
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            throw std::logic_error("RunLoopThread.join: thread '" + state_->name + "' cannot join itself");
        }
        // Taken out under the lock but joined without it, so other calls do not block until the
        // entry returns, and a second join() throws.
        thread = std::move(thread_);
    }
    thread.join();
}

std::string RunLoopThread::osThreadName(std::string_view name)
{
    constexpr std::size_t limit = 15;
    if (name.size() <= limit) {
        return std::string(name);
    }
    // With 14 ASCII bytes and then a two-byte character, name[15] is a continuation byte, so the
    // cut moves back to 14.
    auto end = limit;
    // Back off continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(name.substr(0, end));
}

} // namespace Platform
