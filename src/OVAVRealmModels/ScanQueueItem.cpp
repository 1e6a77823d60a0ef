/*
 * Describes the stored layout of a queued scan and builds free objects on it.
 */
#include "OVAVRealmModels/ScanQueueItem.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& ScanQueueItem::schema()
{
    static const OVModels::ObjectSchema value{
        "ScanQueueItem",
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"timeAdded", OVModels::PropertyType::date, false, ""},
            {"scanType", OVModels::PropertyType::integer, false, ""},
        },
    };
    return value;
}

ScanQueueItem::ScanQueueItem() : OVModels::ObjectBase(schema()) { }

ScanQueueItem::ScanQueueItem(std::string id, std::int64_t scanType, Platform::Date timeAdded) : ScanQueueItem()
{
    // Each setter names its property, so assigning scanType before timeAdded is fine although the
    // schema stores them the other way round.
    setId(std::move(id));
    setScanType(std::move(scanType));
    setTimeAdded(std::move(timeAdded));
}

} // namespace OVAVRealmModels
