#pragma once
// Dispatch queues over the shared pool. A handle is cheap to copy; copies share one queue.
//
// - Serial queue: blocks run one at a time in FIFO order on Platform::sharedPool().
// - Concurrent queue: a FIFO of our own over the pool. Blocks overlap, except that a barrier
//   block runs alone, after every block submitted before it has finished and before any
//   block submitted after it starts.
// - Global queues: concurrent, straight onto the pool; they ignore the barrier flag.
// - Main queue ("com.orvanta.main-thread"): serial, run by the thread inside dispatchMain().
//
// QoS, autorelease frequency and target queue are accepted and carried, not scheduled.
// An exception escaping an async block is dropped after the block ends (nothing is logged):
// the pool thread and the queue go on. sync() rethrows it to its caller instead.

#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/DispatchQoS.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Platform/Dispatch/QueueCore.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Platform {

class DispatchQueue {
public:
    enum class Attributes { serial, concurrent };
    enum class AutoreleaseFrequency { inherit, workItem, never };

    explicit DispatchQueue(std::string label, DispatchQoS qos = DispatchQoS::unspecified,
                           Attributes attributes = Attributes::serial,
                           AutoreleaseFrequency autoreleaseFrequency = AutoreleaseFrequency::inherit,
                           const std::optional<DispatchQueue>& target = std::nullopt);

    static DispatchQueue main();
    static DispatchQueue global(DispatchQoS qos = DispatchQoS::defaultQoS);

    const std::string& label() const noexcept { return core_->label; }
    DispatchQoS qos() const noexcept { return core_->qos; }

    // The label of the queue whose block runs the calling code; empty outside any queue.
    static std::optional<std::string> currentLabel();

    template <detail::QueueBlock F>
    void async(F&& fn) const
    {
        submit(detail::Block(std::forward<F>(fn)), false);
    }

    // As async(), except that a serial queue with nothing queued or running runs the block at
    // once on the calling thread (as its own block: currentLabel() names the queue). For a
    // thread that only hands work to the queue, such as a socket's reader, this saves the trip
    // through the pool; the caller waits for the block, so it must not hold what the block needs.
    template <detail::QueueBlock F>
    void asyncOrRunHere(F&& fn) const
    {
        submitOrRunHere(detail::Block(std::forward<F>(fn)));
    }

    // The group, when given, is entered now and left when the block has ended.
    template <detail::QueueBlock F>
    void async(const std::optional<DispatchGroup>& group, DispatchQoS qos, DispatchWorkItemFlags flags, F&& fn) const
    {
        (void)qos;
        const bool barrier = flags.contains(DispatchWorkItemFlags::barrier);
        if (!group) {
            submit(detail::Block(std::forward<F>(fn)), barrier);
            return;
        }
        group->enter();
        submit(detail::Block([g = *group, f = std::decay_t<F>(std::forward<F>(fn))]() mutable {
                   struct Leave {
                       const DispatchGroup& group;
                       ~Leave() { group.leave(); }
                   } leave{g};
                   f();
               }),
               barrier);
    }

    // Runs item.perform() on the queue, as a barrier when the item's flags say so.
    void async(const DispatchWorkItem& item) const;

    // The deadline is read on Clock::current() at call time; the block is submitted when that
    // clock's timer fires (at once when the deadline has passed, never for the distant future).
    template <detail::QueueBlock F>
    void asyncAfter(DispatchTime deadline, F&& fn) const
    {
        submitAfter(deadline, detail::Block(std::forward<F>(fn)), false);
    }
    template <detail::QueueBlock F>
    void asyncAfter(DispatchTime deadline, DispatchQoS qos, DispatchWorkItemFlags flags, F&& fn) const
    {
        (void)qos;
        submitAfter(deadline, detail::Block(std::forward<F>(fn)), flags.contains(DispatchWorkItemFlags::barrier));
    }
    void asyncAfter(DispatchTime deadline, const DispatchWorkItem& item) const;

    // Runs `fn` on the queue and waits for it; returns its result or rethrows its exception.
    // On serial and concurrent queues the block runs on the calling thread once admitted; on
    // the main queue it runs on the main thread. A sync() that could only deadlock (onto a
    // serial queue the caller is running on, or a barrier onto its own concurrent queue)
    // throws std::logic_error instead. A plain sync() from a block of the same concurrent
    // queue runs at once, even past a pending barrier (where Dispatch would deadlock).
    //
    // A sync() never waits for work that still needs a pool thread: a free queue runs the
    // block at once on the caller; on a busy one the caller runs the blocks queued ahead of
    // it itself and waits only while another thread is running one of the queue's blocks.
    // So syncs nested to any depth, from any number of pool threads, finish even when every
    // pool thread is inside one.
    template <typename F>
    auto sync(F&& fn) const -> std::invoke_result_t<F&>
    {
        return sync(DispatchWorkItemFlags(), std::forward<F>(fn));
    }
    template <typename F>
    auto sync(DispatchWorkItemFlags flags, F&& fn) const -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        std::exception_ptr error;
        if constexpr (std::is_void_v<R>) {
            auto body = [&]() noexcept {
                try {
                    fn();
                } catch (...) {
                    error = std::current_exception();
                }
            };
            runSync(flags, body);
            if (error) {
                std::rethrow_exception(error);
            }
        } else {
            using Stored = std::conditional_t<std::is_reference_v<R>, std::remove_reference_t<R>*, R>;
            std::optional<Stored> result;
            auto body = [&]() noexcept {
                try {
                    if constexpr (std::is_reference_v<R>) {
                        result.emplace(&fn());
                    } else {
                        result.emplace(fn());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
            };
            runSync(flags, body);
            if (error) {
                std::rethrow_exception(error);
            }
            if constexpr (std::is_reference_v<R>) {
                return static_cast<R>(**result);
            } else {
                return std::move(*result);
            }
        }
    }

    // An executor that runs handlers on this queue, for coroutines and actors; serial queues
    // and the main queue only (std::logic_error for concurrent ones).
    asio::any_io_executor executor() const;

    friend bool operator==(const DispatchQueue& a, const DispatchQueue& b) noexcept { return a.core_ == b.core_; }

private:
    explicit DispatchQueue(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {}

    void submit(detail::Block block, bool barrier) const;
    void submitOrRunHere(detail::Block block) const;
    void submitAfter(DispatchTime deadline, detail::Block block, bool barrier) const;

    template <typename Body>
    void runSync(DispatchWorkItemFlags flags, Body& body) const
    {
        runSync(flags.contains(DispatchWorkItemFlags::barrier), [](void* b) noexcept { (*static_cast<Body*>(b))(); },
                &body);
    }
    void runSync(bool barrier, void (*call)(void*) noexcept, void* body) const;

    std::shared_ptr<detail::QueueCore> core_;
};

// Runs the main queue on the calling thread until stopMain(). Callable again afterwards.
// Throws std::logic_error while another thread is inside it.
void dispatchMain();
// Makes the running dispatchMain() return (or the next one, when none runs). Blocks still
// queued stay queued for the next dispatchMain().
void stopMain();

} // namespace Platform
