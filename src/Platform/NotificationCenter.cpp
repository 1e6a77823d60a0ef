/*
 * Registers observers in one mutex-guarded vector and hands each posted notification to those
 * whose name and sender match. Both addObserver overloads end in add, which appends an Observer;
 * post copies the matching ones under the lock and calls deliver after releasing it, so a block
 * may itself add, remove or post. Removal takes an observer out of the vector and sets its removed
 * flag, which deliver checks because post's copies and queued closures can outlive the
 * registration.
 */
#include "Platform/NotificationCenter.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace Platform {

// Shared by the vector, post's copies and queued closures. add fills every field before the
// observer enters the vector; after that only `removed` changes, so deliver can read the others
// without the mutex.
struct NotificationCenter::Observer {
    Observer(std::uint64_t i, NotificationName n) : id(i), name(std::move(n)) {}

    std::uint64_t id;
    NotificationName name;
    // The registering observer's identity; null for token registrations.
    const void* registrant = nullptr;
    // Stays false for a registration whose sender has since been destroyed, so that observer then
    // matches nothing instead of every sender.
    bool anyObject = true;
    // Identity of the sender: its address and its owner. The weak owner keeps the control
    // block, so a new object at a reused address is never mistaken for the old one.
    const void* address = nullptr;
    std::weak_ptr<void> owner;
    std::optional<DispatchQueue> queue;
    Delivery delivery = Delivery::async;
    Block block;
    // Atomic because deliver reads it without the mutex, while both removal methods store it with
    // the mutex held.
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const
    {
        if (n.name != name) {
            return false;
        }
        if (anyObject) {
            return true;
        }
        // Two false owner_before results mean the same control block. The address is compared as
        // well, since aliasing shared pointers can share a control block yet point at different
        // subobjects. A post without an object fails here.
        return n.object && n.object.get() == address && !owner.owner_before(n.object) && !n.object.owner_before(owner);
    }
};

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter()
{
    // Leaked on purpose: observers may post or be removed while statics are destroyed.
    static auto* center = new std::shared_ptr<NotificationCenter>(std::make_shared<NotificationCenter>());
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(NotificationName name,
                                                                  const std::shared_ptr<void>& object,
                                                                  std::optional<DispatchQueue> queue, Block block,
                                                                  Delivery delivery)
{
    // The null registrant puts this registration out of reach of removal by observer, which
    // returns early on null; the token is what removes it.
    return add(nullptr, std::move(name), object, std::move(queue), std::move(block), delivery);
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const void* observer, NotificationName name,
                                                                  const std::shared_ptr<void>& object,
                                                                  std::optional<DispatchQueue> queue, Block block,
                                                                  Delivery delivery)
{
    // Null marks token registrations, so accepting it here would create an entry that removal by
    // observer could not find.
    if (observer == nullptr) {
        throw std::invalid_argument("NotificationCenter.addObserver: the observer for '" + name.rawValue()
                                    + "' is null");
    }
    return add(observer, std::move(name), object, std::move(queue), std::move(block), delivery);
}

NotificationCenter::ObserverToken NotificationCenter::add(const void* registrant, NotificationName name,
                                                          const std::shared_ptr<void>& object,
                                                          std::optional<DispatchQueue> queue, Block block,
                                                          Delivery delivery)
{
    if (!block) {
        throw std::invalid_argument("NotificationCenter.addObserver: the block for '" + name.rawValue() + "' is empty");
    }
    static std::atomic<std::uint64_t> nextId{1};
    // Relaxed order is enough: the counter only has to give distinct ids, and the mutex below
    // publishes the finished observer to other threads.
    auto observer = std::make_shared<Observer>(nextId.fetch_add(1, std::memory_order_relaxed), std::move(name));
    observer->registrant = registrant;
    observer->anyObject = object == nullptr;
    observer->address = object.get();
    observer->owner = object;
    observer->queue = std::move(queue);
    observer->delivery = delivery;
    observer->block = std::move(block);
    // Taken before the push_back, which moves `observer` away and leaves it null.
    const ObserverToken token(observer->id);
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(const ObserverToken& token)
{
    // Declared outside the locked scope, so that if this is the last reference, the block and its
    // captures are destroyed after the mutex is released. A captured object's destructor may call
    // back into the centre, and the mutex is not recursive.
    std::shared_ptr<Observer> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(observers_.begin(), observers_.end(),
                                  [&](const auto& o) { return o->id == token.id_; });
        if (found == observers_.end()) {
            return;
        }
        removed = std::move(*found);
        observers_.erase(found);
        // Set under the lock: a post that snapshots after this sees it gone, one that
        // snapshotted before sees the flag.
        removed->removed.store(true, std::memory_order_release);
    }
}

void NotificationCenter::removeObserver(const void* observer, const std::optional<NotificationName>& name)
{
    if (observer == nullptr) {
        return;
    }
    // Keeps the removed observers alive past the lock, for the same reason as in the token
    // overload.
    std::vector<std::shared_ptr<Observer>> removed;
    {
        std::lock_guard lock(mutex_);
        // True means keep: another registrant, or another name when one is given. The partition is
        // stable because post delivers in vector order; removing A from A, B, A, C leaves B, C in
        // front and both A entries behind `gone`.
        auto gone = std::stable_partition(observers_.begin(), observers_.end(), [&](const auto& o) {
            return o->registrant != observer || (name && o->name != *name);
        });
        for (auto it = gone; it != observers_.end(); ++it) {
            (*it)->removed.store(true, std::memory_order_release);
            removed.push_back(std::move(*it));
        }
        observers_.erase(gone, observers_.end());
    }
}

void NotificationCenter::post(NotificationName name, std::shared_ptr<void> object,
                              std::map<std::string, std::any> userInfo)
{
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification)
{
    // The copied pointers keep an observer valid even if it is removed while the loop below runs.
    // One added by a block during this post is not among them and sees later posts only.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_) {
            if (o->matches(notification)) {
                matching.push_back(o);
            }
        }
    }
    // An exception from a block run on this thread leaves the loop, so the observers after it do
    // not get this notification.
    for (const auto& o : matching) {
        deliver(o, notification);
    }
}

void NotificationCenter::deliver(const std::shared_ptr<Observer>& o, const Notification& notification)
{
    // Catches an observer removed after the copy was made, for instance by an earlier block of the
    // same post.
    if (o->removed.load(std::memory_order_acquire)) {
        return;
    }
    if (!o->queue) {
        o->block(notification);
        return;
    }
    if (o->delivery == Delivery::async) {
        // Captures the observer and the notification by value, since post may have returned by the
        // time this runs; the copy also keeps the sender object alive until then. The flag is read
        // again because removal can happen while the block waits in the queue.
        o->queue->async([o, notification] {
            if (!o->removed.load(std::memory_order_acquire)) {
                o->block(notification);
            }
        });
        return;
    }
    // Tells a sync() that refused to run the closure from a block that threw. The exception type
    // alone cannot, as a block may raise a std::logic_error too, std::invalid_argument being one.
    bool started = false;
    try {
        o->queue->sync([&] {
            started = true;
            if (!o->removed.load(std::memory_order_acquire)) {
                o->block(notification);
            }
        });
    } catch (const std::logic_error&) {
        if (started) {
            throw; // the block's own error
        }
        // The queue refuses a sync() only when the poster already runs on it (it would wait
        // for itself): the poster is on the queue, so the block runs here.
        o->block(notification);
    }
}

std::size_t NotificationCenter::observerCount() const
{
    std::lock_guard lock(mutex_);
    return observers_.size();
}

} // namespace Platform
