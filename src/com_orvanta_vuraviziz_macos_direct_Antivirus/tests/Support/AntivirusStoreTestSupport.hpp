/*
 * Gives tests a store on a database file of their own, a ready-made infected record to put in it,
 * and small helpers to write, read and inspect files on disk.
 */
#pragma once
// Shared by the record-store and quarantine tests: a real extension database in a temp root.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"

#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "tests/support/TempRoot.hpp"

#include <fstream>
#include <sys/stat.h>

namespace AntivirusStoreTestSupport {

inline std::filesystem::path databaseFile(const TestSupport::TempRoot& root)
{
    return root.path() / "orvanta.antivirusSysEx.realm";
}

// The lambda holds its own copy of the path, so it can open the database after the caller's
// variable is gone.
inline std::shared_ptr<Antivirus::AntivirusFileManager> makeStore(const std::filesystem::path& file)
{
    return Antivirus::AntivirusFileManager::make([file] {
        return OVModels::Realm::open(
            OVAVRealmModels::AntivirusRealmConfiguration::getConfig(file, true, OVModels::Constants::realmSchemaVersion));
    });
}

// The file name follows from the path, "/a/b.exe" giving "b.exe", but the extension is "txt"
// whatever the path says.
inline OVAVModels::QuarantineFileData record(const std::string& id, const std::string& path, std::int64_t size = 4,
                                             bool realTime = false,
                                             std::optional<OVAVModels::ScanType> scanType = std::nullopt)
{
    return OVAVModels::QuarantineFileData(id, path, "", Platform::Date(1000.5), OVAVModels::AntivirusScanResultType::infected,
                                          std::filesystem::path(path).filename().string(), "txt", size, scanType,
                                          OVAVModels::AntivirusFileType::regular, std::nullopt, std::string("EICAR"),
                                          std::nullopt, OVAVModels::AntivirusMalwareType::virus, false, false, false,
                                          realTime);
}

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content can be read back at
    // once.
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::filesystem::path& path)
{
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned modeOf(const std::filesystem::path& path)
{
    // lstat describes a link itself, not its target. A result of 0 means a missing file or one
    // without permission bits.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace AntivirusStoreTestSupport
