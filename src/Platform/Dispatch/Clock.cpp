/*
 * Keeps pending timers in a TimerTable and fires them either from a thread that sleeps until the
 * next deadline or from a test that moves time by hand. Both clocks guard their table with their
 * own mutex and release it around each callback, so a callback may schedule or cancel timers. The
 * process-wide clock sits in one slot with its own mutex; an empty slot means the system clock.
 */
#include "Platform/Dispatch/Clock.hpp"

#include <pthread.h>

#include <atomic>

namespace Platform {

namespace {
std::mutex& currentClockMutex()
{
    static std::mutex m;
    return m;
}
std::shared_ptr<Clock>& currentSlot()
{
    static std::shared_ptr<Clock> slot;
    return slot;
}
} // namespace

std::shared_ptr<Clock> Clock::system()
{
    // Leaked on purpose: timers may still fire while static objects are being destroyed.
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::current()
{
    {
        std::lock_guard lock(currentClockMutex());
        if (currentSlot()) {
            return currentSlot();
        }
    }
    return system();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(currentClockMutex());
    currentSlot() = std::move(clock);
}

// The table does no locking, so the owning clock must hold its mutex. A multimap inserts equal
// deadlines after existing ones, which keeps scheduling order, and its iterators survive other
// insertions and erasures, so byId_ can store them for removal by id.
Clock::TimerId TimerTable::add(Clock::TimePoint deadline, std::function<void()> fire)
{
    const auto id = nextId_++;
    auto it = byDeadline_.emplace(deadline, Entry{id, std::move(fire)});
    byId_.emplace(id, it);
    return id;
}

bool TimerTable::remove(Clock::TimerId id)
{
    auto found = byId_.find(id);
    if (found == byId_.end()) {
        return false;
    }
    byDeadline_.erase(found->second);
    byId_.erase(found);
    return true;
}

bool TimerTable::popDue(Clock::TimePoint now, Entry& out, Clock::TimePoint& deadline)
{
    // A timer whose deadline equals now is already due.
    if (byDeadline_.empty() || byDeadline_.begin()->first > now) {
        return false;
    }
    auto first = byDeadline_.begin();
    deadline = first->first;
    out = std::move(first->second);
    // Both indexes lose the timer before it fires, so a later remove() with this id returns false.
    byId_.erase(out.id);
    byDeadline_.erase(first);
    return true;
}

bool TimerTable::earliest(Clock::TimePoint& deadline) const
{
    if (byDeadline_.empty()) {
        return false;
    }
    deadline = byDeadline_.begin()->first;
    return true;
}

// thread_ is the last member declared, so everything run() touches is built before the thread
// starts.
SystemClock::SystemClock() : thread_([this] { run(); }) {}

SystemClock::~SystemClock()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the change cannot fall between the loop's check and its wait and
        // leave the thread asleep. Timers still pending are discarded unfired.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Clock::TimerId SystemClock::schedule(TimePoint deadline, std::function<void()> fire)
{
    TimerId id;
    bool sooner = false;
    {
        std::lock_guard lock(mutex_);
        TimePoint earliest;
        // Must be read before add(). With the earliest at 10 s, a new deadline of 8 s wakes the
        // thread; 10 s or 12 s does not.
        sooner = !timers_.earliest(earliest) || deadline < earliest;
        id = timers_.add(deadline, std::move(fire));
    }
    // The timer thread sleeps until the earliest deadline: only an earlier one needs to wake it
    // (every call has a time limit, so this runs once per call).
    if (sooner) {
        changed_.notify_all();
    }
    return id;
}

bool SystemClock::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    return timers_.remove(id);
}

void SystemClock::run()
{
    // A new thread inherits its creator's name, which would make the clock look like a thread of
    // whichever component first asked for it.
    pthread_setname_np(pthread_self(), "SystemClock");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        TimerTable::Entry entry;
        TimePoint deadline;
        if (timers_.popDue(now(), entry, deadline)) {
            lock.unlock();
            entry.fire();
            lock.lock();
            // Looks for another due timer before sleeping, since time has passed and the table may
            // have changed during the callback.
            continue;
        }
        if (timers_.earliest(deadline)) {
            changed_.wait_until(lock, deadline);
        } else {
            changed_.wait(lock);
        }
    }
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::TimerId ManualClock::schedule(TimePoint deadline, std::function<void()> fire)
{
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = timers_.add(deadline, std::move(fire));
    }
    // Whoever waits for pending timers counts them all, not only the earliest.
    changed_.notify_all();
    return id;
}

bool ManualClock::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    const bool removed = timers_.remove(id);
    if (removed) {
        changed_.notify_all();
    }
    return removed;
}

void ManualClock::advance(Duration by)
{
    advanceTo(now() + by);
}

void ManualClock::advanceTo(TimePoint to)
{
    // Lets one advance run at a time, and is taken before mutex_. It stays held while callbacks
    // run, so a callback must not advance this clock.
    std::lock_guard serial(advancing_);
    std::unique_lock lock(mutex_);
    for (;;) {
        TimerTable::Entry entry;
        TimePoint deadline;
        // From 0 with timers at 3 and 5, advanceTo(4) fires the first with now_ at 3, then ends at
        // 4 with the second pending. A timer that a callback adds at or before the target fires in
        // the same call.
        if (!timers_.popDue(to, entry, deadline)) {
            break;
        }
        // A timer scheduled with a past deadline fires without moving time back.
        if (deadline > now_) {
            now_ = deadline;
        }
        lock.unlock();
        changed_.notify_all();
        entry.fire();
        lock.lock();
    }
    if (to > now_) {
        now_ = to;
    }
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualClock::waitForPendingTimers(std::size_t count, std::chrono::milliseconds realTimeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, realTimeout, [&] { return timers_.size() >= count; });
}

// The saved value may be null, which restores the system clock. Nested scopes must end in reverse
// order, or an older clock is put back too early.
ScopedClock::ScopedClock(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(currentClockMutex());
    previous_ = currentSlot();
    currentSlot() = std::move(clock);
}

ScopedClock::~ScopedClock()
{
    std::lock_guard lock(currentClockMutex());
    currentSlot() = std::move(previous_);
}

} // namespace Platform
