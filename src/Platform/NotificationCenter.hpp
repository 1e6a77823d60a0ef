#pragma once
// In-process notification centres: observers register a block for a notification name,
// optionally for one sender object, and posts reach every matching observer.
//
// Without a queue a block runs on the posting thread, synchronously, in registration order;
// with a queue it is submitted there. Observers may be added and removed from any thread,
// also from inside a block; an observer removed before a post (or before its queued block
// starts) never sees that notification. Removal does not wait for a block already running
// on another thread.
//
// Registrations either hand back a token (remove by token) or carry an observer's identity
// (remove by observer, for all names or one); both kinds live side by side. A queue observer
// may also ask the post to wait for its block, as an operation queue's observers do: the block
// then runs on the queue while the poster waits, or at once when the poster already runs on
// that queue.

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <any>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

class NotificationName {
public:
    explicit NotificationName(std::string rawValue) : rawValue_(std::move(rawValue)) {}
    const std::string& rawValue() const noexcept { return rawValue_; }
    friend auto operator<=>(const NotificationName&, const NotificationName&) = default;

private:
    std::string rawValue_;
};

// `object` is the sender; its identity (the owning pointer), not its value, selects observers.
struct Notification {
    NotificationName name;
    std::shared_ptr<void> object;
    std::map<std::string, std::any> userInfo;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    // Identifies one registration; unique across all centres of the process.
    class ObserverToken {
    public:
        friend auto operator<=>(const ObserverToken&, const ObserverToken&) = default;

    private:
        friend class NotificationCenter;
        explicit ObserverToken(std::uint64_t id) : id_(id) {}
        std::uint64_t id_;
    };

    // How a block with a queue is delivered: submitted (the post goes on), or run there while
    // the post waits for it.
    enum class Delivery { async, waitUntilDone };

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static std::shared_ptr<NotificationCenter> defaultCenter();

    // `object` null: every notification of that name; otherwise only those whose object is
    // that same object. The centre keeps no strong reference to it. std::invalid_argument for
    // an empty block.
    ObserverToken addObserver(NotificationName name, const std::shared_ptr<void>& object,
                              std::optional<DispatchQueue> queue, Block block, Delivery delivery = Delivery::async);

    // The same, registered under `observer`'s identity (its address; never dereferenced) so
    // that removeObserver(observer, ...) finds it. std::invalid_argument for a null observer.
    ObserverToken addObserver(const void* observer, NotificationName name, const std::shared_ptr<void>& object,
                              std::optional<DispatchQueue> queue, Block block, Delivery delivery = Delivery::async);

    // Unknown or already removed tokens are ignored.
    void removeObserver(const ObserverToken& token);
    // Removes the registrations made under `observer`: all of them, or those for `name` only
    // (whatever their sender). Registrations by token are never touched.
    void removeObserver(const void* observer, const std::optional<NotificationName>& name = std::nullopt);

    void post(NotificationName name, std::shared_ptr<void> object = nullptr,
              std::map<std::string, std::any> userInfo = {});
    void post(const Notification& notification);

    std::size_t observerCount() const;

private:
    struct Observer;

    ObserverToken add(const void* observer, NotificationName name, const std::shared_ptr<void>& object,
                      std::optional<DispatchQueue> queue, Block block, Delivery delivery);
    static void deliver(const std::shared_ptr<Observer>& observer, const Notification& notification);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_; // registration order
};

} // namespace Platform
