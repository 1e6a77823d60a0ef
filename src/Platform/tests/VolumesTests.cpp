/*
 * Checks how mounted volumes are read from a mount table and how block devices are described from
 * sysfs. Each test writes its own table or directory tree below a temporary root and hands the
 * paths in, so the results don't depend on what the machine has mounted. Two tests compare parsed
 * rows with expected volumes and mount points. The last one builds device folders and links first,
 * then looks each device up by its major and minor number.
 */
#include "Platform/Volumes/Volumes.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace {

using Platform::LinuxVolumes;

TEST(LinuxVolumesTest, ReadsBlockBackedVolumesFromTheMountTable)
{
    TestSupport::TempRoot root;
    const auto table = root.path() / "mountinfo";
    // The stream is a temporary that closes at the end of this statement, so the whole table is on
    // disk before it is read. The rows have none, one or two optional fields before the lone dash,
    // so the file system type has no fixed column.
    std::ofstream(table) << "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                            "23 22 0:21 / /proc rw - proc proc rw\n"
                            "24 22 0:5 / /dev/shm rw - tmpfs tmpfs rw\n"
                            "40 22 8:17 / /media/u/MY\\040STICK rw,nosuid shared:9 master:2 - vfat /dev/sdb1 rw\n"
                            "garbage line\n"
                            "41 22 259:1 / /mnt/nvme rw - ext4 /dev/nvme0n1p1 rw\n";
    const LinuxVolumes volumes(table, root.path() / "sys");
    const auto mounted = volumes.mountedVolumes();
    // Six rows give three volumes. proc and tmpfs name no device node as their source, and the
    // garbage row is skipped without ending the read, since the nvme row after it still counts.
    ASSERT_EQ(mounted.size(), 3u);
    EXPECT_EQ(mounted[0].mountPoint, "/");
    EXPECT_TRUE(mounted[0].isRootFileSystem);
    // The table writes a space as the octal escape \040, which has to be decoded before the path
    // can be used.
    EXPECT_EQ(mounted[1].mountPoint, "/media/u/MY STICK");
    EXPECT_EQ(mounted[1].fileSystemType, "vfat");
    EXPECT_EQ(mounted[1].source, "/dev/sdb1");
    EXPECT_EQ(mounted[1].deviceMajor, 8u);
    EXPECT_EQ(mounted[1].deviceMinor, 17u);
    EXPECT_FALSE(mounted[1].isRootFileSystem);
    EXPECT_EQ(mounted[2].deviceMajor, 259u);

    // A table that can't be opened gives an empty list, not an exception.
    EXPECT_TRUE(LinuxVolumes(root.path() / "missing", root.path()).mountedVolumes().empty());
}

// The file systems real-time protection guards by default, and the mount that holds a device node.
TEST(LinuxVolumesTest, LocalFileSystemsOfTheMountTableEachOnce)
{
    TestSupport::TempRoot root;
    const auto table = root.path() / "mountinfo";
    std::ofstream(table) << "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                            "23 22 0:21 / /proc rw - proc proc rw\n"
                            "24 22 0:5 / /dev rw - devtmpfs udev rw\n"
                            "25 22 0:22 / /sys rw - sysfs sysfs rw\n"
                            "26 25 0:27 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                            "27 22 0:30 / /tmp rw - tmpfs tmpfs rw\n"
                            "28 22 0:40 / /home rw - btrfs /dev/sda3 rw\n"
                            "29 22 8:2 /srv /srv rw - ext4 /dev/sda2 rw\n"
                            "30 22 0:50 / /mnt/share rw - nfs4 server:/share rw\n"
                            "31 22 0:51 / /mnt/sshfs rw - fuse.sshfs host: rw\n"
                            "32 22 8:33 / /media/u/NTFS rw - fuseblk /dev/sdc1 rw\n"
                            "33 22 0:60 / /run/user/1000 rw - tmpfs tmpfs rw\n";
    // The order is that of the table. /srv is left out because its device 8:2 was already seen at
    // /, while both tmpfs rows stay: they share a source name, but their numbers 0:30 and 0:60
    // differ. fuseblk counts as local, fuse.sshfs and nfs4 do not.
    const std::vector<std::filesystem::path> expected = {"/", "/tmp", "/home", "/media/u/NTFS", "/run/user/1000"};
    EXPECT_EQ(Platform::localFileSystemMountPoints(table), expected);
    EXPECT_TRUE(Platform::localFileSystemMountPoints(root.path() / "missing").empty());

    struct Case {
        const char* path;
        std::optional<std::filesystem::path> holder;
    };
    // The deepest mount point wins, compared by whole path components: /sys/fs/cgroup/a lies below
    // /, /sys and /sys/fs/cgroup and gets the last. /devices/x only shares letters with /dev, so
    // it falls back to /. Kernel file systems count here, although the list above leaves them out.
    for (const auto& c : {Case{"/dev/video0", "/dev"}, Case{"/dev", "/dev"}, Case{"/devices/x", "/"},
                          Case{"/sys/fs/cgroup/a", "/sys/fs/cgroup"}, Case{"/home/u/f", "/home"}}) {
        EXPECT_EQ(Platform::mountPointHolding(c.path, table), c.holder) << c.path;
    }
    // With no row for / there may be no holder at all, and the answer is then empty.
    std::ofstream(root.path() / "scratch") << "40 1 0:70 / /scratch/a rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(Platform::mountPointHolding("/dev/video0", root.path() / "scratch"), std::nullopt);
}

// A sysfs tree as the kernel lays it out: /sys/dev/block/<maj:min> links into /sys/devices.
TEST(LinuxVolumesTest, DescribesDevicesFromSysfs)
{
    TestSupport::TempRoot root;
    const auto sys = root.path() / "sys";
    struct Device {
        const char* number;
        std::string devicePath; // below sys/devices
        bool partition;
        const char* removable;
        std::optional<std::string> protocol;
    };
    // No file written below names a protocol, and 8:17 and 8:2 share a major number yet differ in
    // protocol, so the answer has to come from the device path.
    const std::vector<Device> devices = {
        {"8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", true, "1", "USB"},
        {"8:2", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2", true, "0", "SATA"},
        {"259:1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1", true, "0", "PCI-Express"},
        {"179:0", "platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", false, "0", "Secure Digital"},
        {"252:0", "virtual/block/dm-0", false, "1", std::nullopt},
    };
    for (const auto& d : devices) {
        const auto folder = sys / "devices" / d.devicePath;
        std::filesystem::create_directories(folder);
        // The removable flag belongs to the whole disk. For sdb1 it is therefore written one
        // folder up, in sdb, and the lookup has to climb there from the partition.
        const auto disk = d.partition ? folder.parent_path() : folder;
        std::ofstream(disk / "removable") << d.removable << "\n";
        if (d.partition) {
            std::ofstream(folder / "partition") << "1\n";
        }
        std::filesystem::create_directories(sys / "dev/block");
        // The link target is relative to the link's own folder: from sys/dev/block, two steps up
        // lead to sys, then down into devices.
        std::filesystem::create_symlink(std::filesystem::path("../../devices") / d.devicePath, sys / "dev/block" / d.number);
    }
    // This mount table is never written, as describing a device needs only the sysfs tree.
    const LinuxVolumes volumes(root.path() / "mountinfo", sys);
    for (const auto& d : devices) {
        SCOPED_TRACE(d.number);
        Platform::MountedVolume volume;
        const std::string number = d.number;
        // Splits at the colon: "259:1" gives major 259 and minor 1.
        volume.deviceMajor = static_cast<std::uint32_t>(std::stoul(number.substr(0, number.find(':'))));
        volume.deviceMinor = static_cast<std::uint32_t>(std::stoul(number.substr(number.find(':') + 1)));
        const auto description = volumes.deviceDescription(volume);
        ASSERT_TRUE(description);
        EXPECT_EQ(description->deviceProtocol, d.protocol);
        EXPECT_EQ(description->isRemovable, std::string(d.removable) == "1");
        // Partitions name their whole disk, so volumes of one disk can be told apart from others.
        const auto disk = std::filesystem::path("devices") / d.devicePath;
        EXPECT_EQ(description->disk, (d.partition ? disk.parent_path() : disk).string());
    }
    // No link is named 7:99, so there is nothing to describe.
    Platform::MountedVolume unknown;
    unknown.deviceMajor = 7;
    unknown.deviceMinor = 99;
    EXPECT_FALSE(volumes.deviceDescription(unknown));
}

} // namespace
