/*
 * Builds the configuration for an antivirus database file and converts files older than schema 20.
 * The same flag decides both which classes the file holds and whether its migration does anything.
 * The migration block hands control to antivirusHistoryMigration, which walks the objects class by
 * class, reads the old columns and writes their replacements, with a default where no old value
 * can be read.
 */
#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"

#include "OVAVRealmModels/AntivirusFileEvent.hpp"
#include "OVAVRealmModels/AntivirusHistoryLog.hpp"
#include "OVAVRealmModels/AntivirusTrustedApp.hpp"
#include "OVAVRealmModels/ExcludedFile.hpp"
#include "OVAVRealmModels/QuarantineFile.hpp"
#include "OVAVRealmModels/QuarantineFileLog.hpp"
#include "OVAVRealmModels/RansomwareProtectedFolder.hpp"
#include "OVAVRealmModels/ScanQueueItem.hpp"
#include "OVAVRealmModels/ScheduledScan.hpp"

namespace OVAVRealmModels {

namespace {

// The id of ScanType.scheduledQuick and the raw value of Weekday.sunday.
constexpr std::int64_t defaultScanTypeId = 5;
constexpr std::int64_t sundayRawValue = 1;

// Copies an integer from the old column to the new one for every object of the class. With
// eventTypeRaw 2 the new eventType is 2; without a readable old value it is the fallback.
void carryInteger(OVModels::Migration& migration, const std::string& className, const std::string& from, const std::string& to,
    std::int64_t fallback)
{
    migration.enumerateObjects(className, [&](const OVModels::MigrationObject* oldObject, OVModels::MigrationObject* newObject) {
        // The old object may be null, and its value may hold no integer; both end as an empty
        // optional.
        const auto value = oldObject ? OVModels::integerValue(oldObject->value(from)) : std::nullopt;
        if (newObject) {
            newObject->setValue(to, value.value_or(fallback));
        }
    });
}

} // namespace

// Looks for the dot only in the last component, so "/a.d/b" gives an empty text and "/a/b.tar.gz"
// gives "gz". A leading dot counts as well: ".profile" gives "profile".
std::string pathExtension(const std::string& path)
{
    // A trailing "/" ends no component: "/a/b.txt/" is b.txt.
    const auto end = path.find_last_not_of('/');
    // Reached for an empty path and for one made of slashes alone.
    if (end == std::string::npos) {
        return {};
    }
    const auto trimmed = path.substr(0, end + 1);
    const auto slash = trimmed.find_last_of('/');
    const auto component = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const auto dot = component.find_last_of('.');
    return dot == std::string::npos ? std::string() : component.substr(dot + 1);
}

void antivirusHistoryMigration(OVModels::Migration& migration, std::uint64_t oldSchemaVersion, bool isSysEx)
{
    // Version 19 is still converted, 20 no longer. The flag matters beyond the version:
    // ScanQueueItem and ScheduledScan, which are walked below, are not among the extension's
    // object types.
    if (oldSchemaVersion >= 20 || isSysEx) {
        return;
    }
    carryInteger(migration, "AntivirusFileEvent", "eventTypeRaw", "eventType", 0);
    carryInteger(migration, "AntivirusTrustedApp", "typeRaw", "type", 0);
    migration.enumerateObjects("QuarantineFile", [](const OVModels::MigrationObject* oldObject, OVModels::MigrationObject* newObject) {
        const auto path = oldObject ? OVModels::textValue(oldObject->value("path")) : std::nullopt;
        if (newObject) {
            // There is no old column to carry here, so the extension is derived from the old path;
            // an object without a path gets an empty one.
            newObject->setValue("fileExtension", pathExtension(path.value_or(std::string())));
        }
    });
    carryInteger(migration, "ScanQueueItem", "scanTypeRaw", "scanType", defaultScanTypeId);
    migration.enumerateObjects("ScheduledScan", [](const OVModels::MigrationObject* oldObject, OVModels::MigrationObject* newObject) {
        auto weekdays = oldObject ? OVModels::integerListValue(oldObject->value("weekdaysRaw")) : std::nullopt;
        if (weekdays && weekdays->empty()) {
            weekdays.reset(); // an empty value takes the default, as every step does
        }
        const auto scanType = oldObject ? OVModels::integerValue(oldObject->value("scanTypeRaw")) : std::nullopt;
        if (!newObject) {
            return;
        }
        std::vector<OVModels::MigrationScalar> list;
        // Keeps the stored order and any duplicates. A missing or empty list becomes the single
        // day 1.
        for (auto day : weekdays.value_or(std::vector<std::int64_t>{sundayRawValue})) {
            list.emplace_back(day);
        }
        newObject->setValue("weekdays", list);
        newObject->setValue("scanType", scanType.value_or(defaultScanTypeId));
    });
}

OVModels::RealmConfiguration AntivirusRealmConfiguration::getConfig(
    const std::filesystem::path& pathUrl, bool isSysEx, std::uint64_t schemaVersion)
{
    OVModels::RealmConfiguration configuration;
    configuration.schemaVersion = schemaVersion;
    // isSysEx is captured by value because the block runs after getConfig has returned.
    configuration.migrationBlock = [isSysEx](OVModels::Migration& migration, std::uint64_t oldSchemaVersion) {
        antivirusHistoryMigration(migration, oldSchemaVersion, isSysEx);
    };
    configuration.fileURL = pathUrl;
    configuration.objectTypes = {ExcludedFile::schema(), QuarantineFile::schema(), AntivirusTrustedApp::schema(),
        RansomwareProtectedFolder::schema()};
    if (!isSysEx) {
        // Pointers spare a copy of each schema in the initializer list; push_back makes the one
        // copy that is kept.
        for (const auto* schema : {&ScheduledScan::schema(), &ScanQueueItem::schema(), &AntivirusFileEvent::schema(),
                 &AntivirusHistoryLog::schema(), &QuarantineFileLog::schema()}) {
            configuration.objectTypes.push_back(*schema);
        }
    }
    return configuration;
}

} // namespace OVAVRealmModels
