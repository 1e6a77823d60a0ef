#pragma once
// A file event kept for the history (main application's database only); eventType is the raw value
// of AntivirusFileEventType.

#include "OVModels/Database/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class AntivirusFileEvent : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(AntivirusFileEvent)

    // The properties in stored order.
    enum class P : std::size_t { Id, Date, MalwareName, MalwareType, EventType };

    // A free object with the defaults.
    AntivirusFileEvent();
    // A free object with these properties assigned in this order.
    // Both malware texts are taken as plain texts, so they always hold a value.
    AntivirusFileEvent(
        std::string id, Platform::Date date, std::string malwareName, std::string malwareType, std::int64_t eventType);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(Platform::Date, date, Date, P::Date)
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareName, MalwareName, P::MalwareName)
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareType, MalwareType, P::MalwareType)
    OVAVREALM_PROPERTY(std::int64_t, eventType, EventType, P::EventType)
};

} // namespace OVAVRealmModels
