#pragma once
// A time zone by identifier ("UTC", "Europe/Berlin", "GMT+02:00"), backed by ICU's zone data.

#include "Platform/Foundation/Date.hpp"

#include <memory>
#include <optional>
#include <string>

namespace Platform {

class TimeZone {
public:
    // std::invalid_argument when ICU knows no zone of that name.
    explicit TimeZone(const std::string& identifier);
    // None when ICU knows no zone of that name.
    static std::optional<TimeZone> named(const std::string& identifier);

    static TimeZone utc();
    // The process's time zone (TZ, else /etc/localtime), determined once per process.
    static TimeZone current();

    const std::string& identifier() const noexcept;
    // Offset from UTC at `date`, daylight saving included; none for a date ICU cannot place.
    std::optional<int> secondsFromGMT(Date date) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.identifier() == b.identifier(); }

    // Opaque ICU zone, shared by copies and immutable after construction.
    struct Data;
    const Data& data() const noexcept { return *data_; }

private:
    explicit TimeZone(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

    std::shared_ptr<const Data> data_;
};

} // namespace Platform
