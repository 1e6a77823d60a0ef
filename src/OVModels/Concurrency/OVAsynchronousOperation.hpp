#pragma once
// Base of operations whose work ends after the method that starts it. A subclass starts its
// work in executeAsyncronousBlock() and calls finish() when the work is done (also after a
// cancellation); the base keeps the executing, finished and cancelled states and announces
// their changes under "isExecuting", "isFinished" and "isCancelled", on the calling thread.
//
// Every change of state is one atomic step over the state and the cancelled flag together.
// Transitions of one operation follow one another: a transition on another thread waits until
// the one in progress has made its announcements (a handler may itself change the state on
// its own thread). Hence:
// - main() on a cancelled operation never starts the work, however close the cancel() was;
// - a cancel() that arrives while main() is inside executeAsyncronousBlock() marks the
//   operation cancelled at once and finishes it when that call has returned, so the
//   operation is never reported finished while main() is still starting the work;
// - of two racing finish() or cancel() calls, one finishes and announces, the other does
//   nothing.
// An operation that has started (main() returned) and is then cancelled is finished at once,
// as the operation queue expects; its work sees isCancelled() and should stop. finish() and
// cancel() on a finished operation return at once, also during another thread's transition.
// An observer must therefore not wait for another thread that changes this operation's state.

#include "Platform/Foundation/Operation.hpp"

#include <mutex>

namespace OVModels {

class OVAsynchronousOperation : public Platform::Operation {
public:
    OVAsynchronousOperation() = default;

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override;
    bool isFinished() const override;
    bool isCancelled() const override;

    void main() override;
    void cancel() override;

    // Marks the operation finished; nothing when it already is.
    virtual void finish();

protected:
    // Starts the work; the base does nothing. (Name spelled as the platform's code has it.)
    virtual void executeAsyncronousBlock();

private:
    enum class State { unknown, executing, finished };

    void setCancelled();
    void blockEnded();
    bool finishedNow() const;

    // Held from a transition's first announcement to its last; recursive for handlers that
    // change the state from inside an announcement.
    std::recursive_mutex transition_;
    mutable std::mutex mutex_;
    State state_ = State::unknown;
    bool cancelled_ = false;
    // main() calls inside executeAsyncronousBlock() now, and whether a cancel() waits for them.
    int blocksRunning_ = 0;
    bool finishAfterBlocks_ = false;
};

} // namespace OVModels
