#pragma once
// One entry of the antivirus history (main application's database only). status is the raw value
// of the status enumeration of the entry's type; quarantineList refers to stored QuarantineFileLog
// objects, which adding the entry stores too.

#include "OVModels/Database/Object.hpp"
#include "OVAVRealmModels/QuarantineFileLog.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class AntivirusHistoryLog : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(AntivirusHistoryLog)

    // The properties in stored order.
    enum class P : std::size_t {
        Id,
        Type,
        Date,
        Status,
        ScanTime,
        FilesScanned,
        Name,
        QuarantineList,
        AppPathTriedToAccess,
        ProtectedFoldersTriedToAccess
    };

    // A free object with the defaults.
    AntivirusHistoryLog();
    // A free object with these properties assigned in this order.
    // The arrays are copied, in order, into the new lists.
    AntivirusHistoryLog(std::string id, std::int64_t type, Platform::Date date, std::int64_t status,
        std::optional<std::int64_t> scanTime, std::optional<std::int64_t> filesScanned, std::optional<std::string> name,
        std::vector<QuarantineFileLog> quarantineList, std::optional<std::string> appPathTriedToAccess,
        std::vector<std::string> protectedFoldersTriedToAccess);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::int64_t, type, Type, P::Type)
    OVAVREALM_PROPERTY(Platform::Date, date, Date, P::Date)
    OVAVREALM_PROPERTY(std::int64_t, status, Status, P::Status)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, scanTime, ScanTime, P::ScanTime)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, filesScanned, FilesScanned, P::FilesScanned)
    OVAVREALM_PROPERTY(std::optional<std::string>, name, Name, P::Name)
    OVAVREALM_PROPERTY(std::vector<QuarantineFileLog>, quarantineList, QuarantineList, P::QuarantineList)
    OVAVREALM_PROPERTY(std::optional<std::string>, appPathTriedToAccess, AppPathTriedToAccess, P::AppPathTriedToAccess)
    OVAVREALM_PROPERTY(std::vector<std::string>, protectedFoldersTriedToAccess, ProtectedFoldersTriedToAccess,
        P::ProtectedFoldersTriedToAccess)
};

} // namespace OVAVRealmModels
