#pragma once
// The time of day at which a scan runs, with the quarter-hour slot list and the reading of a
// time back from its label ("22:30", or "10:30\u202FPM" in 12-hour form).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace OVAVModels {

class AVScanTime {
public:
    // No range checks.
    AVScanTime(std::int64_t hours, std::int64_t minutes) : hours_(hours), minutes_(minutes) {}

    std::int64_t hours() const noexcept { return hours_; }
    std::int64_t minutes() const noexcept { return minutes_; }

    friend bool operator==(const AVScanTime&, const AVScanTime&) = default;

    // The 96 quarter hours of a day, 00:00 to 23:45. The list is the same for every argument.
    static std::vector<AVScanTime> getAllDayTimeSlots(const AVScanTime& startingFrom);
    // Whether the label contains "AM" or "PM" (case-sensitive).
    static bool isTwelveHoursFormattedTime(std::string_view timeLabel) noexcept;
    // "H:M" in 24-hour form, or "H:M<U+202F>AM|PM" in 12-hour form. None when the label does not
    // read, or when hours > 24 or minutes > 60 (24, 60 and negative numbers pass).
    static std::optional<AVScanTime> getScanTime(std::string_view timeLabel);

private:
    std::int64_t hours_;
    std::int64_t minutes_;
};

} // namespace OVAVModels
