#pragma once
// Which mounted volumes are external storage: a device protocol of USB, Thunderbolt, FireWire,
// SATA, PCI-Express or Secure Digital; without a protocol, a removable device. The root volume
// is never external, whatever its device says, and neither is any other volume on the root's disk
// (/boot, a /home partition): Linux lists those where macOS hides the system disk's volumes.

#include "Platform/Volumes/Volumes.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Antivirus {

class ExternalVolumeManagerProtocol {
public:
    virtual ~ExternalVolumeManagerProtocol() = default;
    // Mount paths of the external volumes, then the cloud-storage folder when it exists.
    virtual std::vector<std::string> mountedExternalVolumePaths() = 0;
};

class ExternalVolumeManager final : public ExternalVolumeManagerProtocol {
public:
    // Defaults: LinuxVolumes over the real mount table and sysfs; the cloud-storage folder in
    // the user's data folder ("<XDG data>/CloudStorage").
    explicit ExternalVolumeManager(std::shared_ptr<const Platform::Volumes> volumes = {},
                                   std::optional<std::filesystem::path> cloudStorageFolder = {});

    std::vector<std::string> mountedExternalVolumePaths() override;
    bool isVolumeExternal(const Platform::MountedVolume& volume) const;
    // The same with the root volume's disk known (none when unknown).
    bool isVolumeExternal(const Platform::MountedVolume& volume, const std::optional<std::string>& systemDisk) const;
    std::optional<std::string> cloudStorageFolderPath() const;

    // The six protocol texts, exact and case-sensitive.
    static bool isExternalDeviceProtocol(std::string_view protocol) noexcept;

private:
    std::shared_ptr<const Platform::Volumes> volumes_;
    std::filesystem::path cloudStorageFolder_;
};

} // namespace Antivirus
