#pragma once
// A file moved to quarantine; the stored form of OVAVModels::QuarantineFileData without its
// display fields. Enumerations are stored as integers (the scan type as its id), the malware type
// as its text.

#include "OVModels/Database/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

// The properties QuarantineFile and QuarantineFileLog both store, in stored order; each class
// has one property of its own among them.
enum class QuarantinedFileProperty : std::size_t {
    Id,
    Name,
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

// The shared properties of a class whose own property is stored at OwnIndex, and reading a stored
// object of the class back.
template <class Derived, std::size_t OwnIndex>
class QuarantinedFileObject : public OVModels::ObjectBase {
public:
    static Derived fromState(std::shared_ptr<OVModels::ObjectState> state) { return Derived(std::move(state)); }

    OVAVREALM_PROPERTY(std::string, id, Id, storedIndex(QuarantinedFileProperty::Id))
    OVAVREALM_PROPERTY(std::string, name, Name, storedIndex(QuarantinedFileProperty::Name))
    OVAVREALM_PROPERTY(std::string, path, Path, storedIndex(QuarantinedFileProperty::Path))
    OVAVREALM_PROPERTY(std::string, quarantinePath, QuarantinePath, storedIndex(QuarantinedFileProperty::QuarantinePath))
    OVAVREALM_PROPERTY(std::int64_t, size, Size, storedIndex(QuarantinedFileProperty::Size))
    OVAVREALM_PROPERTY(Platform::Date, date, Date, storedIndex(QuarantinedFileProperty::Date))
    OVAVREALM_PROPERTY(std::int64_t, type, Type, storedIndex(QuarantinedFileProperty::Type))
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, scanType, ScanType, storedIndex(QuarantinedFileProperty::ScanType))
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, fileType, FileType, storedIndex(QuarantinedFileProperty::FileType))
    OVAVREALM_PROPERTY(std::optional<std::string>, systemFileType, SystemFileType,
        storedIndex(QuarantinedFileProperty::SystemFileType))
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareName, MalwareName,
        storedIndex(QuarantinedFileProperty::MalwareName))
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareMessage, MalwareMessage,
        storedIndex(QuarantinedFileProperty::MalwareMessage))
    OVAVREALM_PROPERTY(std::optional<std::string>, malwareType, MalwareType,
        storedIndex(QuarantinedFileProperty::MalwareType))
    OVAVREALM_PROPERTY(bool, isMalwareRemovable, IsMalwareRemovable,
        storedIndex(QuarantinedFileProperty::IsMalwareRemovable))
    OVAVREALM_PROPERTY(bool, foundInRealTime, FoundInRealTime, storedIndex(QuarantinedFileProperty::FoundInRealTime))

protected:
    static constexpr std::size_t ownIndex = OwnIndex;

    static constexpr std::size_t storedIndex(QuarantinedFileProperty property)
    {
        const auto shared = static_cast<std::size_t>(property);
        return shared < OwnIndex ? shared : shared + 1;
    }

    QuarantinedFileObject() : OVModels::ObjectBase(Derived::schema()) { }
    // A free object with the properties both classes' constructors assign; the rest keep their
    // defaults (size, type, fileType, the malware fields and isMalwareRemovable).
    QuarantinedFileObject(std::string id, std::string name, std::string path, std::string quarantinePath,
        Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
        std::optional<std::string> systemFileType)
        : QuarantinedFileObject()
    {
        setId(std::move(id));
        setName(std::move(name));
        setPath(std::move(path));
        setQuarantinePath(std::move(quarantinePath));
        setDate(std::move(date));
        setScanType(std::move(scanType));
        setFoundInRealTime(foundInRealTime);
        setSystemFileType(std::move(systemFileType));
    }
    explicit QuarantinedFileObject(std::shared_ptr<OVModels::ObjectState> state)
        : OVModels::ObjectBase(Derived::schema(), std::move(state))
    {
    }
};

// The schema of a class derived from QuarantinedFileObject: the shared properties in stored order
// with the class's own property `own` at `ownIndex`.
OVModels::ObjectSchema quarantinedFileSchema(std::string className, std::size_t ownIndex, OVModels::PropertyDescription own);

// fileExtension is stored after id and name.
class QuarantineFile : public QuarantinedFileObject<QuarantineFile, 2> {
public:
    static const OVModels::ObjectSchema& schema();

    // A free object with the defaults.
    QuarantineFile();
    // A free object with these properties assigned.
    QuarantineFile(std::string id, std::string name, std::string fileExtension, std::string path,
        std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
        std::optional<std::string> systemFileType);

    OVAVREALM_PROPERTY(std::string, fileExtension, FileExtension, ownIndex)

private:
    friend QuarantinedFileObject;
    explicit QuarantineFile(std::shared_ptr<OVModels::ObjectState> state) : QuarantinedFileObject(std::move(state)) { }
};

} // namespace OVAVRealmModels
