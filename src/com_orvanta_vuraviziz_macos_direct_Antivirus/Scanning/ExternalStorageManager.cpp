/*
 * Holds a set of external mount paths filled from the volume manager and tests scan paths against
 * it. A reload replaces the set and a path test reads it, both under the same lock. Until a reload
 * has filled the set, no path counts as external.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include "OVLog/DiagLog.hpp"

namespace Antivirus {

ExternalStorageManager::ExternalStorageManager(std::shared_ptr<ExternalVolumeManagerProtocol> externalVolumeManager)
    : externalVolumeManager_(std::move(externalVolumeManager))
{
    if (!externalVolumeManager_) {
        throw std::invalid_argument("ExternalStorageManager needs a volume manager");
    }
}

void ExternalStorageManager::reloadExternalStorageList(std::function<void()> completion)
{
    const auto count = externalStoragePaths_.modify([&](std::set<std::string>& paths) {
        std::set<std::string> fresh;
        for (auto& path : externalVolumeManager_->mountedExternalVolumePaths()) {
            // "/" would make every path external storage.
            if (path != "/" && !path.empty()) {
                fresh.insert(std::move(path));
            }
        }
        paths = std::move(fresh);
        return paths.size();
    });
    OVLog::DiagLog::shared()->logInfo("ExternalStorageFiles updated. Total files: " + std::to_string(count));
    // The set's lock is released by now, so the completion may itself test paths.
    if (completion) {
        completion();
    }
}

bool ExternalStorageManager::isExternalStoragePath(const std::string& path) const
{
    const auto normalised = AntivirusPathChecks::removingDataVolumePrefix(path);
    return externalStoragePaths_.withValue([&](const std::set<std::string>& paths) {
        // With "/Volumes/USB" stored, "/System/Volumes/Data/Volumes/USB/a.txt" is reduced to
        // "/Volumes/USB/a.txt" and matches, while "/Volumes/USB2/a.txt" does not.
        for (const auto& stored : paths) {
            if (AntivirusPathChecks::isSameOrInside(normalised, stored)) {
                return true;
            }
        }
        return false;
    });
}

} // namespace Antivirus
