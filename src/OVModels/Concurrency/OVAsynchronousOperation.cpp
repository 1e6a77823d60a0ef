/*
 * Moves an operation between its states and announces each change to observers. Two locks share
 * the work: mutex_ guards the fields for short reads and writes, while transition_ keeps a whole
 * change, with its will and did calls, apart from other changes. Observers are called without
 * mutex_ held, so they may query the state. cancel() calls finish() while holding transition_, so
 * that lock must be re-lockable by its owner.
 */
#include "OVModels/Concurrency/OVAsynchronousOperation.hpp"

namespace OVModels {

bool OVAsynchronousOperation::isExecuting() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::executing;
}

bool OVAsynchronousOperation::isFinished() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::finished;
}

bool OVAsynchronousOperation::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// The default does nothing. main() does not mark the operation finished when the block returns, so
// unless it was cancelled meanwhile it stays executing until finish() is called.
void OVAsynchronousOperation::executeAsyncronousBlock() {}

void OVAsynchronousOperation::main()
{
    {
        std::unique_lock transition(transition_);
        State from;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                return;
            }
            from = state_;
            if (from == State::executing) {
                ++blocksRunning_; // runs the block again without announcing anything
            }
        }
        if (from != State::executing) {
            // A finished operation can be run again, which changes isFinished as well as
            // isExecuting.
            const bool fromFinished = from == State::finished;
            if (fromFinished) {
                willChangeValue("isFinished");
            }
            willChangeValue("isExecuting");
            bool moved = false;
            {
                // Checked again with the move: an observer called above may have cancelled.
                std::lock_guard lock(mutex_);
                if (!cancelled_ && state_ == from) {
                    state_ = State::executing;
                    ++blocksRunning_;
                    moved = true;
                }
            }
            // The did calls are made even when the move was refused, so each will call has its
            // match.
            if (fromFinished) {
                didChangeValue("isFinished");
            }
            didChangeValue("isExecuting");
            if (!moved) {
                return;
            }
        }
    }
    // transition_ is released by now, so other threads can finish or cancel while the block runs.
    try {
        executeAsyncronousBlock();
    } catch (...) {
        // Without this a throwing block would stay counted, and a later cancel() would wait for a
        // block that has already ended.
        blockEnded();
        throw;
    }
    blockEnded();
}

void OVAsynchronousOperation::blockEnded()
{
    bool finishNow = false;
    {
        std::lock_guard lock(mutex_);
        --blocksRunning_;
        // With two blocks running, the first to end takes the count from 2 to 1 and leaves the
        // request; the second reaches 0 and finishes.
        if (blocksRunning_ == 0 && finishAfterBlocks_) {
            finishAfterBlocks_ = false;
            finishNow = true;
        }
    }
    if (finishNow) {
        finish();
    }
}

bool OVAsynchronousOperation::finishedNow() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::finished;
}

void OVAsynchronousOperation::finish()
{
    // Lets a repeated finish() return at once, even while another thread holds transition_.
    if (finishedNow()) {
        return; // without waiting for a transition in progress
    }
    std::unique_lock transition(transition_);
    for (;;) {
        State from;
        {
            std::lock_guard lock(mutex_);
            from = state_;
        }
        if (from == State::finished) {
            return;
        }
        const bool fromExecuting = from == State::executing;
        if (fromExecuting) {
            willChangeValue("isExecuting");
        }
        willChangeValue("isFinished");
        bool moved = false;
        {
            std::lock_guard lock(mutex_);
            if (state_ == from) {
                state_ = State::finished;
                moved = true;
            }
        }
        if (fromExecuting) {
            didChangeValue("isExecuting");
        }
        didChangeValue("isFinished");
        if (moved) {
            return;
        }
        // An observer above changed the state itself; finish from where it is now.
    }
}

void OVAsynchronousOperation::cancel()
{
    if (finishedNow()) {
        return;
    }
    std::unique_lock transition(transition_);
    // Asked again because the operation may have finished while this thread waited for
    // transition_.
    if (finishedNow()) {
        return;
    }
    setCancelled();
    {
        std::lock_guard lock(mutex_);
        if (blocksRunning_ > 0) {
            finishAfterBlocks_ = true; // main() finishes once the block has returned
            return;
        }
    }
    // The flag is set, so no main() can start the work from here on.
    if (isReady() || isExecuting()) {
        finish();
    }
}

void OVAsynchronousOperation::setCancelled()
{
    {
        std::lock_guard lock(mutex_);
        // A repeated cancel() announces nothing.
        if (cancelled_) {
            return;
        }
    }
    willChangeValue("isCancelled");
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    didChangeValue("isCancelled");
}

} // namespace OVModels
