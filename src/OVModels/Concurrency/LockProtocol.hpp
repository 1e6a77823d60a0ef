#pragma once
// The models library's lock interface. Besides these three, lock() and unlock() make every
// implementation usable with std::lock_guard and std::unique_lock.

namespace OVModels {

class LockProtocol {
public:
    virtual ~LockProtocol() = default;

    // Blocks until the lock is held.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Takes the lock when it is free and returns true; otherwise returns false at once.
    // (The platform spells it try(), a keyword here.)
    virtual bool tryLock() = 0;
};

} // namespace OVModels
