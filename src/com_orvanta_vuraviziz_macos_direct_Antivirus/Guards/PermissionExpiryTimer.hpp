#pragma once
// The expiry timer of the guards that ask the user (camera, protected folders): fires at once and then
// every interval on Platform::Clock, and refuses every pending question whose age has reached its
// timeout minus the margin. Refused entries stay in the cache with their refusal. Created once per
// guard; switching the guard off does not stop it.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventCacheManager.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace Antivirus {

class PermissionExpiryTimer {
public:
    struct Settings {
        double timeoutMargin = 2.0;
        double interval = 1.0;
    };

    // `settings` is read at every tick; `refusal` is the answer expired entries get.
    PermissionExpiryTimer(std::weak_ptr<ESEventCacheManager> cache, std::function<Settings()> settings,
                          ESEventAuthAction refusal);
    ~PermissionExpiryTimer();
    PermissionExpiryTimer(const PermissionExpiryTimer&) = delete;
    PermissionExpiryTimer& operator=(const PermissionExpiryTimer&) = delete;

    // Starts the timer unless it runs.
    void start();
    bool isRunning() const;

    // One pass at `now` (seconds on the clock): refuses the expired pending entries; returns how many.
    // The timer passes its tick's own time, so a late pass never refuses early or late.
    static std::size_t expire(ESEventCacheManager& cache, double timeoutMargin, ESEventAuthAction refusal, double now);

private:
    struct State;
    static void scheduleNext(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace Antivirus
