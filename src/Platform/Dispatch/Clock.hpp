#pragma once
// The one time source of every timing rule. Production code reads Clock::current();
// tests install a ManualClock so windows and deadlines pass without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    // Monotonic: never jumps with the wall clock.
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Runs `fire` once, at or after `deadline`. It must be short (it runs on the clock's own
    // thread, or inside ManualClock::advance); anything longer is posted elsewhere by the caller.
    virtual TimerId schedule(TimePoint deadline, std::function<void()> fire) = 0;

    // True when the timer was removed before it fired; false when it has fired or is firing.
    virtual bool cancel(TimerId id) = 0;

    // The process-wide clock: the system clock unless a test installed another.
    static std::shared_ptr<Clock> current();
    static void setCurrent(std::shared_ptr<Clock> clock);
    static std::shared_ptr<Clock> system();
};

// Pending timers ordered by deadline, then by scheduling order.
class TimerTable {
public:
    struct Entry {
        Clock::TimerId id;
        std::function<void()> fire;
    };

    Clock::TimerId add(Clock::TimePoint deadline, std::function<void()> fire);
    bool remove(Clock::TimerId id);
    // Removes and returns the first timer due at `now`, if any.
    bool popDue(Clock::TimePoint now, Entry& out, Clock::TimePoint& deadline);
    bool earliest(Clock::TimePoint& deadline) const;
    std::size_t size() const { return byDeadline_.size(); }

private:
    std::multimap<Clock::TimePoint, Entry> byDeadline_;
    std::map<Clock::TimerId, std::multimap<Clock::TimePoint, Entry>::iterator> byId_;
    Clock::TimerId nextId_ = 1;
};

// Steady clock with one timer thread; fired callbacks run on that thread.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    TimePoint now() const override;
    TimerId schedule(TimePoint deadline, std::function<void()> fire) override;
    bool cancel(TimerId id) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    TimerTable timers_;
    bool stopping_ = false;
    std::thread thread_;
};

// A clock that moves only when told to. Timers fire inside advance(), in deadline order,
// each seeing now() equal to its own deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)));

    TimePoint now() const override;
    TimerId schedule(TimePoint deadline, std::function<void()> fire) override;
    bool cancel(TimerId id) override;

    void advance(Duration by);
    void advanceTo(TimePoint to);
    std::size_t pendingTimers() const;
    // Waits (in real time) until at least `count` timers are pending; false on time-out.
    bool waitForPendingTimers(std::size_t count,
                              std::chrono::milliseconds realTimeout = std::chrono::seconds(5)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex advancing_;
    TimePoint now_;
    TimerTable timers_;
};

// Installs a clock as Clock::current() for one scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

} // namespace Platform
