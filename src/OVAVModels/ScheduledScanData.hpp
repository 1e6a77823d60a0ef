#pragma once
// One scheduled scan: time of day, days of the week, kind of scan, on or off, last run. No range
// checks: the fields hold what the application sets. No locking; its owner guards it.

#include "OVAVModels/ScanType.hpp"
#include "OVAVModels/Weekday.hpp"
#include "Platform/Foundation/Date.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace OVAVModels {

class ScheduledScanData {
public:
    ScheduledScanData(std::string id, std::int64_t hours, std::int64_t minutes, bool isOn, Platform::Date lastScanDate,
                      std::vector<Weekday> weekdays, ScanType scanType)
        : id_(std::move(id))
        , hours_(hours)
        , minutes_(minutes)
        , isOn_(isOn)
        , lastScanDate_(lastScanDate)
        , weekdays_(std::move(weekdays))
        , scanType_(std::move(scanType))
    {
    }
    virtual ~ScheduledScanData() = default;
    ScheduledScanData(const ScheduledScanData&) = default;
    ScheduledScanData& operator=(const ScheduledScanData&) = default;

    const std::string& id() const noexcept { return id_; }
    std::int64_t hours() const noexcept { return hours_; }
    std::int64_t minutes() const noexcept { return minutes_; }
    bool isOn() const noexcept { return isOn_; }
    Platform::Date lastScanDate() const noexcept { return lastScanDate_; }
    const std::vector<Weekday>& weekdays() const noexcept { return weekdays_; }
    const ScanType& scanType() const noexcept { return scanType_; }

    void setId(std::string id) { id_ = std::move(id); }
    void setHours(std::int64_t hours) noexcept { hours_ = hours; }
    void setMinutes(std::int64_t minutes) noexcept { minutes_ = minutes; }
    void setIsOn(bool isOn) noexcept { isOn_ = isOn; }
    void setLastScanDate(Platform::Date date) noexcept { lastScanDate_ = date; }
    void setWeekdays(std::vector<Weekday> weekdays) { weekdays_ = std::move(weekdays); }
    void setScanType(ScanType scanType) { scanType_ = std::move(scanType); }

    // Field by field; the weekday lists as multisets (order ignored, repetitions count). Neither
    // schedule is changed.
    friend bool operator==(const ScheduledScanData& a, const ScheduledScanData& b);

private:
    std::string id_;
    std::int64_t hours_;
    std::int64_t minutes_;
    bool isOn_;
    Platform::Date lastScanDate_;
    std::vector<Weekday> weekdays_;
    ScanType scanType_;
};

} // namespace OVAVModels
