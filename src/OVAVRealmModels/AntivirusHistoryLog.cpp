/*
 * Defines the stored columns of an antivirus history entry and builds free entries, including
 * their lists. The default constructor binds the object to the schema; the filling one delegates
 * to it first, because the setters work on an object that already has its properties.
 */
#include "OVAVRealmModels/AntivirusHistoryLog.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& AntivirusHistoryLog::schema()
{
    // Built once, on the first call, and shared by reference afterwards. The order must match P,
    // so status, for example, stays at index 3. The last field names the class a property refers
    // to and is filled only for quarantineList, so QuarantineFileLog has to be among the object
    // types of a database that holds this class.
    static const OVModels::ObjectSchema value{
        "AntivirusHistoryLog",
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"type", OVModels::PropertyType::integer, false, ""},
            {"date", OVModels::PropertyType::date, false, ""},
            {"status", OVModels::PropertyType::integer, false, ""},
            {"scanTime", OVModels::PropertyType::integer, true, ""},
            {"filesScanned", OVModels::PropertyType::integer, true, ""},
            {"name", OVModels::PropertyType::text, true, ""},
            {"quarantineList", OVModels::PropertyType::objectList, false, "QuarantineFileLog"},
            {"appPathTriedToAccess", OVModels::PropertyType::text, true, ""},
            {"protectedFoldersTriedToAccess", OVModels::PropertyType::textList, false, ""},
        },
    };
    return value;
}

AntivirusHistoryLog::AntivirusHistoryLog() : OVModels::ObjectBase(schema()) { }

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
