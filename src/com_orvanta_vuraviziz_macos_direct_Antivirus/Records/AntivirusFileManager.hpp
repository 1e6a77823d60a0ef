#pragma once
// The record store over the extension's object database. The database is opened for every
// operation (as the design does: a changed path setting takes effect at once); the opener is
// injectable so tests use a file of their own.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManagerProtocol.hpp"

#include "OVModels/Database/Realm.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace Antivirus {

// Opens the antivirus database of the running process (the extension's file from the
// "avSysEx_realmFilePath" setting inside the extension, else the application's history file),
// schema 24. Throws AntivirusRealmConfigurationException or RealmError.
std::shared_ptr<OVModels::Realm> getAntivirusRealm();

class AntivirusFileManager final : public AntivirusFileManagerProtocol,
                                   public std::enable_shared_from_this<AntivirusFileManager> {
public:
    using Opener = std::function<std::shared_ptr<OVModels::Realm>()>;

    // getAntivirusRealm() unless an opener is given.
    static std::shared_ptr<AntivirusFileManager> make(Opener opener = {});

    std::vector<OVAVModels::QuarantineFileData> getQuarantineFiles() override;
    std::optional<OVAVModels::QuarantineFileData> getQuarantineFile(const std::string& id) override;
    void saveFileToQuarantine(const OVAVModels::QuarantineFileData& file) override;
    void deleteQuarantineFile(const std::string& id) override;
    void deleteAllQuarantineFiles() override;
    void replaceQuarantineFiles(const std::vector<OVAVModels::QuarantineFileData>& files) override;
    std::vector<OVAVModels::RansomwareProtectedFolderData> getRansomwareFolders() override;
    void updateRansomwareFolders(const std::vector<OVAVModels::RansomwareProtectedFolderData>& folders) override;
    std::vector<OVAVModels::AntivirusTrustedAppData> getRansomwareTrustedApps() override;
    void updateRansomwareTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps) override;
    std::vector<OVAVModels::AntivirusTrustedAppData> getWebcamTrustedApps() override;
    void updateWebcamTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps) override;
    std::vector<OVAVModels::ExcludedFileData> getExcludedFiles() override;
    void updateExclusionList(const std::vector<OVAVModels::ExcludedFileData>& files) override;

    // Lists as the application sends them (a JSON array). A text that does not decode changes
    // nothing: the error is logged and returned (empty when the update was queued).
    std::string updateRansomwareFoldersFromJSON(std::string_view json);
    std::string updateRansomwareTrustedAppsFromJSON(std::string_view json);
    std::string updateWebcamTrustedAppsFromJSON(std::string_view json);
    std::string updateExclusionListFromJSON(std::string_view json);

    // Waits until every block queued before it has run (tests, orderly shutdown).
    void drain();

private:
    explicit AntivirusFileManager(Opener opener);
    std::shared_ptr<OVModels::Realm> open();
    void updateAntivirusTrustedAppList(OVAVModels::AntivirusTrustedAppType kind,
                                       const std::vector<OVAVModels::AntivirusTrustedAppData>& apps);

    Opener opener_;
    Platform::DispatchQueue queue_;
};

} // namespace Antivirus
