#include "OVAVRealmModels/AntivirusHistoryLog.hpp"

namespace OVAVRealmModels {

const ObjectSchema& AntivirusHistoryLog::schema()
{
    static const ObjectSchema value{
        "AntivirusHistoryLog",
        {
            {"id", PropertyType::text, false, ""},
            {"type", PropertyType::integer, false, ""},
            {"date", PropertyType::date, false, ""},
            {"status", PropertyType::integer, false, ""},
            {"scanTime", PropertyType::integer, true, ""},
            {"filesScanned", PropertyType::integer, true, ""},
            {"name", PropertyType::text, true, ""},
            {"quarantineList", PropertyType::objectList, false, "QuarantineFileLog"},
            {"appPathTriedToAccess", PropertyType::text, true, ""},
            {"protectedFoldersTriedToAccess", PropertyType::textList, false, ""},
        },
    };
    return value;
}

AntivirusHistoryLog::AntivirusHistoryLog() : ObjectBase(schema()) { }

AntivirusHistoryLog::AntivirusHistoryLog(std::string id, std::int64_t type, Platform::Date date, std::int64_t status,
    std::optional<std::int64_t> scanTime, std::optional<std::int64_t> filesScanned, std::optional<std::string> name,
    std::vector<QuarantineFileLog> quarantineList, std::optional<std::string> appPathTriedToAccess,
    std::vector<std::string> protectedFoldersTriedToAccess)
    : AntivirusHistoryLog()
{
    setId(std::move(id));
    setType(std::move(type));
    setDate(std::move(date));
    setStatus(std::move(status));
    setScanTime(std::move(scanTime));
    setFilesScanned(std::move(filesScanned));
    setName(std::move(name));
    setQuarantineList(std::move(quarantineList));
    setAppPathTriedToAccess(std::move(appPathTriedToAccess));
    setProtectedFoldersTriedToAccess(std::move(protectedFoldersTriedToAccess));
}

} // namespace OVAVRealmModels
