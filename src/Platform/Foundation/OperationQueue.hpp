#pragma once
// Runs operations once they are ready, at most maxConcurrentOperationCount at a time, in the
// order they were added among those ready. Each operation is started on the shared pool (the
// main queue's on Platform::DispatchQueue::main()); the queue learns that it has ended by
// observing "isFinished", and that a waiting one became ready by observing "isReady".
//
// A queue stays alive while it holds operations, also after its handle is destroyed, so work
// added to a short-lived queue still runs.

#include "Platform/Foundation/Operation.hpp"

#include <cstddef>
#include <memory>

namespace Platform {

class OperationQueue {
public:
    // No limit of the queue's own; the shared pool's threads bound what runs at once.
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Serial, on the main queue; created once.
    static OperationQueue& mainQueue();

    int maxConcurrentOperationCount() const;
    // 0 holds every operation back; std::invalid_argument below -1. A raised limit starts
    // waiting operations at once.
    void setMaxConcurrentOperationCount(int count);

    // OperationError for a null operation, one already in a queue, executing or finished.
    void addOperation(const std::shared_ptr<Operation>& operation);
    // The operations not yet finished.
    std::size_t operationCount() const;
    void cancelAllOperations();
    // Blocks until the queue holds no operation. Not from an operation of this queue, and not
    // on the main thread for the main queue (it would wait for itself).
    void waitUntilAllOperationsAreFinished();

private:
    struct Core;
    explicit OperationQueue(bool main);
    std::shared_ptr<Core> core_;
};

} // namespace Platform
