#pragma once
// A file moved to quarantine; the stored form of OVAVModels::QuarantineFileData without its
// display fields. Enumerations are stored as integers (the scan type as its id), the malware type
// as its text.

#include "OVAVRealmModels/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class QuarantineFile : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(QuarantineFile)

    // The properties in stored order.
    enum class P : std::size_t {
        Id,
        Name,
        FileExtension,
        Path,
        QuarantinePath,
        Size,
        Date,
        Type,
        ScanType,
        FileType,
        SystemFileType,
        MalwareName,
        MalwareMessage,
        MalwareType,
        IsMalwareRemovable,
        FoundInRealTime
    };

    // A free object with the defaults.
    QuarantineFile();
    // A free object with these properties assigned in this order.
    // size, type, fileType, the malware fields and isMalwareRemovable keep their defaults.
    QuarantineFile(std::string id, std::string name, std::string fileExtension, std::string path,
        std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
        std::optional<std::string> systemFileType);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, name, Name, P::Name)
    OVAVREALM_PROPERTY(std::string, fileExtension, FileExtension, P::FileExtension)
    OVAVREALM_PROPERTY(std::string, path, Path, P::Path)
    OVAVREALM_PROPERTY(std::string, quarantinePath, QuarantinePath, P::QuarantinePath)
    OVAVREALM_PROPERTY(std::int64_t, size, Size, P::Size)
    OVAVREALM_PROPERTY(Platform::Date, date, Date, P::Date)
    OVAVREALM_PROPERTY(std::int64_t, type, Type, P::Type)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, scanType, ScanType, P::ScanType)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, fileType, FileType, P::FileType)
    OVAVREALM_PROPERTY(std::optional<std::string>, systemFileType, SystemFileType, P::SystemFileType)
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareName, MalwareName, P::MalwareName)
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareMessage, MalwareMessage, P::MalwareMessage)
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareType, MalwareType, P::MalwareType)
    OVAVREALM_PROPERTY(bool, isMalwareRemovable, IsMalwareRemovable, P::IsMalwareRemovable)
    OVAVREALM_PROPERTY(bool, foundInRealTime, FoundInRealTime, P::FoundInRealTime)
};

} // namespace OVAVRealmModels
