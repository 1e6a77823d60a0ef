#pragma once
// Mounted volumes and the properties of the block devices behind them (our stand-in for
// DiskArbitration and the volume resource values). The Linux implementation reads the mount
// table (/proc/self/mountinfo) and sysfs (/sys/dev/block); both locations are injectable so tests
// run on fixture trees. FakeVolumes serves tests of the code above.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

struct MountedVolume {
    std::string mountPoint;     // unescaped
    std::string fileSystemType; // "ext4", "vfat", ...
    std::string source;         // "/dev/sdb1", "tmpfs", ...
    std::uint32_t deviceMajor = 0;
    std::uint32_t deviceMinor = 0;
    bool isRootFileSystem = false; // mounted at "/"
    std::string mountRoot = "/";   // unescaped: the folder of its file system mounted there (a bind mount's)

    friend bool operator==(const MountedVolume&, const MountedVolume&) = default;
};

// What the block device of a volume reports. deviceProtocol uses the design's texts: "USB",
// "Thunderbolt", "FireWire", "SATA", "PCI-Express", "Secure Digital", "Virtual Interface".
struct VolumeDeviceDescription {
    std::optional<std::string> deviceProtocol;
    bool isRemovable = false;
    // The whole disk the volume lies on (its sysfs device path); partitions of one disk share it.
    std::optional<std::string> disk;

    friend bool operator==(const VolumeDeviceDescription&, const VolumeDeviceDescription&) = default;
};

class Volumes {
public:
    virtual ~Volumes() = default;
    // Volumes backed by a block device (major number not 0), in mount-table order; pseudo file
    // systems (proc, sysfs, tmpfs, overlay ...) are the hidden ones and are left out. An
    // unreadable mount table gives an empty list.
    virtual std::vector<MountedVolume> mountedVolumes() const = 0;
    // The block device's description; none when the device is unknown to sysfs.
    virtual std::optional<VolumeDeviceDescription> deviceDescription(const MountedVolume& volume) const = 0;
};

// Whether a file system of this type keeps files of its own on this machine: not a pseudo file
// system (proc, sysfs, devtmpfs, cgroup, ...), not a network one (nfs, cifs, ...) and not a FUSE
// one of unknown origin. tmpfs counts: it holds files too.
bool isLocalFileSystemType(const std::string& fileSystemType);

// The mount points of the local file systems in a mount table (mountinfo format), in table order,
// each file system once (by its device numbers: a bind mount adds nothing). An unreadable table
// gives none.
std::vector<std::filesystem::path> localFileSystemMountPoints(const std::filesystem::path& mountTable = "/proc/self/mountinfo");

// The mount point of the table's mount that holds `path` (absolute): the longest mount point that
// is `path` or one of its ancestors, compared by whole components. None when no mount does.
std::optional<std::filesystem::path> mountPointHolding(const std::filesystem::path& path,
                                                       const std::filesystem::path& mountTable = "/proc/self/mountinfo");

class LinuxVolumes final : public Volumes {
public:
    explicit LinuxVolumes(std::filesystem::path mountTable = "/proc/self/mountinfo",
                          std::filesystem::path sysfsRoot = "/sys");

    std::vector<MountedVolume> mountedVolumes() const override;
    std::optional<VolumeDeviceDescription> deviceDescription(const MountedVolume& volume) const override;

    // One mountinfo line; none when malformed. Octal escapes (\040) in the mount point decoded.
    static std::optional<MountedVolume> parseMountInfoLine(const std::string& line);

private:
    std::filesystem::path mountTable_;
    std::filesystem::path sysfsRoot_;
};

class FakeVolumes final : public Volumes {
public:
    struct Entry {
        MountedVolume volume;
        std::optional<VolumeDeviceDescription> description;
    };
    explicit FakeVolumes(std::vector<Entry> entries = {}) : entries_(std::move(entries)) {}

    std::vector<MountedVolume> mountedVolumes() const override;
    std::optional<VolumeDeviceDescription> deviceDescription(const MountedVolume& volume) const override;

private:
    std::vector<Entry> entries_;
};

} // namespace Platform
