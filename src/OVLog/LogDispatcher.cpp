#include "OVLog/LogDispatcher.hpp"

#include "Platform/Dispatch/SharedPool.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace OVLog {

namespace {
// Guards the hand-over vectors. Its sections are a push or a swap, so waiting threads spin
// briefly instead of sleeping in the kernel (a futex wake per line costs more than the line).
class SpinLock {
public:
    void lock() noexcept
    {
        for (int spins = 0;; ++spins) {
            if (!locked_.exchange(true, std::memory_order_acquire)) {
                return;
            }
            while (locked_.load(std::memory_order_relaxed)) {
                if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                    ++spins;
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};
} // namespace

struct LogDispatcher::Core {
    struct Entry {
        std::shared_ptr<Logger> logger;
        LogLevel level;
    };

    // The lock and the flag the writer watches sit on cache lines of their own.
    alignas(64) SpinLock queueMutex;
    std::vector<std::shared_ptr<const LogMessage>> queue;
    std::vector<std::shared_ptr<const LogMessage>> written;
    bool drainScheduled = false;

    // Held by whichever thread is writing; keeps lines in queue order.
    std::mutex writeMutex;

    mutable std::mutex loggersMutex;
    std::vector<Entry> loggers;

    std::vector<Entry> snapshot() const
    {
        std::lock_guard lock(loggersMutex);
        return loggers;
    }

    static void write(const std::vector<Entry>& entries, const LogMessage& message)
    {
        for (const auto& entry : entries) {
            if (!admits(entry.level, message.flag())) {
                continue;
            }
            try {
                entry.logger->logMessage(message);
            } catch (...) {
                // A line that cannot be written is dropped.
            }
        }
    }

    static void flushAll(const std::vector<Entry>& entries)
    {
        for (const auto& entry : entries) {
            try {
                entry.logger->flush();
            } catch (...) {
            }
        }
    }

    // With writeMutex held: everything queued so far, in order. True when something was written.
    bool writeQueued(const std::vector<Entry>& entries)
    {
        bool wrote = false;
        std::vector<std::shared_ptr<const LogMessage>> batch;
        for (;;) {
            {
                std::lock_guard lock(queueMutex);
                if (queue.empty()) {
                    break;
                }
                batch.swap(queue);
                pending.store(false, std::memory_order_relaxed);
            }
            for (const auto& message : batch) {
                write(entries, *message);
            }
            handBack(batch);
            wrote = true;
        }
        return wrote;
    }

    // Written messages go back to the logging threads to be released there: memory released by
    // the thread that allocated it avoids contending for the allocator's arena with that thread.
    void handBack(std::vector<std::shared_ptr<const LogMessage>>& batch)
    {
        {
            std::lock_guard lock(queueMutex);
            if (written.empty()) {
                written.swap(batch);
                return;
            }
        }
        batch.clear();
    }

    // A burst of lines is written by one job: before going idle it watches the queue a little
    // longer, which saves waking a pool thread for every few lines.
    // When a line does arrive, the job lets a few more gather before taking them, so the logging
    // threads and the job do not trade the queue's cache line for every single line.
    bool moreArrivesSoon() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        do {
            for (int i = 0; i < 64; ++i) {
                if (pending.load(std::memory_order_acquire)) {
                    gather();
                    return true;
                }
                pause();
            }
        } while (std::chrono::steady_clock::now() < until);
        return pending.load(std::memory_order_acquire);
    }

    static void gather()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
        do {
            for (int i = 0; i < 16; ++i) {
                pause();
            }
        } while (std::chrono::steady_clock::now() < until);
    }

    static void pause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    void drain()
    {
        bool unflushed = false;
        for (;;) {
            {
                std::lock_guard lock(writeMutex);
                unflushed = writeQueued(snapshot()) || unflushed;
            }
            if (moreArrivesSoon()) {
                continue;
            }
            if (unflushed) {
                std::lock_guard lock(writeMutex);
                flushAll(snapshot());
                unflushed = false;
            }
            std::lock_guard lock(queueMutex);
            if (queue.empty()) {
                drainScheduled = false;
                return;
            }
        }
    }

    alignas(64) std::atomic<bool> pending{false};
};

LogDispatcher::LogDispatcher() : core_(std::make_shared<Core>()) {}

LogDispatcher::~LogDispatcher() { flush(); }

void LogDispatcher::addLogger(std::shared_ptr<Logger> logger, LogLevel level)
{
    if (!logger) {
        return;
    }
    std::lock_guard lock(core_->loggersMutex);
    core_->loggers.push_back({std::move(logger), level});
}

void LogDispatcher::removeLogger(const std::shared_ptr<Logger>& logger)
{
    std::lock_guard lock(core_->loggersMutex);
    std::erase_if(core_->loggers, [&](const Core::Entry& entry) { return entry.logger == logger; });
}

std::vector<std::shared_ptr<Logger>> LogDispatcher::allLoggers() const
{
    std::lock_guard lock(core_->loggersMutex);
    std::vector<std::shared_ptr<Logger>> result;
    for (const auto& entry : core_->loggers) {
        result.push_back(entry.logger);
    }
    return result;
}

void LogDispatcher::log(std::shared_ptr<const LogMessage> message, bool async)
{
    if (!message) {
        return;
    }
    if (async) {
        bool post = false;
        std::vector<std::shared_ptr<const LogMessage>> done;
        {
            std::lock_guard lock(core_->queueMutex);
            core_->queue.push_back(std::move(message));
            if (!core_->pending.load(std::memory_order_relaxed)) {
                core_->pending.store(true, std::memory_order_release);
            }
            if (!core_->drainScheduled) {
                core_->drainScheduled = true;
                post = true;
            }
            done.swap(core_->written);
        }
        if (post) {
            asio::post(Platform::sharedPool(), [core = core_] { core->drain(); });
        }
        return;
    }
    std::lock_guard lock(core_->writeMutex);
    const auto entries = core_->snapshot();
    core_->writeQueued(entries);
    Core::write(entries, *message);
    Core::flushAll(entries);
}

void LogDispatcher::flush()
{
    std::lock_guard lock(core_->writeMutex);
    const auto entries = core_->snapshot();
    core_->writeQueued(entries);
    Core::flushAll(entries);
}

} // namespace OVLog
