#pragma once
// Opening the antivirus database of the running process. In the antivirus extension the file is
// the one the main application handed over in "avSysEx_realmFilePath"; the extension runs
// privileged and that setting lives in a suite other processes can write, so the path is taken
// only when, once canonicalised, it names "orvanta.antivirusSysEx.realm" strictly inside one of
// the product's folders (OVSettingsAntivirusSystemExtension::realmFileURL). Any other process
// opens the history database at Constants::Antivirus::realmUrl().

#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"
#include "OVModels/Database/Realm.hpp"

#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace OVAVRealmModels {

// Throws AntivirusRealmConfigurationException (missingRealmFilePath) when the extension holds no
// acceptable path, RealmError when the file cannot be opened; nothing is created then.
std::shared_ptr<OVModels::Realm> openAntivirusRealm(const OVModels::OVSettingsAntivirusSystemExtension& settings,
    bool isAntivirusExtension, const std::vector<std::filesystem::path>& allowed);
// The same with the product's folders, telling the extension by the main bundle's identifier.
std::shared_ptr<OVModels::Realm> openAntivirusRealm(const OVModels::OVSettingsAntivirusSystemExtension& settings);

} // namespace OVAVRealmModels
