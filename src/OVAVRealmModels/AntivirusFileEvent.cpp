#include "OVAVRealmModels/AntivirusFileEvent.hpp"

namespace OVAVRealmModels {

const ObjectSchema& AntivirusFileEvent::schema()
{
    static const ObjectSchema value{
        "AntivirusFileEvent",
        {
            {"id", PropertyType::text, false, ""},
            {"date", PropertyType::date, false, ""},
            {"malwareName", PropertyType::text, true, ""},
            {"malwareType", PropertyType::text, true, ""},
            {"eventType", PropertyType::integer, false, ""},
        },
    };
    return value;
}

AntivirusFileEvent::AntivirusFileEvent() : ObjectBase(schema()) { }

AntivirusFileEvent::AntivirusFileEvent(
    std::string id, Platform::Date date, std::string malwareName, std::string malwareType, std::int64_t eventType)
    : AntivirusFileEvent()
{
    setId(std::move(id));
    setDate(std::move(date));
    setMalwareName(std::move(malwareName));
    setMalwareType(std::move(malwareType));
    setEventType(std::move(eventType));
}

} // namespace OVAVRealmModels
