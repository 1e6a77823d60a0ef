#pragma once
// One scanned object as the scanners describe it: the engine's verdict plus the path and scan type
// the scanner attaches. A plain value; the copying constructor keeps the verdict and takes a new path
// and scan type (the scanners attach the file they were given and the request's scan type).

#include "OVAVModels/AntivirusEnumerations.hpp"
#include "OVAVModels/ScanType.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace Antivirus {

struct AntivirusScanResult {
    OVAVModels::AntivirusScanResultType type = OVAVModels::AntivirusScanResultType::clean;
    std::optional<OVAVModels::ScanType> scanType;
    std::string filePath;
    std::optional<OVAVModels::AntivirusFileType> fileType;
    std::int64_t fileRecursionLevel = 0;
    std::optional<std::string> malwareName;
    std::optional<std::string> malwareMessage;
    std::optional<OVAVModels::AntivirusMalwareType> malwareType;
    bool isMalwareRemovable = false;

    AntivirusScanResult() = default;
    AntivirusScanResult(OVAVModels::AntivirusScanResultType type, std::optional<OVAVModels::ScanType> scanType,
                        std::string filePath, std::optional<OVAVModels::AntivirusFileType> fileType,
                        std::int64_t fileRecursionLevel, std::optional<std::string> malwareName,
                        std::optional<std::string> malwareMessage,
                        std::optional<OVAVModels::AntivirusMalwareType> malwareType, bool isMalwareRemovable)
        : type(type), scanType(std::move(scanType)), filePath(std::move(filePath)), fileType(fileType),
          fileRecursionLevel(fileRecursionLevel), malwareName(std::move(malwareName)),
          malwareMessage(std::move(malwareMessage)), malwareType(malwareType), isMalwareRemovable(isMalwareRemovable)
    {
    }
    // The verdict of `other` with another path and scan type.
    AntivirusScanResult(std::string filePath, std::optional<OVAVModels::ScanType> scanType,
                        const AntivirusScanResult& other)
        : AntivirusScanResult(other)
    {
        this->filePath = std::move(filePath);
        this->scanType = std::move(scanType);
    }

    friend bool operator==(const AntivirusScanResult&, const AntivirusScanResult&) = default;
};

} // namespace Antivirus
