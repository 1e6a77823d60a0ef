/*
 * Defines the stored columns of an antivirus file event and builds free events for the history.
 * The filling constructor delegates to the default one, which binds the object to the schema, and
 * then passes each argument through its setter.
 */
#include "OVAVRealmModels/AntivirusFileEvent.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& AntivirusFileEvent::schema()
{
    // P numbers the properties in exactly this order, so a new entry has to go into both at the
    // same position; malwareName, for example, is entry 2 here and P::MalwareName is 2.
    static const OVModels::ObjectSchema value{
        "AntivirusFileEvent",
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"date", OVModels::PropertyType::date, false, ""},
            {"malwareName", OVModels::PropertyType::text, true, ""},
            {"malwareType", OVModels::PropertyType::text, true, ""},
            {"eventType", OVModels::PropertyType::integer, false, ""},
        },
    };
    return value;
}

AntivirusFileEvent::AntivirusFileEvent() : OVModels::ObjectBase(schema()) { }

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
