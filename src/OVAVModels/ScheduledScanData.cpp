/*
 * Compares two schedules, the single fields first and then the weekdays regardless of their order.
 */
#include "OVAVModels/ScheduledScanData.hpp"

#include <algorithm>
#include <functional>

namespace OVAVModels {

bool operator==(const ScheduledScanData& a, const ScheduledScanData& b)
{
    if (a.id_ != b.id_ || a.hours_ != b.hours_ || a.minutes_ != b.minutes_ || a.isOn_ != b.isOn_
        || a.lastScanDate_ != b.lastScanDate_ || a.scanType_ != b.scanType_) {
        return false;
    }
    if (a.weekdays_.size() != b.weekdays_.size()) {
        return false;
    }
    // Sorting copies leaves both schedules as they were; {monday, friday} and {friday, monday}
    // both become {friday, monday} and match.
    auto left = a.weekdays_;
    auto right = b.weekdays_;
    std::sort(left.begin(), left.end(), std::greater<>());
    std::sort(right.begin(), right.end(), std::greater<>());
    return left == right;
}

} // namespace OVAVModels
