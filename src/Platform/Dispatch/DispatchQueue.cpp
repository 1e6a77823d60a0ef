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
#include <optional>
#include <stdexcept>

namespace Platform {
namespace detail {

struct QueueCore::Fifo {
    struct Pending {
        Block block;
        bool barrier;
        // Set for a sync() caller, who runs its block itself once admitted.
        bool* admitted;
    };
    // Admitted and waiting for a thread: a pool job, or a sync() caller waiting behind it.
    struct Ready {
        Block block;
        bool exclusive;
    };

    explicit Fifo(bool serial) : serial(serial) {}

    const bool serial;
    std::mutex mutex;
    // Wakes sync() callers: their block was admitted, or a block they may run became ready.
    std::condition_variable changed;
    std::deque<Pending> pending;
    std::deque<Ready> ready;
    // Admitted and not yet finished (ready, running, or a sync() caller's).
    std::size_t running = 0;
    bool exclusiveRunning = false;
};

QueueCore::QueueCore(std::string label, DispatchQoS qos, Kind kind)
    : label(std::move(label)), qos(qos), kind(kind)
{
    if (kind == Kind::serial || kind == Kind::concurrent) {
        fifo = std::make_unique<Fifo>(kind == Kind::serial);
    }
}

QueueCore::~QueueCore() = default;

} // namespace detail

namespace {

using detail::Block;
using detail::QueueCore;
using Fifo = QueueCore::Fifo;

// How many blocks one pool job runs back to back before it makes room for other work.
constexpr int kBlocksPerJob = 32;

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
// check also hold for coroutines that run on the main queue.
struct RunningQueue {
    std::shared_ptr<QueueCore> core;

    struct Scope {
        explicit Scope(const RunningQueue& q) : frame(q.core.get()) {}
        detail::ScopedFrame frame;
    };

    bool operator==(const RunningQueue& other) const noexcept { return core == other.core; }
};

using MainExecutor = ScopedExecutor<RunningQueue>;

// Moves every block the FIFO may start now out of `pending`: a sync() caller's is marked
// admitted, the others become ready. Returns how many became ready. Caller holds the mutex.
std::size_t admit(Fifo& f)
{
    std::size_t ready = 0;
    while (!f.pending.empty() && !f.exclusiveRunning) {
        auto& front = f.pending.front();
        const bool exclusive = f.serial || front.barrier;
        if (exclusive) {
            if (f.running > 0) {
                break;
            }
            f.exclusiveRunning = true;
        }
        ++f.running;
        if (front.admitted) {
            *front.admitted = true;
        } else {
            f.ready.push_back({std::move(front.block), exclusive});
            ++ready;
        }
        f.pending.pop_front();
    }
    return ready;
}

void runReady(const std::shared_ptr<QueueCore>& core);

void postJobs(const std::shared_ptr<QueueCore>& core, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        asio::post(sharedPool(), [core] { runReady(core); });
    }
}

// Ends an admitted block and starts what may follow it; `keep` of the blocks that became
// ready are left to the calling runner instead of new pool jobs.
void finish(const std::shared_ptr<QueueCore>& core, bool exclusive, std::size_t keep = 0)
{
    auto& f = *core->fifo;
    std::size_t ready = 0;
    {
        std::lock_guard lock(f.mutex);
        --f.running;
        if (exclusive) {
            f.exclusiveRunning = false;
        }
        ready = admit(f);
    }
    // Waiters wake for their own admission and to help with ready blocks.
    f.changed.notify_all();
    postJobs(core, ready > keep ? ready - keep : 0);
}

void enqueue(const std::shared_ptr<QueueCore>& core, Fifo::Pending item)
{
    auto& f = *core->fifo;
    std::size_t ready = 0;
    {
        std::lock_guard lock(f.mutex);
        f.pending.push_back(std::move(item));
        ready = admit(f);
    }
    if (ready > 0) {
        f.changed.notify_all();
        postJobs(core, ready);
    }
}

std::optional<Fifo::Ready> takeReady(Fifo& f)
{
    std::lock_guard lock(f.mutex);
    if (f.ready.empty()) {
        return std::nullopt;
    }
    auto item = std::move(f.ready.front());
    f.ready.pop_front();
    return item;
}

// An async block ends here: an exception escaping it is dropped once it has ended. Its
// captures are released within its own turn, so a block admitted after it (a sync() caller's
// among them) never sees them still held.
void runBlock(const QueueCore* core, Block& block, const detail::ExecutionFrame* parent)
{
    detail::ScopedFrame frame(core, parent);
    try {
        block();
    } catch (...) {
    }
    block = Block();
}

// A pool job: runs ready blocks (not necessarily the one it was posted for: a waiting sync()
// caller may have taken that one) until none is left or its share is used up.
void runReady(const std::shared_ptr<QueueCore>& core)
{
    auto& f = *core->fifo;
    for (int round = 0; round < kBlocksPerJob; ++round) {
        auto item = takeReady(f);
        if (!item) {
            return;
        }
        runBlock(core.get(), item->block, nullptr);
        // A serial queue's next block is run by this job, without a trip through the pool.
        finish(core, item->exclusive, round + 1 < kBlocksPerJob ? 1 : 0);
    }
}

// Runs the blocks of a serial queue through its FIFO, so coroutines on it take turns with
// its blocks; handlers never run inline (blocking.never).
class FifoExecutor {
public:
    explicit FifoExecutor(std::shared_ptr<QueueCore> core) noexcept : core_(std::move(core)) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return sharedPool(); }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    FifoExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function>
    void execute(Function&& f) const
    {
        enqueue(core_, {Block(std::forward<Function>(f)), false, nullptr});
    }

    friend bool operator==(const FifoExecutor& a, const FifoExecutor& b) noexcept { return a.core_ == b.core_; }
    friend bool operator!=(const FifoExecutor& a, const FifoExecutor& b) noexcept { return !(a == b); }

private:
    std::shared_ptr<QueueCore> core_;
};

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
    case QueueCore::Kind::concurrent:
        enqueue(core_, {std::move(block), barrier, nullptr});
        break;
    case QueueCore::Kind::main:
        asio::post(mainLoop().context, detail::QueueJob<Block>{core_, std::move(block)});
        break;
    case QueueCore::Kind::global:
        asio::post(sharedPool(), detail::QueueJob<Block>{core_, std::move(block)});
        break;
    }
}

void DispatchQueue::submitOrRunHere(Block block) const
{
    if (core_->kind != QueueCore::Kind::serial) {
        submit(std::move(block), false);
        return;
    }
    auto& f = *core_->fifo;
    bool here = false;
    {
        std::lock_guard lock(f.mutex);
        if (f.pending.empty() && f.running == 0) {
            // Admitted as the queue's one running block, like a pool job would be.
            ++f.running;
            f.exclusiveRunning = true;
            here = true;
        }
    }
    if (!here) {
        enqueue(core_, {std::move(block), false, nullptr});
        return;
    }
    runBlock(core_.get(), block, detail::currentFrame);
    finish(core_, true);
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

    if (kind == QueueCore::Kind::main) {
        // Bound to its thread: the block runs there while the caller waits.
        struct Done {
            std::mutex mutex;
            std::condition_variable changed;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        asio::post(mainLoop().context, [core = core_, done, call, body, caller] {
            {
                detail::ScopedFrame frame(core.get(), caller);
                call(body);
            }
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->changed.notify_all();
        });
        std::unique_lock lock(done->mutex);
        done->changed.wait(lock, [&] { return done->done; });
        return;
    }

    const bool exclusiveHere = kind == QueueCore::Kind::serial || barrier;
    auto& f = *core_->fifo;
    bool admitted = false;
    enqueue(core_, {Block(), barrier, &admitted});
    {
        std::unique_lock lock(f.mutex);
        for (;;) {
            f.changed.wait(lock, [&] { return admitted || !f.ready.empty(); });
            if (admitted) {
                break;
            }
            // Blocks ahead of this one are run here rather than waited for, so the wait never
            // depends on a free pool thread. They run on behalf of the caller, who holds its
            // own queues meanwhile.
            auto item = std::move(f.ready.front());
            f.ready.pop_front();
            lock.unlock();
            runBlock(core_.get(), item.block, caller);
            finish(core_, item.exclusive);
            lock.lock();
        }
    }
    {
        detail::ScopedFrame frame(core_.get(), caller);
        call(body);
    }
    finish(core_, exclusiveHere);
}

asio::any_io_executor DispatchQueue::executor() const
{
    switch (core_->kind) {
    case QueueCore::Kind::serial: return FifoExecutor(core_);
    case QueueCore::Kind::main: return MainExecutor(mainLoop().context.get_executor(), RunningQueue{core_});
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
