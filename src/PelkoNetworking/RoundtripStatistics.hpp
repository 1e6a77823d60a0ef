#pragma once
// Round-trip figures of a run's valid replies, shared by both pingers.

#include <optional>
#include <span>

namespace PelkoNetworking {

struct RoundtripStatistics {
    double minimum = 0;
    double maximum = 0;
    double average = 0;
    double standardDeviation = 0; // of the population

    // No value for no durations.
    static std::optional<RoundtripStatistics> of(std::span<const double> durations);
};

} // namespace PelkoNetworking
