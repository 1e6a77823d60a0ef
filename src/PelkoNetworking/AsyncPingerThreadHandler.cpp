#include "PelkoNetworking/AsyncPingerThreadHandler.hpp"

#include "AsyncPelko/Task.hpp"
#include "PelkoNetworking/TaskBody.hpp"

namespace PelkoNetworking {

asio::awaitable<void> SingleAsyncPingerThreadHandler::execute(Step step)
{
    // Passed as an lvalue: g++ 12 has been seen to destroy a temporary passed to a coroutine twice.
    co_await thread_->execute(step);
}

std::shared_ptr<LazyAsyncPingerThreadHandler> LazyAsyncPingerThreadHandler::make()
{
    return std::shared_ptr<LazyAsyncPingerThreadHandler>(new LazyAsyncPingerThreadHandler());
}

LazyAsyncPingerThreadHandler::~LazyAsyncPingerThreadHandler()
{
    if (thread_) {
        thread_->cancel();
    }
}

asio::awaitable<void> LazyAsyncPingerThreadHandler::execute(Step step)
{
    // Kept alive until the step has run.
    auto self = shared_from_this();
    std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_) {
            thread_ = std::make_shared<AsyncPelko::AsyncExecutableThread>(threadName);
        }
        thread = thread_;
    }
    co_await thread->execute(step);
}

// Coroutines take what they use as parameters: g++ 12 has been seen to release a coroutine
// lambda's captured shared pointers twice.
asio::awaitable<void> LazyAsyncPingerThreadHandler::useThread(std::shared_ptr<LazyAsyncPingerThreadHandler> self, ThreadUse use)
{
    std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread;
    {
        std::lock_guard lock(self->mutex_);
        thread = self->thread_;
    }
    use(thread);
    co_return;
}

asio::awaitable<void> LazyAsyncPingerThreadHandler::endUse(std::shared_ptr<LazyAsyncPingerThreadHandler> self)
{
    std::shared_ptr<AsyncPelko::AsyncExecutableThread> ending;
    {
        std::lock_guard lock(self->mutex_);
        if (self->users_ > 0) {
            --self->users_;
        }
        // A shared owner keeps its thread while another pinger still uses it.
        if (self->users_ == 0) {
            ending.swap(self->thread_);
        }
    }
    if (ending) {
        ending->cancel();
    }
    co_return;
}

void LazyAsyncPingerThreadHandler::withThreadIfExists(ThreadUse use)
{
    AsyncPelko::Task<void>::onActor(actor_.executor(), detail::taskBody(&useThread, shared_from_this(), std::move(use)));
}

void LazyAsyncPingerThreadHandler::retainThread()
{
    std::lock_guard lock(mutex_);
    ++users_;
}

void LazyAsyncPingerThreadHandler::killThread()
{
    AsyncPelko::Task<void>::onActor(actor_.executor(), detail::taskBody(&endUse, shared_from_this()));
}

bool LazyAsyncPingerThreadHandler::hasThread() const
{
    std::lock_guard lock(mutex_);
    return thread_ != nullptr;
}

} // namespace PelkoNetworking
