/*
 * Carries one unit of work from pending through executing to finished and announces the changes to
 * observers by key. For a synchronous operation start() claims the work, runs main() and finishes
 * it; the observer installed by the constructor then runs the completion block and wakes waiters.
 * Dependencies are observed too, so that one finishing re-announces "isReady" here. mutex_ guards
 * the state fields and is released before an announcement, because observers may call getters that
 * lock it again.
 */
#include "Platform/Foundation/Operation.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace Platform {

Operation::Operation()
{
    // Observing itself keeps the completion block and waitUntilFinished() right for subclasses
    // that keep their own state: whatever announces "isFinished" triggers both.
    selfToken_ = addObserver("isFinished", KeyValueObservingOptions::none, [this](const KeyValueChange&) {
        // An announcement does not prove the value is true, so the completion block is not spent
        // until isFinished() agrees.
        if (!isFinished()) {
            return;
        }
        std::function<void()> completion;
        {
            // Taking the block out under the lock makes it run once: a second announcement finds
            // it empty. It is called after the lock is released, so it may use this operation's
            // getters.
            std::lock_guard lock(mutex_);
            completion = std::exchange(completionBlock_, nullptr);
        }
        // Waiters wake even when the completion block throws.
        struct WakeWaiters {
            Operation& operation;
            ~WakeWaiters()
            {
                // A waiter holds finishedMutex_ from checking isFinished() until it sleeps.
                // Locking it here keeps the notification from falling between those two steps and
                // being lost.
                std::lock_guard lock(operation.finishedMutex_);
                operation.finishedCondition_.notify_all();
            }
        } wake{*this};
        if (completion) {
            completion();
        }
    });
}

Operation::~Operation()
{
    // A dependency may outlive this operation, so the observer placed on it by addDependency() is
    // taken off here.
    for (const auto& dependency : dependencies_) {
        dependency.operation->removeObserver(dependency.token);
    }
}

void Operation::start()
{
    // The virtual getters are asked instead of state_, since an asynchronous subclass keeps its
    // own state. Nothing is announced after main() returns, as the work may still be going on.
    if (isAsynchronous()) {
        if (isFinished()) {
            return;
        }
        if (isExecuting()) {
            throw OperationError("Operation::start: the operation is already executing");
        }
        if (!isReady()) {
            throw OperationError("Operation::start: the operation is not yet ready to execute");
        }
        main();
        return;
    }

    {
        // The lock ends before isReady() is called, because isReady() locks mutex_ itself through
        // isCancelled() and dependencies().
        std::lock_guard lock(mutex_);
        if (state_ == State::finished) {
            return;
        }
        if (state_ == State::executing || starting_) {
            throw OperationError("Operation::start: the operation is already executing");
        }
    }
    if (!isReady()) {
        throw OperationError("Operation::start: the operation is not yet ready to execute");
    }
    bool cancelled = false;
    {
        // The state is checked again because the lock was released meanwhile. If two threads both
        // pass the first check, one sets starting_ here and the other sees it and throws.
        std::lock_guard lock(mutex_);
        if (state_ != State::pending || starting_) {
            throw OperationError("Operation::start: the operation is already executing");
        }
        starting_ = true;
        cancelled = cancelled_;
    }
    // A cancelled operation goes straight from pending to finished, so waiters and dependents are
    // still released.
    if (cancelled) {
        willChangeValue("isFinished");
        {
            std::lock_guard lock(mutex_);
            state_ = State::finished;
        }
        didChangeValue("isFinished");
        return;
    }

    willChangeValue("isExecuting");
    {
        std::lock_guard lock(mutex_);
        state_ = State::executing;
    }
    didChangeValue("isExecuting");

    // The exception is held back until the finish has been announced; otherwise the state would
    // stay executing and waiters would never wake.
    std::exception_ptr failure;
    try {
        main();
    } catch (...) {
        failure = std::current_exception();
    }

    // One assignment to state_ changes both values, so both announcements open before it and close
    // after it.
    willChangeValue("isExecuting");
    willChangeValue("isFinished");
    {
        std::lock_guard lock(mutex_);
        state_ = State::finished;
    }
    didChangeValue("isExecuting");
    didChangeValue("isFinished");
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Operation::main() {}

void Operation::cancel()
{
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || state_ == State::finished) {
            return;
        }
    }
    willChangeValue("isCancelled");
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    didChangeValue("isCancelled");
    // A cancelled operation no longer waits for its dependencies.
    willChangeValue("isReady");
    didChangeValue("isReady");
}

bool Operation::isReady() const
{
    if (isCancelled()) {
        return true;
    }
    // The copy lets each isFinished() run without mutex_ held. With no dependencies the answer is
    // true.
    const auto pending = dependencies();
    return std::all_of(pending.begin(), pending.end(), [](const auto& d) { return d->isFinished(); });
}

bool Operation::isAsynchronous() const
{
    return false;
}

bool Operation::isExecuting() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::executing;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::finished;
}

bool Operation::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation)
{
    if (!operation) {
        throw OperationError("Operation::addDependency: null operation");
    }
    if (operation.get() == this) {
        throw OperationError("Operation::addDependency: an operation cannot depend on itself");
    }
    // The weak pointer is also expired inside a constructor, before a shared_ptr owns the object.
    std::weak_ptr<Operation> self = weak_from_this();
    if (self.expired()) {
        throw OperationError("Operation::addDependency: the operation must be owned by a std::shared_ptr");
    }
    willChangeValue("isReady");
    // The observer holds a weak pointer because dependencies_ already owns the other operation; a
    // strong one would keep both alive in a cycle.
    const auto token = operation->addObserver("isFinished", KeyValueObservingOptions::none,
                                              [self](const KeyValueChange&) {
                                                  if (auto strong = self.lock()) {
                                                      strong->dependencyChanged();
                                                  }
                                              });
    {
        std::lock_guard lock(mutex_);
        dependencies_.push_back({operation, token});
    }
    didChangeValue("isReady");
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Operation>> result;
    result.reserve(dependencies_.size());
    for (const auto& dependency : dependencies_) {
        result.push_back(dependency.operation);
    }
    return result;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

void Operation::waitUntilFinished()
{
    std::unique_lock lock(finishedMutex_);
    finishedCondition_.wait(lock, [this] { return isFinished(); });
}

std::optional<std::any> Operation::valueForKey(const std::string& key) const
{
    if (key == "isReady") {
        return isReady();
    }
    if (key == "isExecuting") {
        return isExecuting();
    }
    if (key == "isFinished") {
        return isFinished();
    }
    if (key == "isCancelled") {
        return isCancelled();
    }
    if (key == "isAsynchronous") {
        return isAsynchronous();
    }
    return KeyValueObservable::valueForKey(key);
}

// Readiness is computed on demand, so this stores nothing and just makes observers ask again. With
// two dependencies, the first to finish announces "isReady" while isReady() still returns false.
void Operation::dependencyChanged()
{
    willChangeValue("isReady");
    didChangeValue("isReady");
}

} // namespace Platform
