#pragma once
// Key-value observing: an object announces changes of its named properties ("keys") to the
// observers registered for that key. Subclasses bracket each change with willChangeValue(key)
// and didChangeValue(key); observers run synchronously on the announcing thread, in the order
// they registered. New and old values are read through valueForKey().
//
// Observers may be added or removed from any thread, also from inside a handler. An observer
// added during an announcement is not called by that announcement; one removed during it is
// not called afterwards. removeObserver() does not wait for a handler already running on
// another thread.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

enum class KeyValueObservingOptions : std::uint8_t {
    none = 0,
    newValue = 1 << 0, // the change carries the value after the change
    oldValue = 1 << 1, // the change carries the value before the change
    initial = 1 << 2,  // addObserver() calls the handler once at once (not a prior change)
    prior = 1 << 3,    // the handler is also called at willChangeValue(), with isPrior set
};

constexpr KeyValueObservingOptions operator|(KeyValueObservingOptions a, KeyValueObservingOptions b) noexcept
{
    return static_cast<KeyValueObservingOptions>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr KeyValueObservingOptions operator&(KeyValueObservingOptions a, KeyValueObservingOptions b) noexcept
{
    return static_cast<KeyValueObservingOptions>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr bool contains(KeyValueObservingOptions set, KeyValueObservingOptions option) noexcept
{
    return (set & option) == option && option != KeyValueObservingOptions::none;
}

struct KeyValueChange {
    std::string keyPath;
    // Present only when the observer asked for it and the object gave a value for the key.
    std::optional<std::any> newValue;
    std::optional<std::any> oldValue;
    // True for the call made before the change (option prior).
    bool isPrior = false;
};

// Identifies one registration; 0 is never handed out.
struct ObservationToken {
    std::uint64_t id = 0;
    friend bool operator==(const ObservationToken&, const ObservationToken&) = default;
};

class KeyValueObservable {
public:
    using Handler = std::function<void(const KeyValueChange&)>;

    KeyValueObservable() = default;
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;
    virtual ~KeyValueObservable() = default;

    // std::invalid_argument for an empty handler.
    ObservationToken addObserver(const std::string& keyPath, KeyValueObservingOptions options, Handler handler);
    // Tokens that are unknown or already removed are ignored.
    void removeObserver(ObservationToken token);

    // The current value of a key as observers see it; nothing for keys the object does not know.
    virtual std::optional<std::any> valueForKey(const std::string& key) const;

protected:
    void willChangeValue(const std::string& key);
    void didChangeValue(const std::string& key);

private:
    struct Registration {
        std::uint64_t id;
        KeyValueObservingOptions options;
        Handler handler;
        bool removed = false; // guarded by mutex_
    };
    using Snapshot = std::vector<std::shared_ptr<Registration>>;

    Snapshot observersOf(const std::string& key) const;
    bool wants(const Snapshot& observers, KeyValueObservingOptions option) const;
    void deliver(const Snapshot& observers, const KeyValueChange& change, bool priorOnly);
    bool isRegistered(const Registration& registration) const;

    mutable std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::string, Snapshot> observers_;
    // Old values taken at willChangeValue(), per announcing thread and key, innermost last.
    std::map<std::pair<std::thread::id, std::string>, std::vector<std::optional<std::any>>> pendingOld_;
};

} // namespace Platform
