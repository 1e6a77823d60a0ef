#pragma once
// The configuration both antivirus databases are opened with: the extension's own file
// ("orvanta.antivirusSysEx.realm": exclusions, quarantine, trusted applications, protected folders)
// and the main application's history file ("orvanta.antivirus.realm": the same four classes and
// five history classes). The history migration converts the raw columns of files older than
// schema 20; it never touches the extension's file.

#include "OVModels/Database/Realm.hpp"

#include <cstdint>
#include <filesystem>

namespace OVAVRealmModels {

class AntivirusRealmConfiguration {
public:
    AntivirusRealmConfiguration() = delete;

    static OVModels::RealmConfiguration getConfig(
        const std::filesystem::path& pathUrl, bool isSysEx, std::uint64_t schemaVersion);
};

// The migration getConfig installs, exposed for the tests of its steps.
void antivirusHistoryMigration(OVModels::Migration& migration, std::uint64_t oldSchemaVersion, bool isSysEx);

// The path extension of the last path component: the text after its last ".", empty without one.
std::string pathExtension(const std::string& path);

} // namespace OVAVRealmModels
