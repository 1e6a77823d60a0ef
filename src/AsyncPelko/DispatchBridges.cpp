/*
 * Rate-limits actions per key through two process-wide tables, one of throttle windows and one of
 * waiting debounced work items. A throttle call decides under the table lock whether to run,
 * replace or open a window, then acts after releasing it and hands the entry's clean-up to
 * debounce. A debounce call puts its entry in the table, schedules it, and only then cancels the
 * one it displaced. Callers' functions run outside the locks, which are not re-entrant.
 */
#include "AsyncPelko/DispatchBridges.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"

#include <unordered_map>

namespace AsyncPelko {

namespace {

struct ThrottleItem {
    // Start of the window, not the latest call: calls inside the window leave it alone, so a
    // steady stream cannot push the end back.
    Platform::DispatchTime lastCallTime;
    Platform::DispatchTimeInterval interval;
    std::function<void()> action;
    std::function<void()> onThrottle;
};

struct DebounceItem {
    Platform::DispatchWorkItem workItem;
    std::function<void()> onDebounce;
    // Fresh for each debounce call and compared by address; the work item holds it too, so the
    // address cannot be reused while that item may still compare it.
    std::shared_ptr<const char> identity;
};

// Each throttle key has its own clean-up, kept apart from debounce calls on the queue.
struct ThrottleCleanupKey {
    AnyHashable key;
    bool operator==(const ThrottleCleanupKey& other) const { return key == other.key; }
};

// Process-wide and never destroyed: window ends and clean-ups may fire during exit.
Atomic<std::unordered_map<AnyHashable, std::shared_ptr<ThrottleItem>>>& throttleItems()
{
    static auto* table = new Atomic<std::unordered_map<AnyHashable, std::shared_ptr<ThrottleItem>>>({});
    return *table;
}

Atomic<std::unordered_map<AnyHashable, DebounceItem>>& debounceItems()
{
    static auto* table = new Atomic<std::unordered_map<AnyHashable, DebounceItem>>({});
    return *table;
}

AnyHashable keyOf(const Platform::DispatchQueue& queue, const std::optional<AnyHashable>& context)
{
    return context ? *context : AnyHashable(queue.label());
}

} // namespace
} // namespace AsyncPelko

template <>
struct std::hash<AsyncPelko::ThrottleCleanupKey> {
    std::size_t operator()(const AsyncPelko::ThrottleCleanupKey& k) const { return k.key.hash() ^ 0x9e3779b97f4a7c15ULL; }
};

namespace AsyncPelko {

void throttle(const Platform::DispatchQueue& queue, Platform::DispatchTimeInterval interval,
              std::optional<AnyHashable> context, std::function<void()> onThrottle, std::function<void()> action)
{
    const AnyHashable key = keyOf(queue, context);
    std::function<void()> replacedNotice;
    std::shared_ptr<ThrottleItem> opened;
    bool runNow = false;

    throttleItems().modify([&](auto& table) {
        const auto now = Platform::DispatchTime::now();
        auto found = table.find(key);
        // With a 100 ms window opened at 0, a call at 60 ms replaces the pending action, while one
        // at exactly 100 ms opens a new window.
        if (found != table.end() && now < found->second->lastCallTime + found->second->interval) {
            auto& item = *found->second;
            replacedNotice = std::exchange(item.onThrottle, std::move(onThrottle));
            item.action = action;
            return;
        }
        if (found != table.end()) {
            // A new item rather than an update in place: the old window's timer keeps its own
            // item, so an action still pending there is not lost.
            opened = std::make_shared<ThrottleItem>(ThrottleItem{now, interval, action, std::move(onThrottle)});
            found->second = opened;
            return;
        }
        // The first action runs at once, so the item starts with a no-op and no notice; the
        // window's end does nothing unless a later call replaces it.
        opened = std::make_shared<ThrottleItem>(ThrottleItem{now, interval, [] {}, nullptr});
        table.emplace(key, opened);
        runNow = true;
    });

    // Notices and actions run without the table lock, so they may throttle or debounce again.
    if (replacedNotice) {
        replacedNotice();
    }
    if (runNow) {
        queue.async(action);
    }
    if (opened) {
        queue.asyncAfter(Platform::DispatchTime::now() + interval, [opened] {
            std::function<void()> pending;
            // The lock guards the item's action, which calls inside the window overwrite; the copy
            // lets it run after the lock is released.
            throttleItems().modify([&](auto&) { pending = opened->action; });
            if (pending) {
                pending();
            }
        });
    }
    // Each call restarts this countdown: with a 100 ms interval the entry goes one second after
    // the last call, and the next call runs at once again.
    debounce(queue, interval * 10, AnyHashable(ThrottleCleanupKey{key}), nullptr,
             [key] { throttleItems().modify([&](auto& table) { table.erase(key); }); });
}

void debounce(const Platform::DispatchQueue& queue, Platform::DispatchTimeInterval interval,
              std::optional<AnyHashable> context, std::function<void()> onDebounce, std::function<void()> action)
{
    const AnyHashable key = keyOf(queue, context);
    // The item removes the entry after its action only while the entry is still its own.
    auto identity = std::make_shared<const char>('\0');
    Platform::DispatchWorkItem workItem([key, action = std::move(action), identity] {
        action();
        debounceItems().modify([&](auto& table) {
            auto found = table.find(key);
            if (found != table.end() && found->second.identity == identity) {
                table.erase(found);
            }
        });
    });

    std::optional<DebounceItem> previous;
    debounceItems().modify([&](auto& table) {
        auto found = table.find(key);
        if (found != table.end()) {
            previous = std::move(found->second);
            found->second = DebounceItem{workItem, std::move(onDebounce), identity};
        } else {
            table.emplace(key, DebounceItem{workItem, std::move(onDebounce), identity});
        }
    });
    // Stored before it is scheduled, so even a zero interval finds its own entry.
    queue.asyncAfter(Platform::DispatchTime::now() + interval, workItem);

    if (previous) {
        // Cancelling may come too late for an item that has already started; its identity check
        // then keeps it from erasing the new entry.
        previous->workItem.cancel();
        if (previous->onDebounce) {
            previous->onDebounce();
        }
    }
}

} // namespace AsyncPelko
