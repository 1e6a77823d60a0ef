#pragma once
// The part of a client every event source shares: subscription and mute tables, the once-only
// answer with its deadline, release-answers-ALLOW, the bounded hand-off to the handler and the
// counters. A source (fanotify, in-memory) supplies the kernel side through ESKernelPort and
// feeds events through ingest().

#include "Platform/EndpointSecurity/EndpointSecurity.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Platform {

// Who gave an answer: recorded by the in-memory source, counted by every source.
enum class ESAnswerSource { handler, deadline, mute, overflow, release };

// What happened to one incoming event.
enum class ESIngestResult { delivered, muted, notSubscribed, overflow, clientDeleted };

class ESKernelPort {
public:
    virtual ~ESKernelPort() = default;
    // Why `type` cannot be delivered here; empty when it can.
    virtual std::string unsupportedReason(ESEventType type) const = 0;
    // Makes the kernel send exactly these kinds (authCreate already folded into notifyCreate).
    // Empty on success, the reason otherwise (the previous subscription then stays).
    virtual std::string applySubscription(const std::set<ESEventType>& events) = 0;
    // No further event of this kind for this file until it changes. Called before the answer.
    virtual bool addIgnoreMark(const ESMessageData& message, int fd) = 0;
    // The answer for one authorisation; `fd` is the event's descriptor (-1 when none); `cached`
    // says an ignore mark was placed for it.
    virtual bool writeResponse(const ESMessageData& message, int fd, bool allow, bool cached,
                               ESAnswerSource source) = 0;
    // Drops every ignore mark placed so far; false when the kernel refuses.
    virtual bool clearIgnoreMarks() = 0;
    // Stop producing events; no answer is written after it (called without core locks).
    virtual void stopReading() = 0;
    // Give up the kernel side: the kernel lets every opener still waiting proceed.
    virtual void closeKernel() = 0;
};

class ESClientCore;

namespace detail {

// Shared by a message and its deadline timer; the mutex makes answer, deadline and release
// exclusive, so the descriptor a response names is never closed (and reused) under it.
class ESAnswerState {
public:
    std::mutex mutex;
    bool answered = false;
    bool released = false;
    int fd = -1;
    std::weak_ptr<ESClientCore> core;
    ESMessageData data; // what the port needs to answer; detail left out
};

} // namespace detail

class ESClientCore : public EndpointSecurityClient, public std::enable_shared_from_this<ESClientCore> {
public:
    struct Options {
        std::chrono::nanoseconds deadline = std::chrono::seconds(10);
        // 0: the handler runs on the thread that ingests (in-memory tests); otherwise delivery
        // threads take messages from a queue of this many.
        std::size_t queueCapacity = 4096;
        // Delivery threads (at least one). With more than one, authorisations are handled side by
        // side, so a handler may decide an event on its delivery thread instead of handing it on;
        // a notification still runs alone, after those before it were taken and before any later
        // message is.
        std::size_t workers = 1;
        std::shared_ptr<Clock> clock; // null: Clock::current() at construction
        pid_t ownPid = 0;             // 0: getpid()
    };

    ESClientCore(ESMessageHandler handler, Options options, std::unique_ptr<ESKernelPort> port);
    ~ESClientCore() override;
    ESClientCore(const ESClientCore&) = delete;
    ESClientCore& operator=(const ESClientCore&) = delete;

    // Starts the delivery threads (when queued). Call once, after construction through make_shared.
    void start();
    // A handle for callers: dropping its last copy deletes the client (from any thread, the
    // handler's included), while messages and timers keep only weak references to the core.
    static std::shared_ptr<EndpointSecurityClient> makeHandle(const std::shared_ptr<ESClientCore>& core);

    ESReturn subscribe(const std::vector<ESEventType>& events) override;
    ESReturn unsubscribe(const std::vector<ESEventType>& events) override;
    ESReturn unsubscribeAll() override;
    std::vector<ESEventType> subscriptions() const override;
    ESReturn muteProcess(const ProcessToken& process) override;
    ESReturn unmuteProcess(const ProcessToken& process) override;
    ESReturn mutePath(std::string_view path, ESMutePathType type) override;
    ESReturn unmutePath(std::string_view path, ESMutePathType type) override;
    ESRespondResult respondAuthResult(const ESMessage& message, ESAuthResult result, bool cache) override;
    ESRespondResult respondFlagsResult(const ESMessage& message, std::uint32_t authorizedFlags, bool cache) override;
    void setInodeCachingEnabled(bool enabled) override;
    bool inodeCachingEnabled() const override;
    ESReturn clearCache() override;
    ESReturn deleteClient() override;
    ESClientStatistics statistics() const override;
    std::string lastError() const override;

    // One event from the source. `fd` (owned from here on) is closed by the message's release,
    // or at once when the event is not delivered. data.id, data.deadline and data.time are
    // filled here; data.time only when zero.
    // `here`: the event is handled on the calling thread instead of going through the queue; for an
    // authorisation only when no notification taken earlier is still queued or running (it must be
    // handled first; the authorisation then queues behind it). A source hands notifications here only
    // from one thread, so they keep their order.
    std::pair<ESIngestResult, std::uint64_t> ingest(ESMessageData data, int fd, bool here = false);

    // Fast path for a source that knows the event is the own process's, before reading /proc.
    pid_t ownPid() const noexcept { return ownPid_; }
    bool deleted() const noexcept { return deleted_.load(); }
    // Whether events of this kind are wanted now (authCreate counts for notifyCreate).
    bool isSubscribed(ESEventType type) const;

    // Used by messages and their timers.
    ESRespondResult answer(detail::ESAnswerState& state, bool allow, bool cache, ESAnswerSource source);
    void release(detail::ESAnswerState& state);

protected:
    ESKernelPort& port() noexcept { return *port_; }

private:
    ESReturn fail(std::string reason);
    ESReturn applySubscriptionLocked(std::set<ESEventType> wanted);
    bool isMuted(const ESMessageData& data) const;
    // Answers ALLOW (auth) and closes fd for an event that is not delivered.
    void settleUndelivered(const ESMessageData& data, int fd, ESAnswerSource source);
    void deliveryLoop();
    void deliver(const ESMessagePtr& message);
    // Deadlines sit in one ordered list behind a single clock timer for the earliest, so an
    // event costs no timer-thread wake-up of its own.
    void armDeadline(const std::shared_ptr<detail::ESAnswerState>& state, Clock::TimePoint deadline);
    void deadlineTimerFired();
    void scheduleDeadlineTimerLocked();

    ESMessageHandler handler_;
    Options options_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<ESKernelPort> port_;
    pid_t ownPid_;

    mutable std::mutex tablesMutex_;
    std::set<ESEventType> subscribed_;
    std::set<std::pair<pid_t, std::uint64_t>> mutedProcesses_;
    std::set<std::pair<ESMutePathType, std::string>> mutedPaths_;
    std::string lastError_;

    // Answers take it shared; closing the kernel side takes it exclusive.
    std::shared_mutex portMutex_;
    std::atomic<bool> deleted_{false};
    std::atomic<bool> inodeCaching_{false};
    std::atomic<std::uint64_t> nextId_{1};

    std::mutex deadlineMutex_;
    std::deque<std::pair<Clock::TimePoint, std::weak_ptr<detail::ESAnswerState>>> deadlines_;
    std::optional<Clock::TimerId> deadlineTimer_;
    Clock::TimePoint deadlineTimerAt_{};

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<ESMessagePtr> queue_;
    bool stopDelivery_ = false;
    // A notification is being handled: no later message is taken meanwhile.
    bool notificationRunning_ = false;
    // Notifications queued or running: an authorisation meant for the ingesting thread queues behind them.
    std::atomic<std::size_t> notificationsPending_{0};
    std::vector<std::thread> deliveryThreads_;
    // Joins the delivery threads; one the caller runs on is detached (it ends after the handler).
    void joinDeliveryThreads();

    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> deadlinesLapsed_{0};
    std::atomic<std::uint64_t> queueOverflows_{0};
    std::atomic<std::uint64_t> mutedAllowed_{0};
    std::atomic<std::uint64_t> releasedUnanswered_{0};

    std::atomic<std::uint64_t> kernelOverflows_{0};

public:
    // For a source to count notifications the kernel dropped.
    std::atomic<std::uint64_t>& kernelOverflowsCounter() noexcept { return kernelOverflows_; }
};

} // namespace Platform
