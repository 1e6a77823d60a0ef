/*
 * Keeps the quarantine records, protected folders, trusted apps and exclusions in a Realm
 * database, with every access run as a block on the manager's queue and the database opened anew
 * inside that block. Reads and quarantine changes make the caller wait, while the updates of the
 * folder, app and exclusion lists are posted and return at once. Each such update swaps the stored
 * list for the given one inside a single write, and a failure there reaches only the log. The JSON
 * entry points decode first and then hand the records to those same updates, so bad JSON never
 * touches the database.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"

#include "OVAVModels/RecordListCoding.hpp"
#include "OVAVRealmModels/AntivirusRealmOpener.hpp"
#include "OVAVRealmModels/ExtensionRecordConversions.hpp"
#include "OVLog/DiagLog.hpp"
#include "OVModels/Settings/OVSettings.hpp"

#include <set>

namespace Antivirus {

namespace {

void fileManagerLogError(const std::string& message, const std::exception& error)
{
    OVLog::DiagLog::shared()->logError(message + ". Error: " + error.what());
}

// Throws at the first repeated id, before anything is written. With the ids a, b, a the third
// insert reports that nothing was added, and the error names a. Without this check two records of
// one list would end up on the same stored object.
template <class Record>
void fileManagerRequireUniqueIds(const std::vector<Record>& records)
{
    std::set<std::string> ids;
    for (const auto& record : records) {
        if (!ids.insert(record.id()).second) {
            throw std::invalid_argument("the list holds the id " + record.id() + " twice");
        }
    }
}

} // namespace

// The opener used when the manager is given none. The settings are looked up on each call, so
// every operation opens the database with the settings as they stand at that moment.
std::shared_ptr<OVModels::Realm> getAntivirusRealm()
{
    return OVAVRealmModels::openAntivirusRealm(OVModels::OVSettings::standard().antivirusSystemExtension);
}

// The manager has to be owned by a shared_ptr from the start, because the posted updates call
// shared_from_this(), which throws on an object without such an owner.
std::shared_ptr<AntivirusFileManager> AntivirusFileManager::make(Opener opener)
{
    return std::shared_ptr<AntivirusFileManager>(new AntivirusFileManager(std::move(opener)));
}

// An empty opener would throw when called, so it is replaced here by getAntivirusRealm and opener_
// can be called without a check later.
AntivirusFileManager::AntivirusFileManager(Opener opener)
    : opener_(opener ? std::move(opener) : Opener(&getAntivirusRealm)), queue_("AntivirusFileManager")
{
}

// Turns a null realm into an exception, so the operations may use the result unchecked and handle
// "no database" the same way as any other failure to open it.
std::shared_ptr<OVModels::Realm> AntivirusFileManager::open()
{
    auto realm = opener_();
    if (!realm) {
        throw OVModels::RealmError(OVModels::RealmError::Code::fileAccess, "no antivirus database");
    }
    return realm;
}

// The empty block has no work of its own: the point is to wait in the queue behind updates posted
// earlier, so their outcome is settled once this returns.
void AntivirusFileManager::drain()
{
    queue_.sync([] {});
}

namespace {

// The common step of the get operations: an unreadable database answers nothing (logged).
template <class Read>
auto fileManagerGetFileList(AntivirusFileManager& manager, const Platform::DispatchQueue& queue, Read read)
    -> decltype(read())
{
    (void)manager;
    // The return type is spelled out because a lambda cannot deduce one from "return {}". After a
    // failure the caller gets an empty list, which looks the same as a database without records;
    // only the log tells them apart.
    return queue.sync([&]() -> decltype(read()) {
        try {
            return read();
        } catch (const std::exception& error) {
            fileManagerLogError("Getting files failed", error);
            return {};
        }
    });
}

} // namespace

std::vector<OVAVModels::QuarantineFileData> AntivirusFileManager::getQuarantineFiles()
{
    return fileManagerGetFileList(*this, queue_, [this] {
        std::vector<OVAVModels::QuarantineFileData> records;
        for (const auto& object : open()->objects<OVAVRealmModels::QuarantineFile>()) {
            records.push_back(OVAVRealmModels::quarantineFileData(object));
        }
        return records;
    });
}

// An unknown id gives nullopt, while a database that cannot be opened throws. Unlike in the list
// reads, the failure is not caught here, so the two cases stay distinct for the caller.
std::optional<OVAVModels::QuarantineFileData> AntivirusFileManager::getQuarantineFile(const std::string& id)
{
    return queue_.sync([&]() -> std::optional<OVAVModels::QuarantineFileData> {
        auto object = open()->object<OVAVRealmModels::QuarantineFile>(id);
        if (!object) {
            return std::nullopt;
        }
        return OVAVRealmModels::quarantineFileData(*object);
    });
}

void AntivirusFileManager::saveFileToQuarantine(const OVAVModels::QuarantineFileData& file)
{
    queue_.sync([&] {
        try {
            auto realm = open();
            auto object = OVAVRealmModels::makeQuarantineFile(file);
            // The lookup and the add share one write, so the answer to "is this id taken" still
            // holds when the object is added.
            realm->write([&] {
                // The database would update a stored object; a save must never overwrite one.
                if (realm->object<OVAVRealmModels::QuarantineFile>(file.id())) {
                    throw std::invalid_argument("a quarantine record with the id " + file.id() + " is already stored");
                }
                realm->add(object);
            });
        } catch (const std::exception& error) {
            // Everything that can go wrong above, from opening the database to a taken id, leaves
            // as the one error failedToWriteToDatabase, with the original text as its detail.
            fileManagerLogError("Saving file to quarantine failed", error);
            throw QuarantineServiceException(QuarantineServiceError::failedToWriteToDatabase, error.what());
        }
    });
}

void AntivirusFileManager::deleteQuarantineFile(const std::string& id)
{
    queue_.sync([&] {
        auto realm = open();
        auto object = realm->object<OVAVRealmModels::QuarantineFile>(id);
        // Deleting an id that is not stored is no error: no write is begun and the caller is told
        // nothing.
        if (object) {
            realm->write([&] { realm->remove(*object); });
        }
    });
}

void AntivirusFileManager::deleteAllQuarantineFiles()
{
    queue_.sync([&] {
        auto realm = open();
        realm->write([&] {
            for (auto& object : realm->objects<OVAVRealmModels::QuarantineFile>()) {
                realm->remove(object);
            }
        });
    });
}

void AntivirusFileManager::replaceQuarantineFiles(const std::vector<OVAVModels::QuarantineFileData>& files)
{
    // Checked on the caller's side before the queue is entered, so a list with a repeated id
    // throws without the database being opened.
    fileManagerRequireUniqueIds(files);
    queue_.sync([&] {
        auto realm = open();
        // All records are converted before the write begins, so a conversion that throws leaves
        // the stored ones untouched.
        std::vector<OVAVRealmModels::QuarantineFile> objects;
        for (const auto& file : files) {
            objects.push_back(OVAVRealmModels::makeQuarantineFile(file));
        }
        // The old records go before the new ones are added, because an id may be in both sets.
        // With a and b stored and b and c given, a and b are removed, then b and c are added.
        realm->write([&] {
            for (auto& object : realm->objects<OVAVRealmModels::QuarantineFile>()) {
                realm->remove(object);
            }
            realm->add(objects);
        });
    });
}

std::vector<OVAVModels::RansomwareProtectedFolderData> AntivirusFileManager::getRansomwareFolders()
{
    return fileManagerGetFileList(*this, queue_, [this] {
        std::vector<OVAVModels::RansomwareProtectedFolderData> records;
        for (const auto& object : open()->objects<OVAVRealmModels::RansomwareProtectedFolder>()) {
            records.push_back(OVAVRealmModels::ransomwareProtectedFolderData(object));
        }
        return records;
    });
}

void AntivirusFileManager::updateRansomwareFolders(const std::vector<OVAVModels::RansomwareProtectedFolderData>& folders)
{
    // The block holds the manager and its own copy of the list, since it may run after the caller
    // has dropped both.
    queue_.async([self = shared_from_this(), folders] {
        try {
            // Inside the try, so a repeated id here is logged and the stored list stays as it was;
            // the caller has already gone on and does not learn of it.
            fileManagerRequireUniqueIds(folders);
            auto realm = self->open();
            std::vector<OVAVRealmModels::RansomwareProtectedFolder> objects;
            for (const auto& folder : folders) {
                objects.push_back(OVAVRealmModels::makeRansomwareProtectedFolder(folder));
            }
            realm->write([&] {
                for (auto& object : realm->objects<OVAVRealmModels::RansomwareProtectedFolder>()) {
                    realm->remove(object);
                }
                realm->add(objects);
            });
        } catch (const std::exception& error) {
            fileManagerLogError("Updating ransomware folders failed", error);
        }
    });
}

namespace {

// Unknown stored types are left out: trusting an application for either guard would widen
// what the user chose.
std::vector<OVAVModels::AntivirusTrustedAppData> fileManagerTrustedApps(OVModels::Realm& realm,
                                                                        OVAVModels::AntivirusTrustedAppType kind)
{
    std::vector<OVAVModels::AntivirusTrustedAppData> records;
    for (const auto& object : realm.objects<OVAVRealmModels::AntivirusTrustedApp>()) {
        auto record = OVAVRealmModels::antivirusTrustedAppData(object);
        if (record && record->type() == kind) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

} // namespace

std::vector<OVAVModels::AntivirusTrustedAppData> AntivirusFileManager::getRansomwareTrustedApps()
{
    return fileManagerGetFileList(*this, queue_, [this] {
        // The pointer returned by open() lives until the end of this statement, which keeps the
        // realm valid for the whole call that borrows it.
        return fileManagerTrustedApps(*open(), OVAVModels::AntivirusTrustedAppType::ransomwareShield);
    });
}

std::vector<OVAVModels::AntivirusTrustedAppData> AntivirusFileManager::getWebcamTrustedApps()
{
    return fileManagerGetFileList(*this, queue_, [this] {
        return fileManagerTrustedApps(*open(), OVAVModels::AntivirusTrustedAppType::webcamProtection);
    });
}

void AntivirusFileManager::updateRansomwareTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps)
{
    updateAntivirusTrustedAppList(OVAVModels::AntivirusTrustedAppType::ransomwareShield, apps);
}

void AntivirusFileManager::updateWebcamTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps)
{
    updateAntivirusTrustedAppList(OVAVModels::AntivirusTrustedAppType::webcamProtection, apps);
}

void AntivirusFileManager::updateAntivirusTrustedAppList(OVAVModels::AntivirusTrustedAppType kind,
                                                         const std::vector<OVAVModels::AntivirusTrustedAppData>& apps)
{
    queue_.async([weak = weak_from_this(), kind, apps] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        try {
            fileManagerRequireUniqueIds(apps);
            auto realm = self->open();
            std::vector<OVAVRealmModels::AntivirusTrustedApp> objects;
            for (const auto& app : apps) {
                objects.push_back(OVAVRealmModels::makeAntivirusTrustedApp(app));
            }
            realm->write([&] {
                for (auto& object : realm->objects<OVAVRealmModels::AntivirusTrustedApp>()) {
                    // Both kinds of trusted app are stored as one object type, so the removal has
                    // to filter: a webcam update must leave the ransomware apps in place.
                    // Comparing the raw stored value also means an object of an unknown type
                    // matches neither kind and is kept.
                    if (object.type() == OVAVModels::rawValue(kind)) {
                        realm->remove(object);
                    }
                }
                realm->add(objects);
            });
        } catch (const std::exception& error) {
            const char* name = kind == OVAVModels::AntivirusTrustedAppType::ransomwareShield ? "ransomware" : "webcam";
            fileManagerLogError(std::string("Updating ") + name + " app list failed", error);
        }
    });
}

std::vector<OVAVModels::ExcludedFileData> AntivirusFileManager::getExcludedFiles()
{
    return fileManagerGetFileList(*this, queue_, [this] {
        std::vector<OVAVModels::ExcludedFileData> records;
        for (const auto& object : open()->objects<OVAVRealmModels::ExcludedFile>()) {
            auto record = OVAVRealmModels::excludedFileData(object);
            // A record stored without a file type is returned as a regular file. Only the returned
            // copy is filled in; the stored object keeps its missing type.
            if (!record.fileType()) {
                record = OVAVModels::ExcludedFileData(record.id(), record.path(), record.name(), record.size(),
                                                      std::string("NSFileTypeRegular"));
            }
            records.push_back(std::move(record));
        }
        return records;
    });
}

void AntivirusFileManager::updateExclusionList(const std::vector<OVAVModels::ExcludedFileData>& files)
{
    // An empty list is a valid update: the old exclusions are removed and none are added.
    queue_.async([self = shared_from_this(), files] {
        try {
            fileManagerRequireUniqueIds(files);
            auto realm = self->open();
            std::vector<OVAVRealmModels::ExcludedFile> objects;
            for (const auto& file : files) {
                objects.push_back(OVAVRealmModels::makeExcludedFile(file));
            }
            realm->write([&] {
                for (auto& object : realm->objects<OVAVRealmModels::ExcludedFile>()) {
                    realm->remove(object);
                }
                realm->add(objects);
            });
        } catch (const std::exception& error) {
            fileManagerLogError("Updating exclusion list failed", error);
        }
    });
}

namespace {

// Returns the decoding error's text, or an empty string once the records were passed to apply.
// Empty therefore means decoded and posted, not stored, as a later database failure is only
// logged. The JSON is read before this returns, so the view need not outlive the call.
template <class Record, class Apply>
std::string fileManagerApplyJSONList(std::string_view json, const char* what, Apply apply)
{
    std::vector<Record> records;
    try {
        records = OVAVModels::decodeRecordList<Record>(json);
    } catch (const std::exception& error) {
        // Never applied as an empty list: the list in force stays.
        fileManagerLogError(std::string("Updating ") + what + " failed, list kept", error);
        return error.what();
    }
    apply(records);
    return {};
}

} // namespace

std::string AntivirusFileManager::updateRansomwareFoldersFromJSON(std::string_view json)
{
    return fileManagerApplyJSONList<OVAVModels::RansomwareProtectedFolderData>(
        json, "ransomware folders", [this](const auto& list) { updateRansomwareFolders(list); });
}

std::string AntivirusFileManager::updateRansomwareTrustedAppsFromJSON(std::string_view json)
{
    return fileManagerApplyJSONList<OVAVModels::AntivirusTrustedAppData>(
        json, "ransomware app list", [this](const auto& list) { updateRansomwareTrustedApps(list); });
}

std::string AntivirusFileManager::updateWebcamTrustedAppsFromJSON(std::string_view json)
{
    return fileManagerApplyJSONList<OVAVModels::AntivirusTrustedAppData>(
        json, "webcam app list", [this](const auto& list) { updateWebcamTrustedApps(list); });
}

std::string AntivirusFileManager::updateExclusionListFromJSON(std::string_view json)
{
    return fileManagerApplyJSONList<OVAVModels::ExcludedFileData>(
        json, "exclusion list", [this](const auto& list) { updateExclusionList(list); });
}

} // namespace Antivirus
