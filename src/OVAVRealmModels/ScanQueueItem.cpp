#include "OVAVRealmModels/ScanQueueItem.hpp"

namespace OVAVRealmModels {

const ObjectSchema& ScanQueueItem::schema()
{
    static const ObjectSchema value{
        "ScanQueueItem",
        {
            {"id", PropertyType::text, false, ""},
            {"timeAdded", PropertyType::date, false, ""},
            {"scanType", PropertyType::integer, false, ""},
        },
    };
    return value;
}

ScanQueueItem::ScanQueueItem() : ObjectBase(schema()) { }

ScanQueueItem::ScanQueueItem(std::string id, std::int64_t scanType, Platform::Date timeAdded) : ScanQueueItem()
{
    setId(std::move(id));
    setScanType(std::move(scanType));
    setTimeAdded(std::move(timeAdded));
}

} // namespace OVAVRealmModels
