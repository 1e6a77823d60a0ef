/*
 * Decides which mounted volumes are external and lists their mount paths. The listing reads the
 * mount table once, finds the root volume's disk in it and tests each volume against that disk
 * before its protocol or removability is considered. The cloud-storage folder is appended last,
 * and only if it exists at that moment.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalVolumeManager.hpp"

#include "OVLog/DiagLog.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <array>

#include <sys/stat.h>

namespace Antivirus {

ExternalVolumeManager::ExternalVolumeManager(std::shared_ptr<const Platform::Volumes> volumes,
                                             std::optional<std::filesystem::path> cloudStorageFolder)
    : volumes_(volumes ? std::move(volumes) : std::make_shared<const Platform::LinuxVolumes>()),
      cloudStorageFolder_(cloudStorageFolder ? std::move(*cloudStorageFolder)
                                             : Platform::FileSystemLayout::userData() / "CloudStorage")
{
}

bool ExternalVolumeManager::isExternalDeviceProtocol(std::string_view protocol) noexcept
{
    static constexpr std::array<std::string_view, 6> external = {"USB",         "Thunderbolt", "FireWire",
                                                                 "SATA",        "PCI-Express", "Secure Digital"};
    for (const auto& candidate : external) {
        if (candidate == protocol) {
            return true;
        }
    }
    return false;
}

namespace {

// Gives none when no root volume is listed, or its device or disk is unknown; the same-disk test
// in isVolumeExternal is then skipped.
std::optional<std::string> externalVolumesSystemDisk(const Platform::Volumes& volumes,
                                                     const std::vector<Platform::MountedVolume>& mounted)
{
    for (const auto& volume : mounted) {
        if (volume.isRootFileSystem) {
            const auto description = volumes.deviceDescription(volume);
            return description ? description->disk : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

bool ExternalVolumeManager::isVolumeExternal(const Platform::MountedVolume& volume) const
{
    // Reads the mount table again on each call, which is why the listing finds the system disk
    // once and calls the other overload.
    return isVolumeExternal(volume, externalVolumesSystemDisk(*volumes_, volumes_->mountedVolumes()));
}

bool ExternalVolumeManager::isVolumeExternal(const Platform::MountedVolume& volume,
                                             const std::optional<std::string>& systemDisk) const
{
    // The system volume is never external: its device may well be on SATA or PCI-Express, and
    // counting it would make every path external storage.
    if (volume.isRootFileSystem) {
        return false;
    }
    const auto description = volumes_->deviceDescription(volume);
    if (!description) {
        OVLog::DiagLog::shared()->logAppAntivirusEvent("failed to retrieve values from volume " + volume.mountPoint + ".",
                                                       OVLog::DiagLogFlag::warning);
        return false;
    }
    // The first condition matters: two empty optionals compare equal, so without it an unknown
    // system disk would make every volume with an unknown disk internal.
    if (systemDisk && description->disk == systemDisk) {
        return false;
    }
    // A known protocol decides alone. A removable device that reports "usb" in lower case is not
    // external, because removability is asked only when there is no protocol.
    if (description->deviceProtocol) {
        return isExternalDeviceProtocol(*description->deviceProtocol);
    }
    return description->isRemovable;
}

std::optional<std::string> ExternalVolumeManager::cloudStorageFolderPath() const
{
    struct stat info {};
    // stat follows links, so a link that leads to a folder is accepted too.
    if (::stat(cloudStorageFolder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return cloudStorageFolder_.string();
    }
    return std::nullopt;
}

std::vector<std::string> ExternalVolumeManager::mountedExternalVolumePaths()
{
    std::vector<std::string> paths;
    const auto mounted = volumes_->mountedVolumes();
    const auto systemDisk = externalVolumesSystemDisk(*volumes_, mounted);
    for (const auto& volume : mounted) {
        if (isVolumeExternal(volume, systemDisk)) {
            paths.push_back(volume.mountPoint);
        }
    }
    if (auto cloud = cloudStorageFolderPath()) {
        paths.push_back(std::move(*cloud));
    }
    return paths;
}

} // namespace Antivirus
