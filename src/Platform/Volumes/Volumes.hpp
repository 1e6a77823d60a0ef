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
