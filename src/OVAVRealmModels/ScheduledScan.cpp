#include "OVAVRealmModels/ScheduledScan.hpp"

namespace OVAVRealmModels {

const ObjectSchema& ScheduledScan::schema()
{
    static const ObjectSchema value{
        "ScheduledScan",
        {
            {"id", PropertyType::text, false, ""},
            {"hours", PropertyType::integer, false, ""},
            {"minutes", PropertyType::integer, false, ""},
            {"isOn", PropertyType::boolean, true, ""},
            {"lastScanDate", PropertyType::date, true, ""},
            {"weekdays", PropertyType::integerList, false, ""},
            {"scanType", PropertyType::integer, false, ""},
        },
    };
    return value;
}

ScheduledScan::ScheduledScan() : ObjectBase(schema()) { }

ScheduledScan::ScheduledScan(std::string id, std::int64_t hours, std::int64_t minutes, bool isOn,
    Platform::Date lastScanDate, std::vector<std::int64_t> weekdays, std::int64_t scanType)
    : ScheduledScan()
{
    setId(std::move(id));
    setHours(std::move(hours));
    setMinutes(std::move(minutes));
    setIsOn(std::move(isOn));
    setLastScanDate(std::move(lastScanDate));
    setWeekdays(std::move(weekdays));
    setScanType(std::move(scanType));
}

} // namespace OVAVRealmModels
