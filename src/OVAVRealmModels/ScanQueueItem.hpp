#pragma once
// A scan waiting in the application's scan queue (main application's database only); scanType is
// the scan type's id.

#include "OVModels/Database/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class ScanQueueItem : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(ScanQueueItem)

    // The properties in stored order.
    enum class P : std::size_t { Id, TimeAdded, ScanType };

    // A free object with the defaults.
    ScanQueueItem();
    // A free object with these properties assigned in this order.
    ScanQueueItem(std::string id, std::int64_t scanType, Platform::Date timeAdded);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(Platform::Date, timeAdded, TimeAdded, P::TimeAdded)
    OVAVREALM_PROPERTY(std::int64_t, scanType, ScanType, P::ScanType)
};

} // namespace OVAVRealmModels
