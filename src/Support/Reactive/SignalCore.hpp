#pragma once
// The shared state behind a Signal handle (internal).
//
// Delivery: every event is delivered while the sending thread owns the signal's send lock,
// so events reach observers one at a time and in order, on the thread that sent them.
// A send from inside a delivery on the same thread (an observer sending back into the
// signal) does not deadlock: the event is queued and delivered by that thread right after
// the current event has reached every observer. A send from another thread waits for the
// delivery in progress.
//
// Lifetime: a signal is kept alive by its handles and, until it terminates, by its own
// observers; with neither it is freed and its lifetime ends (its generator's work is
// disposed). It sends nothing when freed that way.

#include "Support/Reactive/DeliveryScope.hpp"
#include "Support/Reactive/Disposable.hpp"
#include "Support/Reactive/Event.hpp"
#include "Support/Reactive/Lifetime.hpp"
#include "Support/Reactive/Observer.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Support::Reactive::detail {

template <typename V, typename E>
class SignalCore : public std::enable_shared_from_this<SignalCore<V, E>> {
public:
    using EventType = Event<V, E>;

    SignalCore() : ended_(std::make_shared<CompositeDisposable>()) {}
    // A signal freed inside a delivery ends its work once that delivery is over (DeliveryScope).
    ~SignalCore() { DeliveryScope::end(ended_); }
    SignalCore(const SignalCore&) = delete;
    SignalCore& operator=(const SignalCore&) = delete;

    Lifetime lifetime() const { return Lifetime::of(ended_); }

    // The observer that sends into this signal; it does not keep the signal alive.
    Observer<V, E> input()
    {
        return Observer<V, E>([weak = this->weak_from_this()](const EventType& event) {
            if (auto core = weak.lock()) {
                core->send(event);
            }
        });
    }

    // Attaches an observer for later events. On a terminated signal the observer receives
    // an interruption at once and is not attached.
    DisposablePtr attach(Observer<V, E> observer)
    {
        auto entry = std::make_shared<Entry>(std::move(observer));
        bool terminated = false;
        {
            std::lock_guard lock(stateMutex_);
            terminated = terminated_;
            if (!terminated) {
                entries_.push_back(entry);
                if (!selfWhileObserved_) {
                    selfWhileObserved_ = this->shared_from_this();
                }
            }
        }
        if (terminated) {
            entry->observer.sendInterrupted();
            return AnyDisposable::make();
        }
        return AnyDisposable::make([weak = this->weak_from_this(), entry] {
            entry->active.store(false);
            if (auto core = weak.lock()) {
                core->detach(entry);
            }
        });
    }

    void send(const EventType& event)
    {
        sendWith([&]() -> std::optional<EventType> { return event; });
    }

    // Runs `produce` while owning the send lock (or, inside a delivery on this thread, at
    // once) and delivers the event it returns, if any. Lets a property change its value and
    // announce it as one step.
    template <typename Produce>
    void sendWith(Produce&& produce)
    {
        const auto self = this->shared_from_this();
        const auto me = std::this_thread::get_id();
        if (deliveringThread_.load() == me) {
            std::optional<EventType> event = produce();
            if (event) {
                std::lock_guard lock(stateMutex_);
                pending_.push_back(std::move(*event));
            }
            return;
        }
        bool terminatedHere = false;
        const DeliveryScope scope;
        {
            std::lock_guard sendLock(sendMutex_);
            deliveringThread_.store(me);
            struct Reset {
                SignalCore& core;
                ~Reset()
                {
                    core.deliveringThread_.store(std::thread::id());
                    std::lock_guard lock(core.stateMutex_);
                    core.pending_.clear();
                }
            } reset{*this};
            std::optional<EventType> event = produce();
            if (event) {
                terminatedHere = deliver(*event) || terminatedHere;
            }
            for (;;) {
                std::optional<EventType> next;
                {
                    std::lock_guard lock(stateMutex_);
                    if (pending_.empty()) {
                        break;
                    }
                    next.emplace(std::move(pending_.front()));
                    pending_.pop_front();
                }
                terminatedHere = deliver(*next) || terminatedHere;
            }
        }
        // The work is ended outside every send lock of this thread: ending it interrupts
        // upstream runs, whose senders may be waiting for a lock this thread holds.
        if (terminatedHere) {
            DeliveryScope::end(ended_);
        }
    }

    bool isTerminated() const
    {
        std::lock_guard lock(stateMutex_);
        return terminated_;
    }

private:
    struct Entry {
        explicit Entry(Observer<V, E> o) : observer(std::move(o)) {}
        Observer<V, E> observer;
        std::atomic<bool> active{true};
    };

    void detach(const std::shared_ptr<Entry>& entry)
    {
        std::shared_ptr<SignalCore> release;
        std::lock_guard lock(stateMutex_);
        std::erase(entries_, entry);
        if (entries_.empty()) {
            release = std::move(selfWhileObserved_);
        }
        // `release` goes after the lock: the caller holds another reference.
    }

    // Returns whether this event terminated the signal.
    bool deliver(const EventType& event)
    {
        std::vector<std::shared_ptr<Entry>> snapshot;
        std::shared_ptr<SignalCore> release;
        {
            std::lock_guard lock(stateMutex_);
            if (terminated_) {
                return false;
            }
            snapshot = entries_;
            if (event.isTerminating()) {
                terminated_ = true;
                entries_.clear();
                release = std::move(selfWhileObserved_);
            }
        }
        for (const auto& entry : snapshot) {
            if (entry->active.load()) {
                entry->observer.sendEvent(event);
            }
        }
        return event.isTerminating();
    }

    mutable std::mutex stateMutex_;
    std::mutex sendMutex_;
    std::atomic<std::thread::id> deliveringThread_{};
    bool terminated_ = false;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::deque<EventType> pending_;
    std::shared_ptr<SignalCore> selfWhileObserved_;
    std::shared_ptr<CompositeDisposable> ended_;
};

} // namespace Support::Reactive::detail
