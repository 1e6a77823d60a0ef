/*
 * Describes the stored layout of a scheduled scan, a list of weekdays included, and builds free
 * objects on it; the schema is made on the first call and shared afterwards.
 */
#include "OVAVRealmModels/ScheduledScan.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& ScheduledScan::schema()
{
    // The flag is true for isOn and lastScanDate alone, the two properties the header declares as
    // std::optional; flag and accessor type have to agree, as does the order with enum P.
    static const OVModels::ObjectSchema value{
        "ScheduledScan",
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"hours", OVModels::PropertyType::integer, false, ""},
            {"minutes", OVModels::PropertyType::integer, false, ""},
            {"isOn", OVModels::PropertyType::boolean, true, ""},
            {"lastScanDate", OVModels::PropertyType::date, true, ""},
            {"weekdays", OVModels::PropertyType::integerList, false, ""},
            {"scanType", OVModels::PropertyType::integer, false, ""},
        },
    };
    return value;
}

ScheduledScan::ScheduledScan() : OVModels::ObjectBase(schema()) { }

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
