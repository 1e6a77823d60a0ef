#pragma once
// A lap timer on the monotonic uptime clock (Platform::Clock::current(), so tests drive it with a
// ManualClock). Every operation may be called from any thread; laps are recorded one after
// another and a reading never sees a half-updated list.

#include "Platform/Dispatch/DispatchTime.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace OVModels {

class DispatchTimeChrono {
public:
    // A timer whose start and first lap begin now. The only way to start one.
    static std::shared_ptr<DispatchTimeChrono> start();

    DispatchTimeChrono(const DispatchTimeChrono&) = delete;
    DispatchTimeChrono& operator=(const DispatchTimeChrono&) = delete;

    // Ends the current lap, begins the next; the lap's length in nanoseconds.
    std::uint64_t lap();
    // Mean of the laps in nanoseconds (remainder dropped); none before the first lap.
    std::optional<std::uint64_t> avgLapTime() const;
    std::optional<std::uint64_t> minLapTime() const;
    std::optional<std::uint64_t> maxLapTime() const;
    // Nanoseconds since the start. Changes nothing: the timer keeps running.
    std::uint64_t stop() const;

    Platform::DispatchTime startTime() const noexcept { return startTime_; }
    // Uptime nanoseconds at which the current lap began.
    std::uint64_t lastLapStart() const;
    // The recorded laps in nanoseconds, oldest first.
    std::vector<std::uint64_t> laps() const;

private:
    explicit DispatchTimeChrono(Platform::DispatchTime now);

    // Guards the laps, as the timer's private serial queue would.
    mutable std::mutex serial_;
    std::vector<std::uint64_t> laps_;
    std::uint64_t lastLapStart_;
    const Platform::DispatchTime startTime_;
};

} // namespace OVModels
