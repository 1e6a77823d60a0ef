/*
 * Limits how many ping runs are active and makes each caller wait for its own result. A request
 * becomes a pinger in the queue, moves to the running list when a slot is free, and is started on
 * its own thread. When its result handler settles, the pinger is dropped from the lists and the
 * next one is taken. Both lists are shared state under one mutex, which is released before a
 * start, a cancel or another dispatch. Deadlines and caller cancellation run as separate tasks
 * that hold only weak references to the pinger while they wait.
 */
#include "PelkoNetworking/AsyncPingerDispatcher.hpp"

#include "AsyncPelko/Sleep.hpp"
#include "PelkoNetworking/TaskBody.hpp"
#include "AsyncPelko/TaskContext.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PelkoNetworking {

namespace {

asio::awaitable<void> runOnPingerThread(std::shared_ptr<AsyncPingerThreadHandlerProtocol> handler,
                                        std::function<void()> step)
{
    // Nobody awaits this task, so an error from the thread owner or the step ends here.
    try {
        co_await handler->execute(step);
    } catch (...) {
    }
}

// Runs `step` on the pinger's thread and forgets any failure.
void onPingerThread(const std::shared_ptr<AsyncPinger>& pinger, std::function<void(AsyncPinger&)> step)
{
    auto handler = pinger->threadHandler();
    // The bound step owns the pinger, so it stays alive until the step has run even if both lists
    // drop it meanwhile.
    std::function<void()> bound = [pinger, step = std::move(step)] { step(*pinger); };
    AsyncPelko::Task<void>::detached(detail::taskBody(&runOnPingerThread, handler, bound));
}

} // namespace

std::shared_ptr<AsyncPingerDispatcher> AsyncPingerDispatcher::make(std::int64_t maxAmountOfPings,
                                                                   ThreadHandlerFactory threadHandlerFactory,
                                                                   std::shared_ptr<Platform::IcmpSocketFactory> sockets)
{
    if (!threadHandlerFactory || !sockets) {
        throw std::invalid_argument("AsyncPingerDispatcher: needs a thread owner factory and a socket factory");
    }
    // The constructor is private, which rules out make_shared. Shared ownership is required
    // because ping calls shared_from_this.
    return std::shared_ptr<AsyncPingerDispatcher>(
        new AsyncPingerDispatcher(maxAmountOfPings, std::move(threadHandlerFactory), std::move(sockets)));
}

AsyncPingerDispatcher::AsyncPingerDispatcher(std::int64_t maxAmountOfPings, ThreadHandlerFactory factory,
                                             std::shared_ptr<Platform::IcmpSocketFactory> sockets)
    : maxAmountOfPings_(maxAmountOfPings), threadHandlerFactory_(std::move(factory)), sockets_(std::move(sockets))
{
}

void AsyncPingerDispatcher::eraseFirst(std::vector<std::shared_ptr<AsyncPinger>>& list, const std::shared_ptr<AsyncPinger>& pinger)
{
    if (auto it = std::find(list.begin(), list.end(), pinger); it != list.end()) {
        list.erase(it);
    }
}

// Starts at most one pinger per call, which is enough because each caller has just added one
// request or removed one run. Takes mutex_ itself, so it must not be called with the lock held.
void AsyncPingerDispatcher::dispatchNextPinger()
{
    std::shared_ptr<AsyncPinger> pinger;
    {
        std::lock_guard lock(mutex_);
        pinger = takeNextPinger();
    }
    if (pinger) {
        onPingerThread(pinger, [](AsyncPinger& p) { p.start(); });
    }
}

std::shared_ptr<AsyncPinger> AsyncPingerDispatcher::takeNextPinger()
{
    // With a limit of 2 and two running, 2 >= 2 leaves the queue alone. The signed comparison
    // makes a limit of 0 or less start nothing.
    if (static_cast<std::int64_t>(pingers_.size()) >= maxAmountOfPings_ || queue_.empty()) {
        return nullptr;
    }
    auto pinger = queue_.front();
    queue_.erase(queue_.begin());
    pingers_.push_back(pinger);
    return pinger;
}

asio::awaitable<AsyncPinger::PingResult> AsyncPingerDispatcher::ping(const std::string& ipv4Address, double pingTimeout,
                                                                     std::int64_t targetCount, std::optional<double> dispatchDeadline)
{
    // Pings are spaced 1 second apart here. The address is held by reference and the body first
    // runs when awaited, so the text must live until then.
    AsyncPinger::Config config(AsyncPinger::Destination::withIPv4Address(ipv4Address), pingTimeout, 1.0, targetCount);
    co_return co_await ping(std::move(config), dispatchDeadline);
}

// Coroutines here take what they use as parameters, never as lambda captures: g++ 12 has been
// seen to release a coroutine lambda's captured shared pointers twice.
asio::awaitable<void> AsyncPingerDispatcher::completion(std::shared_ptr<AsyncPingerDispatcher> self, const AsyncPinger* pinger)
{
    {
        std::lock_guard lock(self->mutex_);
        // A run can settle while still queued, for instance when its caller cancels early, so both
        // lists are searched. The raw pointer is only compared, never dereferenced.
        for (auto* list : {&self->pingers_, &self->queue_}) {
            auto it = std::find_if(list->begin(), list->end(), [pinger](const auto& p) { return p.get() == pinger; });
            if (it != list->end()) {
                list->erase(it);
            }
        }
    }
    self->dispatchNextPinger();
    co_return;
}

asio::awaitable<void> AsyncPingerDispatcher::deadline(std::shared_ptr<AsyncPingerDispatcher> self, std::weak_ptr<AsyncPinger> weak,
                                                      Platform::Clock::Duration wait, std::shared_ptr<Platform::Clock> clock)
{
    // A sleep that ends with an error is treated like one that ran out.
    try {
        co_await AsyncPelko::sleepFor(wait, clock);
    } catch (...) {
    }
    auto pinger = weak.lock();
    if (!pinger) {
        co_return;
    }
    {
        std::lock_guard lock(self->mutex_);
        // Lookup and removal share one lock, so a pinger is either moved to the running list by
        // takeNextPinger or removed here, not both. One that already left the queue is no longer
        // subject to the deadline.
        if (std::find(self->queue_.begin(), self->queue_.end(), pinger) == self->queue_.end()) {
            co_return;
        }
        eraseFirst(self->queue_, pinger);
    }
    onPingerThread(pinger, [](AsyncPinger& p) { p.cancel(); });
}

asio::awaitable<void> AsyncPingerDispatcher::enqueue(std::shared_ptr<AsyncPingerDispatcher> self, std::shared_ptr<AsyncPinger> pinger,
                                                     std::optional<double> dispatchDeadline)
{
    {
        std::lock_guard lock(self->mutex_);
        self->queue_.push_back(pinger);
    }
    // Dispatching comes before the deadline is armed, so with a free slot and an empty queue even
    // a deadline of 0 does not stop the request.
    self->dispatchNextPinger();
    // The run's end removes it; told by its result handler rather than by awaiting the result.
    std::weak_ptr<AsyncPingerDispatcher> weakSelf = self;
    // A shared pointer in the callback would form a cycle, since the pinger owns the result
    // handler that stores it.
    const AsyncPinger* identity = pinger.get();
    pinger->resultHandler()->onSettled([weakSelf, identity] {
        if (auto dispatcher = weakSelf.lock()) {
            AsyncPelko::Task<void>::onActor(dispatcher->actor_.executor(), detail::taskBody(&completion, dispatcher, identity));
        }
    });
    if (dispatchDeadline) {
        // The cap keeps the conversion to an integer duration in range: 1e9 seconds is 1e18
        // nanoseconds, below the 64-bit limit of about 9.2e18.
        const auto wait = std::chrono::duration_cast<Platform::Clock::Duration>(
            std::chrono::duration<double>(std::min(*dispatchDeadline, 1e9)));
        std::weak_ptr<AsyncPinger> weak = pinger;
        auto clock = Platform::Clock::current();
        AsyncPelko::Task<void>::onActor(self->actor_.executor(), detail::taskBody(&deadline, self, weak, wait, clock));
    }
    co_return;
}

asio::awaitable<void> AsyncPingerDispatcher::cancelRun(std::weak_ptr<AsyncPinger> weakPinger,
                                                       std::shared_ptr<AsyncPinger::ResultHandler> handler)
{
    if (auto pinger = weakPinger.lock()) {
        auto threadHandler = pinger->threadHandler();
        try {
            // An lvalue: g++ 12 has been seen to destroy a temporary passed to a coroutine twice.
            std::function<void()> step = [pinger] { pinger->cancel(); };
            co_await threadHandler->execute(step);
        } catch (...) {
        }
    }
    // Also covers a pinger that is already gone or a step that failed, so the caller is not left
    // waiting. If the outcome is already decided, this changes nothing.
    handler->cancel();
}

asio::awaitable<AsyncPinger::PingResult> AsyncPingerDispatcher::ping(AsyncPinger::Config config, std::optional<double> dispatchDeadline)
{
    if (dispatchDeadline && (!std::isfinite(*dispatchDeadline) || *dispatchDeadline < 0)) {
        throw std::invalid_argument("AsyncPingerDispatcher.ping: the dispatch deadline must be finite and not negative");
    }
    auto self = shared_from_this();
    auto handler = co_await AsyncPinger::ResultHandler::make();
    auto pinger = AsyncPinger::make(handler, std::move(config), threadHandlerFactory_(), sockets_);
    std::weak_ptr<AsyncPinger> weakPinger = pinger;
    auto queued = AsyncPelko::Task<void>::onActor(actor_.executor(), detail::taskBody(&enqueue, self, pinger, dispatchDeadline));
    // Drops this coroutine's own reference, so waiting for the result does not keep the pinger
    // alive. Awaiting the queued task ensures that the pinger is listed and its settle callback
    // registered before a cancel hook can act.
    pinger.reset();
    co_await queued.value();

    auto onCancel = [weakPinger, handler] {
        AsyncPelko::Task<void>::detached(detail::taskBody(&cancelRun, weakPinger, handler));
    };
    auto context = AsyncPelko::TaskContext::current();
    AsyncPelko::TaskContext::HookId hook = 0;
    if (context) {
        hook = context->addCancelHook(onCancel);
        // An id of 0 means no hook was registered, so the cancel is issued directly and the wait
        // below still ends through the handler.
        if (hook == 0) {
            onCancel();
        }
    }
    auto result = handler->resultTask();
    try {
        auto value = co_await result.value();
        // The hook is removed on success and on error alike, so a later cancel of the caller's
        // task does not reach a finished run.
        if (hook != 0) {
            context->removeCancelHook(hook);
        }
        co_return value;
    } catch (...) {
        if (hook != 0) {
            context->removeCancelHook(hook);
        }
        throw;
    }
}

asio::awaitable<std::pair<std::size_t, std::size_t>> AsyncPingerDispatcher::counts()
{
    // One lock covers both sizes, so a pinger moving between the lists is not counted twice or
    // missed. Running comes first, queued second.
    std::lock_guard lock(mutex_);
    co_return std::make_pair(pingers_.size(), queue_.size());
}

} // namespace PelkoNetworking
