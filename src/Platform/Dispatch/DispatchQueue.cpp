#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ScopedExecutor.hpp"

#include "Platform/Dispatch/SharedPool.hpp"

#include <asio/execution.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Platform {
namespace detail {

// Hand-over between a sync() caller and the queue.
struct SyncGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool admitted = false;
    bool done = false;

    void set(bool SyncGate::*flag)
    {
        std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    void await(bool SyncGate::*flag)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return this->*flag; });
    }
};

struct QueueCore::Concurrent {
    struct Pending {
        Block block;
        bool barrier;
        // Set for a sync() caller, who runs the block itself once admitted.
        std::shared_ptr<SyncGate> gate;
    };

    std::mutex mutex;
    std::deque<Pending> pending;
    std::size_t running = 0;
    bool barrierRunning = false;
};

QueueCore::QueueCore(std::string label, DispatchQoS qos, Kind kind)
    : label(std::move(label)), qos(qos), kind(kind)
{
    if (kind == Kind::serial) {
        strand.emplace(asio::make_strand(sharedPool().get_executor()));
    } else if (kind == Kind::concurrent) {
        concurrent = std::make_unique<Concurrent>();
    }
}

QueueCore::~QueueCore() = default;

} // namespace detail

namespace {

using detail::Block;
using detail::QueueCore;

struct MainLoop {
    asio::io_context context;
    std::mutex mutex;
    bool running = false;
    bool stopPending = false;
};

MainLoop& mainLoop()
{
    // Never destroyed: blocks may be posted to it while static objects are torn down.
    static auto* loop = new MainLoop;
    return *loop;
}

// Makes the queue's frame current around every handler, so currentLabel() and the deadlock
// check also hold for coroutines that run on the queue.
struct RunningQueue {
    std::shared_ptr<QueueCore> core;

    struct Scope {
        explicit Scope(const RunningQueue& q) : frame(q.core.get()) {}
        detail::ScopedFrame frame;
    };

    bool operator==(const RunningQueue& other) const noexcept { return core == other.core; }
};

using QueueExecutor = ScopedExecutor<RunningQueue>;

// Moves every block the FIFO may start now into `started`. Caller holds the queue's mutex.
void admit(QueueCore::Concurrent& c, std::vector<QueueCore::Concurrent::Pending>& started)
{
    while (!c.pending.empty() && !c.barrierRunning) {
        auto& front = c.pending.front();
        if (front.barrier) {
            if (c.running > 0) {
                break;
            }
            c.barrierRunning = true;
        }
        ++c.running;
        started.push_back(std::move(front));
        c.pending.pop_front();
    }
}

void start(const std::shared_ptr<QueueCore>& core, std::vector<QueueCore::Concurrent::Pending>& started);

void finish(const std::shared_ptr<QueueCore>& core, bool barrier)
{
    std::vector<QueueCore::Concurrent::Pending> started;
    {
        auto& c = *core->concurrent;
        std::lock_guard lock(c.mutex);
        --c.running;
        if (barrier) {
            c.barrierRunning = false;
        }
        admit(c, started);
    }
    start(core, started);
}

struct ConcurrentJob {
    std::shared_ptr<QueueCore> core;
    Block block;
    bool barrier;

    void operator()()
    {
        {
            detail::ScopedFrame frame(core.get());
            try {
                block();
            } catch (...) {
            }
        }
        finish(core, barrier);
    }
};

void start(const std::shared_ptr<QueueCore>& core, std::vector<QueueCore::Concurrent::Pending>& started)
{
    for (auto& item : started) {
        if (item.gate) {
            item.gate->set(&detail::SyncGate::admitted);
        } else {
            asio::post(sharedPool(), ConcurrentJob{core, std::move(item.block), item.barrier});
        }
    }
}

void enqueue(const std::shared_ptr<QueueCore>& core, QueueCore::Concurrent::Pending item)
{
    std::vector<QueueCore::Concurrent::Pending> started;
    {
        auto& c = *core->concurrent;
        std::lock_guard lock(c.mutex);
        c.pending.push_back(std::move(item));
        admit(c, started);
    }
    start(core, started);
}

std::shared_ptr<QueueCore> makeGlobal(DispatchQoS qos, const char* name)
{
    return std::make_shared<QueueCore>(std::string("com.orvanta.root.") + name + "-qos", qos, QueueCore::Kind::global);
}

} // namespace

DispatchQueue::DispatchQueue(std::string label, DispatchQoS qos, Attributes attributes,
                             AutoreleaseFrequency autoreleaseFrequency, const std::optional<DispatchQueue>& target)
    : core_(std::make_shared<QueueCore>(std::move(label), qos,
                                        attributes == Attributes::concurrent ? QueueCore::Kind::concurrent
                                                                             : QueueCore::Kind::serial))
{
    (void)autoreleaseFrequency;
    (void)target;
}

DispatchQueue DispatchQueue::main()
{
    static auto* core = new std::shared_ptr<QueueCore>(
        std::make_shared<QueueCore>("com.orvanta.main-thread", DispatchQoS::userInteractive, QueueCore::Kind::main));
    return DispatchQueue(*core);
}

DispatchQueue DispatchQueue::global(DispatchQoS qos)
{
    static auto* cores = new std::array<std::shared_ptr<QueueCore>, 5>{
        makeGlobal(DispatchQoS::background, "background"),
        makeGlobal(DispatchQoS::utility, "utility"),
        makeGlobal(DispatchQoS::defaultQoS, "default"),
        makeGlobal(DispatchQoS::userInitiated, "user-initiated"),
        makeGlobal(DispatchQoS::userInteractive, "user-interactive"),
    };
    switch (qos) {
    case DispatchQoS::background: return DispatchQueue((*cores)[0]);
    case DispatchQoS::utility: return DispatchQueue((*cores)[1]);
    case DispatchQoS::unspecified:
    case DispatchQoS::defaultQoS: break;
    case DispatchQoS::userInitiated: return DispatchQueue((*cores)[3]);
    case DispatchQoS::userInteractive: return DispatchQueue((*cores)[4]);
    }
    return DispatchQueue((*cores)[2]);
}

std::optional<std::string> DispatchQueue::currentLabel()
{
    if (const auto* frame = detail::currentFrame) {
        return frame->queue->label;
    }
    return std::nullopt;
}

void DispatchQueue::submit(Block block, bool barrier) const
{
    switch (core_->kind) {
    case QueueCore::Kind::serial:
        asio::post(*core_->strand, detail::QueueJob<Block>{core_, std::move(block)});
        break;
    case QueueCore::Kind::main:
        asio::post(mainLoop().context, detail::QueueJob<Block>{core_, std::move(block)});
        break;
    case QueueCore::Kind::global:
        asio::post(sharedPool(), detail::QueueJob<Block>{core_, std::move(block)});
        break;
    case QueueCore::Kind::concurrent:
        enqueue(core_, {std::move(block), barrier, nullptr});
        break;
    }
}

void DispatchQueue::async(const DispatchWorkItem& item) const
{
    submit(Block([item] { item.perform(); }), item.flags().contains(DispatchWorkItemFlags::barrier));
}

void DispatchQueue::submitAfter(DispatchTime deadline, Block block, bool barrier) const
{
    if (deadline.isDistantFuture()) {
        return;
    }
    auto clock = Clock::current();
    if (deadline.timePoint() <= clock->now()) {
        submit(std::move(block), barrier);
        return;
    }
    // The clock keeps copyable callbacks; the block itself is move-only.
    auto shared = std::make_shared<Block>(std::move(block));
    clock->schedule(deadline.timePoint(), [queue = *this, shared, barrier] { queue.submit(std::move(*shared), barrier); });
}

void DispatchQueue::asyncAfter(DispatchTime deadline, const DispatchWorkItem& item) const
{
    submitAfter(deadline, Block([item] { item.perform(); }), item.flags().contains(DispatchWorkItemFlags::barrier));
}

void DispatchQueue::runSync(bool barrier, void (*call)(void*) noexcept, void* body) const
{
    const auto kind = core_->kind;
    const bool exclusive = kind == QueueCore::Kind::serial || kind == QueueCore::Kind::main
                           || (kind == QueueCore::Kind::concurrent && barrier);
    const auto* caller = detail::currentFrame;
    bool inside = false;
    for (const auto* frame = caller; frame && !inside; frame = frame->parent) {
        inside = frame->queue == core_.get();
    }
    if (inside && exclusive) {
        throw std::logic_error("DispatchQueue.sync: deadlock: the calling code already runs on queue '" + core_->label
                               + "', which would wait for itself");
    }
    // A reader of a concurrent queue already holds its place there: queueing again behind a
    // pending barrier, which waits for that reader, could only deadlock.
    if (inside || kind == QueueCore::Kind::global) {
        detail::ScopedFrame frame(core_.get(), caller);
        call(body);
        return;
    }

    auto gate = std::make_shared<detail::SyncGate>();
    switch (kind) {
    case QueueCore::Kind::global:
        break;
    case QueueCore::Kind::main:
        // Bound to its thread: the block runs there while the caller waits.
        asio::post(mainLoop().context, [core = core_, gate, call, body, caller] {
            {
                detail::ScopedFrame frame(core.get(), caller);
                call(body);
            }
            gate->set(&detail::SyncGate::done);
        });
        gate->await(&detail::SyncGate::done);
        return;
    case QueueCore::Kind::serial:
        // Holds the strand while the caller runs the block on its own thread.
        asio::post(*core_->strand, [gate] {
            gate->set(&detail::SyncGate::admitted);
            gate->await(&detail::SyncGate::done);
        });
        gate->await(&detail::SyncGate::admitted);
        {
            detail::ScopedFrame frame(core_.get(), caller);
            call(body);
        }
        gate->set(&detail::SyncGate::done);
        return;
    case QueueCore::Kind::concurrent:
        enqueue(core_, {Block(), barrier, gate});
        gate->await(&detail::SyncGate::admitted);
        {
            detail::ScopedFrame frame(core_.get(), caller);
            call(body);
        }
        finish(core_, barrier);
        return;
    }
}

asio::any_io_executor DispatchQueue::executor() const
{
    switch (core_->kind) {
    case QueueCore::Kind::serial: return QueueExecutor(*core_->strand, RunningQueue{core_});
    case QueueCore::Kind::main: return QueueExecutor(mainLoop().context.get_executor(), RunningQueue{core_});
    case QueueCore::Kind::concurrent:
    case QueueCore::Kind::global: break;
    }
    throw std::logic_error("DispatchQueue.executor: '" + core_->label
                           + "' is a concurrent queue; only serial queues and the main queue have an executor");
}

void dispatchMain()
{
    auto& loop = mainLoop();
    {
        std::lock_guard lock(loop.mutex);
        if (loop.running) {
            throw std::logic_error("dispatchMain: the main queue already runs on another thread");
        }
        if (loop.stopPending) {
            loop.stopPending = false;
            return;
        }
        loop.running = true;
        loop.context.restart();
    }
    {
        auto work = asio::make_work_guard(loop.context);
        for (;;) {
            try {
                loop.context.run();
                break;
            } catch (...) {
                // A handler posted through executor() threw; the main queue goes on.
            }
        }
    }
    std::lock_guard lock(loop.mutex);
    loop.running = false;
    loop.stopPending = false;
}

void stopMain()
{
    auto& loop = mainLoop();
    std::lock_guard lock(loop.mutex);
    loop.stopPending = true;
    loop.context.stop();
}

} // namespace Platform
