#pragma once
// An event the application records about a detected file (it could not be deleted, or the name
// of its malware). No equality and no coded form: it is only stored.

#include "OVAVModels/AntivirusEnumerations.hpp"
#include "Platform/Foundation/Date.hpp"

#include <optional>
#include <string>

namespace OVAVModels {

class AntivirusFileEventData {
public:
    AntivirusFileEventData(std::string id, Platform::Date date, std::optional<std::string> malwareName,
                           std::optional<std::string> malwareType, AntivirusFileEventType eventType)
        : id_(std::move(id))
        , date_(date)
        , malwareName_(std::move(malwareName))
        , malwareType_(std::move(malwareType))
        , eventType_(eventType)
    {
    }

    const std::string& id() const noexcept { return id_; }
    Platform::Date date() const noexcept { return date_; }
    const std::optional<std::string>& malwareName() const noexcept { return malwareName_; }
    // The category as text, not the malware-type enumeration.
    const std::optional<std::string>& malwareType() const noexcept { return malwareType_; }
    AntivirusFileEventType eventType() const noexcept { return eventType_; }

private:
    std::string id_;
    Platform::Date date_;
    std::optional<std::string> malwareName_;
    std::optional<std::string> malwareType_;
    AntivirusFileEventType eventType_;
};

} // namespace OVAVModels
