#pragma once
// Settings of the antivirus extension ("avSysEx_" keys): the four paths the main application
// hands over in its setup configuration and the four protection switches. The group holds only
// its suite; every read goes to the suite.
//
// The extension runs privileged and the paths come from a suite other processes can write, so
// it never opens them as stored: realmFileURL() and updateFolderURL() canonicalise the stored
// path and accept it only inside the folders the product keeps its data in.

#include "OVModels/Settings/SettingAccessor.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

class OVSettingsAntivirusSystemExtension {
public:
    explicit OVSettingsAntivirusSystemExtension(std::shared_ptr<Platform::UserDefaults> userDefaults)
        : userDefaults(std::move(userDefaults))
    {
    }

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

    OVMODELS_SETTING(std::optional<std::string>, realmFilePath, RealmFilePath,
                     TypedKey<std::optional<std::string>>("avSysEx_realmFilePath"))
    OVMODELS_SETTING(std::optional<std::string>, mainAppPath, MainAppPath,
                     TypedKey<std::optional<std::string>>("avSysEx_mainAppPath"))
    OVMODELS_SETTING(std::optional<std::string>, updateFolderPath, UpdateFolderPath,
                     TypedKey<std::optional<std::string>>("avSysEx_updateFolderPath"))
    OVMODELS_SETTING(std::optional<std::string>, clqFileFolderPath, ClqFileFolderPath,
                     TypedKey<std::optional<std::string>>("avSysEx_clqFileFolderPath"))
    OVMODELS_SETTING(bool, realTimeEnabled, RealTimeEnabled, TypedKey<bool>("avSysEx_realTimeEnabled", false))
    OVMODELS_SETTING(bool, webcamProtectionEnabled, WebcamProtectionEnabled,
                     TypedKey<bool>("avSysEx_webcamProtectionEnabled", false))
    OVMODELS_SETTING(bool, ransomwareProtectionEnabled, RansomwareProtectionEnabled,
                     TypedKey<bool>("avSysEx_ransomwareProtectionEnabled", false))
    OVMODELS_SETTING(bool, externalScanEnabled, ExternalScanEnabled, TypedKey<bool>("avSysEx_externalScanEnabled", false))
    OVMODELS_SETTING(bool, didSynchronizeQuarantineAfterDBMigration, DidSynchronizeQuarantineAfterDBMigration,
                     TypedKey<bool>("avSysEx_didSynchronizeQuarantineAfterDBMigration", false))

    // A stored path checked for use: the canonical path, or why it was refused.
    struct CheckedPath {
        std::optional<std::filesystem::path> path;
        std::string refusal;
    };

    // The folders a stored path may lie in: the product's folder in the system's
    // application-support folder (/var/lib/Orvanta) and the application group's container.
    static std::vector<std::filesystem::path> allowedFolders();

    // The database file of the process. In the antivirus extension (isAntivirusExtension):
    // the path under "avSysEx_realmFilePath", normalised; it must end in the file name
    // "orvanta.antivirusSysEx.realm" and lie strictly inside one of `allowed`, with no link on
    // the way below that folder; a missing key or
    // any other path is refused (one error line on the core logger). In any other process
    // Constants::Antivirus::realmUrl(), without reading the key.
    CheckedPath realmFileURL(bool isAntivirusExtension, const std::vector<std::filesystem::path>& allowed) const;
    CheckedPath realmFileURL(bool isAntivirusExtension) const { return realmFileURL(isAntivirusExtension, allowedFolders()); }

    // The engine's update folder under "avSysEx_updateFolderPath", normalised; it must lie
    // strictly inside one of `allowed`, with no link below that folder (and so has a parent
    // there, the log folder); refused
    // otherwise with one error line.
    CheckedPath updateFolderURL(const std::vector<std::filesystem::path>& allowed) const;
    CheckedPath updateFolderURL() const { return updateFolderURL(allowedFolders()); }
};

} // namespace OVModels
