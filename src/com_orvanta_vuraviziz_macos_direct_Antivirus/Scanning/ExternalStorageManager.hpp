#pragma once
// The set of external-storage paths that scans consult, and the application's switch for
// scanning them. A path counts as external when it is one of the stored paths or lies below
// one (whole components, after "/System/Volumes/Data" is removed).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalVolumeManager.hpp"

#include "AsyncPelko/Atomic.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace Antivirus {

class ExternalStorageManager {
public:
    explicit ExternalStorageManager(std::shared_ptr<ExternalVolumeManagerProtocol> externalVolumeManager);
    virtual ~ExternalStorageManager() = default;

    // Replaces the set with a fresh enumeration, under the set's lock (a path test meanwhile
    // waits for the new set); the completion runs after the replacement.
    void reloadExternalStorageList(std::function<void()> completion = {});
    virtual bool isExternalStoragePath(const std::string& path) const;

    std::set<std::string> externalStoragePaths() const { return externalStoragePaths_.value(); }
    bool externalScanEnabled() const { return externalScanEnabled_.value(); }
    void setExternalScanEnabled(bool enabled) { externalScanEnabled_.swap(enabled); }

private:
    AsyncPelko::Atomic<std::set<std::string>> externalStoragePaths_{{}};
    std::shared_ptr<ExternalVolumeManagerProtocol> externalVolumeManager_;
    AsyncPelko::Atomic<bool> externalScanEnabled_{false};
};

} // namespace Antivirus
