/*
 * Reduces a run's reply times to their extremes, mean and spread.
 */
#include "PelkoNetworking/RoundtripStatistics.hpp"

#include <algorithm>
#include <cmath>

namespace PelkoNetworking {

std::optional<RoundtripStatistics> RoundtripStatistics::of(std::span<const double> durations)
{
    // On an empty span min_element would return the end iterator, which must not be dereferenced,
    // and n would be 0.
    if (durations.empty()) {
        return std::nullopt;
    }
    RoundtripStatistics rt;
    rt.minimum = *std::min_element(durations.begin(), durations.end());
    rt.maximum = *std::max_element(durations.begin(), durations.end());
    double sum = 0;
    for (double d : durations) {
        sum += d;
    }
    const double n = static_cast<double>(durations.size());
    rt.average = sum / n;
    double squares = 0;
    for (double d : durations) {
        squares += (d - rt.average) * (d - rt.average);
    }
    // Divides by n, not n − 1: 0.010 and 0.030 give sqrt(0.0002 / 2) = 0.010.
    rt.standardDeviation = std::sqrt(squares / n);
    return rt;
}

} // namespace PelkoNetworking
