#pragma once
// Internal: the shared state behind DispatchQueue handles, the move-only block type the
// queues store, and the per-thread chain of queues whose blocks the thread is running
// (for currentLabel() and for catching a sync() that would deadlock).
//
// Serial and concurrent queues share one FIFO of our own (a serial queue admits one block at
// a time, a concurrent one many, a barrier alone). It is not an Asio strand because sync()
// needs what a strand cannot give: to take a free queue on the calling thread, and, while it
// waits for a busy one, to run the blocks queued ahead of it itself.

#include "Platform/Dispatch/DispatchQoS.hpp"

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Platform::detail {

// A move-only void() callable (std::function would demand copyable blocks).
class Block {
public:
    Block() = default;
    template <typename F>
        requires(!std::same_as<std::decay_t<F>, Block>)
    Block(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }

    void operator()() { impl_->call(); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <typename F>
    struct Impl final : Base {
        template <typename G>
        explicit Impl(G&& g) : f(std::forward<G>(g))
        {
        }
        void call() override { f(); }
        F f;
    };

    std::unique_ptr<Base> impl_;
};

struct QueueCore {
    enum class Kind { serial, concurrent, global, main };
    struct Fifo;

    QueueCore(std::string label, DispatchQoS qos, Kind kind);
    ~QueueCore();
    QueueCore(const QueueCore&) = delete;
    QueueCore& operator=(const QueueCore&) = delete;

    const std::string label;
    const DispatchQoS qos;
    const Kind kind;
    // Serial and concurrent queues: the FIFO that admits their blocks.
    std::unique_ptr<Fifo> fifo;
};

// One link per queue block running on this thread; a sync() block links to the frames of
// the thread that waits for it, since that thread holds those queues meanwhile.
struct ExecutionFrame {
    const QueueCore* queue;
    const ExecutionFrame* parent;
};

inline thread_local const ExecutionFrame* currentFrame = nullptr;

class ScopedFrame {
public:
    explicit ScopedFrame(const QueueCore* queue, const ExecutionFrame* parent = currentFrame) noexcept
        : frame_{queue, parent}, saved_(currentFrame)
    {
        currentFrame = &frame_;
    }
    ~ScopedFrame() { currentFrame = saved_; }
    ScopedFrame(const ScopedFrame&) = delete;
    ScopedFrame& operator=(const ScopedFrame&) = delete;

private:
    ExecutionFrame frame_;
    const ExecutionFrame* saved_;
};

// An async block as posted to an executor. An exception escaping the block is dropped once
// the block has ended, so it neither ends the pool thread nor stalls the queue.
template <typename F>
struct QueueJob {
    std::shared_ptr<QueueCore> core;
    F fn;

    void operator()()
    {
        ScopedFrame frame(core.get());
        try {
            fn();
        } catch (...) {
        }
    }
};

template <typename F>
concept QueueBlock = std::invocable<std::decay_t<F>&> && std::move_constructible<std::decay_t<F>>;

} // namespace Platform::detail
