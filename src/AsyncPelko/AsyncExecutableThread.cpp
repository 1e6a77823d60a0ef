/*
 * Keeps a failure path for each admitted closure until either the run-loop block that runs it
 * claims it or close() takes it, so its awaiter is answered once. The constructor's detached task
 * stores a continuation and then starts the thread; main() answers with its run loop, which
 * execute() and cancel() both wait for. Thread and tasks share the core rather than this object,
 * so they may outlive it.
 */
#include "AsyncPelko/AsyncExecutableThread.hpp"

namespace AsyncPelko {

std::uint64_t AsyncExecutableThread::Core::admit(std::function<void()> fail)
{
    std::lock_guard lock(mutex);
    if (closed) {
        return 0;
    }
    // Ids start at 1, so 0 is free to mean refusal: the first two closures get 1 and 2.
    const auto id = nextId++;
    pending.emplace(id, std::move(fail));
    return id;
}

bool AsyncExecutableThread::Core::claim(std::uint64_t id)
{
    std::lock_guard lock(mutex);
    // Once close() has emptied the map this yields false, and the queued block skips its closure.
    return pending.erase(id) == 1;
}

void AsyncExecutableThread::Core::close()
{
    std::map<std::uint64_t, std::function<void()>> failing;
    {
        std::lock_guard lock(mutex);
        closed = true;
        failing.swap(pending);
    }
    // Called with the mutex released. A second close() finds the map empty, so cancel() and main()
    // can both call it.
    for (auto& [id, fail] : failing) {
        fail();
    }
}

AsyncExecutableThread::AsyncExecutableThread(const std::string& name)
    : core_(std::make_shared<Core>()),
      thread_(std::make_shared<Platform::RunLoopThread>(name + nameSuffix, [core = core_] { main(core); })),
      runLoopTask_(Task<RunLoopWrapper>::detached(
          [core = core_, thread = thread_]() -> asio::awaitable<RunLoopWrapper> {
              auto start = [core, thread](Continuation<RunLoopWrapper> continuation) {
                  {
                      // Stored before the thread starts, because main() looks for it just once.
                      std::lock_guard lock(core->mutex);
                      core->runLoopTaskContinuation = continuation;
                  }
                  thread->start();
              };
              co_return co_await withContinuation<RunLoopWrapper>("init(name:)", std::move(start));
          },
          currentTaskPriority()))
{
}

AsyncExecutableThread::~AsyncExecutableThread() = default;

void AsyncExecutableThread::main(const std::shared_ptr<Core>& core)
{
    auto runLoop = Platform::RunLoop::current();
    // Keeps runOnce() waiting for work instead of returning at once.
    runLoop->addKeepAlive();
    std::optional<Continuation<RunLoopWrapper>> continuation;
    {
        // Taken, not copied: its outcome holds the run loop, whose queued blocks hold the core.
        std::lock_guard lock(core->mutex);
        continuation.swap(core->runLoopTaskContinuation);
    }
    if (continuation) {
        // Answered even when already cancelled, since the task in cancel() needs the run loop to
        // stop it.
        continuation->resume(RunLoopWrapper{runLoop});
    }
    while (!core->cancelled.load(std::memory_order_acquire)) {
        if (!runLoop->runOnce()) {
            break;
        }
    }
    core->close();
}

void AsyncExecutableThread::cancel()
{
    core_->cancelled.store(true, std::memory_order_release);
    thread_->cancel();
    core_->close();
    // The run loop may not exist yet, so stopping it has to wait for the thread's answer.
    Task<void>::detached(
        [task = runLoopTask_]() -> asio::awaitable<void> {
            auto wrapper = co_await task.value();
            wrapper.runLoop->stop();
        },
        currentTaskPriority());
}

} // namespace AsyncPelko
