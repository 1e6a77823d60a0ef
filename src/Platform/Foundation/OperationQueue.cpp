/*
 * Holds operations and starts those that are ready while the limit leaves room. addOperation()
 * observes the operation and stores an entry; its announcements lead to operationChanged(), which
 * removes it once finished and calls pump() to claim and launch others. The shared Core holds the
 * state, so jobs can outlast the queue's handle. Its mutex guards the entries, the running count
 * and the limit, and is released before calls into an operation, since announcements can come back
 * into the Core.
 */
#include "Platform/Foundation/OperationQueue.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {

// The count in running equals the number of entries whose own running flag is set; pump(),
// remove() and unclaim() change both under the mutex.
struct OperationQueue::Core : std::enable_shared_from_this<Core> {
    struct Entry {
        std::shared_ptr<Operation> operation;
        ObservationToken finishedToken;
        ObservationToken readyToken;
        bool running = false;
    };

    // A limit of 1 is what makes the main queue serial.
    explicit Core(bool isMain) : main(isMain), maxCount(isMain ? 1 : defaultMaxConcurrentOperationCount) {}

    const bool main;
    mutable std::mutex mutex;
    std::condition_variable idle;
    int maxCount;
    std::list<Entry> entries; // in the order added
    std::size_t running = 0;
    // Set while the queue holds operations, so they run on after the handle is gone.
    std::shared_ptr<Core> keepAlive;

    std::list<Entry>::iterator find(const Operation* operation)
    {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const Entry& e) { return e.operation.get() == operation; });
    }

    // An observed operation changed: drop it once finished, then start whatever may run now.
    void operationChanged(const Operation* raw)
    {
        // The raw pointer serves as a lookup key and is not dereferenced. The entry supplies an
        // owning pointer, and an announcement that arrives after removal finds no entry and ends
        // here.
        std::shared_ptr<Operation> operation;
        {
            std::lock_guard lock(mutex);
            const auto it = find(raw);
            if (it == entries.end()) {
                return;
            }
            operation = it->operation;
        }
        if (operation->isFinished()) {
            remove(operation);
        }
        pump();
    }

    void remove(const std::shared_ptr<Operation>& operation)
    {
        // This may take over the Core's reference to itself. Being declared outside the locked
        // block, it is released after the mutex is unlocked, so the Core cannot be destroyed while
        // its mutex is held.
        std::shared_ptr<Core> released;
        Entry entry;
        {
            std::lock_guard lock(mutex);
            const auto it = find(operation.get());
            if (it == entries.end()) {
                return;
            }
            entry = std::move(*it);
            entries.erase(it);
            // An operation that finished without being claimed here took no slot, so none is given
            // back.
            if (entry.running) {
                --running;
            }
            if (entries.empty()) {
                released = std::move(keepAlive);
                idle.notify_all();
            }
        }
        operation->removeObserver(entry.finishedToken);
        operation->removeObserver(entry.readyToken);
    }

    // Works in three steps: list the waiting operations under the lock, ask their readiness
    // without it, then claim under the lock again. The state may change between the steps, so the
    // last one looks up each entry afresh.
    void pump()
    {
        std::vector<std::shared_ptr<Operation>> waiting;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : entries) {
                if (!entry.running) {
                    waiting.push_back(entry.operation);
                }
            }
        }
        // Readiness is asked outside the lock: a subclass's isReady() may do anything.
        std::vector<std::shared_ptr<Operation>> ready;
        for (auto& operation : waiting) {
            if (operation->isReady()) {
                ready.push_back(std::move(operation));
            }
        }
        std::vector<std::shared_ptr<Operation>> toStart;
        {
            std::lock_guard lock(mutex);
            for (const auto& operation : ready) {
                // A negative limit skips this test. With a limit of 2, one running and three
                // ready, the first is claimed and the loop stops; the others wait for a later
                // pump(). A limit of 0 stops at once.
                if (maxCount >= 0 && running >= static_cast<std::size_t>(maxCount)) {
                    break;
                }
                const auto it = find(operation.get());
                if (it == entries.end() || it->running) {
                    continue; // finished meanwhile, or claimed by another pump
                }
                // Claiming before the lock is released keeps a concurrent pump() from starting the
                // same operation twice.
                it->running = true;
                ++running;
                toStart.push_back(operation);
            }
        }
        for (auto& operation : toStart) {
            launch(std::move(operation));
        }
    }

    void launch(std::shared_ptr<Operation> operation)
    {
        // The job owns both the Core and the operation, so they exist until start() has returned,
        // even if the entry is removed during it.
        auto job = [self = shared_from_this(), operation] {
            try {
                operation->start();
            } catch (const OperationError&) {
                // A dependency added after it was picked: it waits again for "isReady".
                if (!operation->isFinished() && !operation->isExecuting()) {
                    // The entry stays in the list and just gives back its slot.
                    self->unclaim(operation);
                }
            } catch (...) {
                // The operation's own failure; a synchronous operation is finished regardless.
            }
        };
        if (main) {
            DispatchQueue::main().async(std::move(job));
        } else {
            DispatchQueue::global().async(std::move(job));
        }
    }

    void unclaim(const std::shared_ptr<Operation>& operation)
    {
        {
            std::lock_guard lock(mutex);
            const auto it = find(operation.get());
            // If remove() has already taken the entry, its slot was returned there and must not be
            // counted down twice.
            if (it == entries.end() || !it->running) {
                return;
            }
            it->running = false;
            --running;
        }
        // The freed slot may suit another operation, and this one may have become ready in the
        // meantime.
        pump();
    }
};

OperationQueue::OperationQueue() : OperationQueue(false) {}

OperationQueue::OperationQueue(bool main) : core_(std::make_shared<Core>(main)) {}

OperationQueue::~OperationQueue() = default;

OperationQueue& OperationQueue::mainQueue()
{
    static OperationQueue queue(true);
    return queue;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(core_->mutex);
    return core_->maxCount;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    // The value -1 itself passes and means no limit.
    if (count < defaultMaxConcurrentOperationCount) {
        throw std::invalid_argument("OperationQueue::setMaxConcurrentOperationCount: " + std::to_string(count)
                                    + " is below -1");
    }
    {
        std::lock_guard lock(core_->mutex);
        // Lowering the limit does not stop running operations. With three running and a new limit
        // of 1, nothing starts until all three have ended.
        core_->maxCount = count;
    }
    core_->pump();
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation)
{
    if (!operation) {
        throw OperationError("OperationQueue::addOperation: null operation");
    }
    if (operation->isExecuting() || operation->isFinished()) {
        throw OperationError("OperationQueue::addOperation: the operation is executing or has finished");
    }
    {
        // Test and set share one lock, so of two threads adding the same operation one gets the
        // error. The flag is not cleared on removal, so an operation can be queued once in its
        // life.
        std::lock_guard lock(operation->mutex_);
        if (operation->enqueued_) {
            throw OperationError("OperationQueue::addOperation: the operation is already in a queue");
        }
        operation->enqueued_ = true;
    }
    // The operation stores this callback and the Core stores the operation, so a strong pointer
    // here would form a cycle.
    std::weak_ptr<Core> weak = core_;
    const Operation* raw = operation.get();
    auto changed = [weak, raw](const KeyValueChange&) {
        if (auto core = weak.lock()) {
            core->operationChanged(raw);
        }
    };
    Core::Entry entry{operation, {}, {}, false};
    entry.finishedToken = operation->addObserver("isFinished", KeyValueObservingOptions::none, changed);
    entry.readyToken = operation->addObserver("isReady", KeyValueObservingOptions::none, changed);
    {
        std::lock_guard lock(core_->mutex);
        core_->entries.push_back(std::move(entry));
        // The first entry makes the Core own itself; remove() ends that with the last entry.
        if (!core_->keepAlive) {
            core_->keepAlive = core_;
        }
    }
    // Covers an operation that finished or became ready before the observers were in place.
    core_->operationChanged(raw);
}

std::size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(core_->mutex);
    return core_->entries.size();
}

void OperationQueue::cancelAllOperations()
{
    // cancel() makes announcements that can reach operationChanged(), which locks this mutex and
    // may erase entries, so it runs on a copy without the lock. A cancelled waiting operation
    // counts as ready; it leaves the queue by being started and finishing.
    std::vector<std::shared_ptr<Operation>> operations;
    {
        std::lock_guard lock(core_->mutex);
        for (const auto& entry : core_->entries) {
            operations.push_back(entry.operation);
        }
    }
    for (const auto& operation : operations) {
        operation->cancel();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(core_->mutex);
    // remove() notifies when it erases the last entry. A queue that is already empty returns at
    // once.
    core_->idle.wait(lock, [this] { return core_->entries.empty(); });
}

} // namespace Platform
