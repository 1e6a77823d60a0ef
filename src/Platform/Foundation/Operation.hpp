#pragma once
// A unit of work for an OperationQueue, observable under the key names "isReady",
// "isExecuting", "isFinished" and "isCancelled" (each value a bool through valueForKey).
//
// A synchronous operation (the default) does its work in main(); start() brackets main() with
// the executing and finished announcements. An asynchronous operation overrides
// isAsynchronous(), isExecuting() and isFinished() and announces its own state changes;
// start() then only calls main().
//
// An operation is ready when every dependency has finished, or when it is cancelled (a
// cancelled operation need not wait). Operations are shared: addDependency() and queues take
// std::shared_ptr, and an operation that gets dependencies must itself be owned by one.

#include "Platform/Foundation/KeyValueObserving.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Platform {

// A misuse that the platform would trap on: starting an operation twice or before it is
// ready, enqueuing it twice, a dependency on itself.
class OperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class Operation : public KeyValueObservable, public std::enable_shared_from_this<Operation> {
public:
    Operation();
    ~Operation() override;

    // Synchronous: OperationError when executing or not ready; nothing when finished. A
    // cancelled operation becomes finished without running main(). An exception from main()
    // still finishes the operation and then propagates.
    // Asynchronous: the same checks, then main().
    virtual void start();
    // The work. The base does nothing.
    virtual void main();
    // Marks the operation cancelled (announcing "isCancelled" and "isReady"); the work should
    // look at isCancelled() and stop. No effect on a finished operation.
    virtual void cancel();

    virtual bool isReady() const;
    virtual bool isAsynchronous() const;
    virtual bool isExecuting() const;
    virtual bool isFinished() const;
    virtual bool isCancelled() const;

    // Not ready until `operation` has finished. OperationError for itself, a null pointer, or
    // when this operation is not owned by a std::shared_ptr.
    void addDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, on the thread that announces the operation finished.
    void setCompletionBlock(std::function<void()> block);

    // Blocks until isFinished(). Not from the operation's own work.
    void waitUntilFinished();

    std::optional<std::any> valueForKey(const std::string& key) const override;

private:
    friend class OperationQueue;
    enum class State { pending, executing, finished };

    void dependencyChanged();

    mutable std::mutex mutex_;
    State state_ = State::pending;
    bool starting_ = false;
    bool cancelled_ = false;
    bool enqueued_ = false;
    struct Dependency {
        std::shared_ptr<Operation> operation;
        ObservationToken token;
    };
    std::vector<Dependency> dependencies_;
    std::function<void()> completionBlock_;
    ObservationToken selfToken_;
    // Separate from mutex_: the wait calls isFinished(), which subclasses may guard otherwise.
    std::mutex finishedMutex_;
    std::condition_variable finishedCondition_;
};

} // namespace Platform
