/*
 * Checks which mounted volumes count as external and which paths lie on them, with fake volumes in
 * place of real mounts. The volume manager judges each volume by its device description and its
 * relation to the system disk, and returns mount points. The storage manager copies those into a
 * set on reload and answers path questions from that set, so a change in mounts or in the cloud
 * folder shows only after the next reload. The last test swaps in another volume source to check
 * what the storage manager filters by itself.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

namespace {

using Platform::FakeVolumes;
using Platform::MountedVolume;
using Platform::VolumeDeviceDescription;

// Leaving out disk gives a description with no known disk, so the tests that use it decide by
// protocol and removability alone.
VolumeDeviceDescription device(std::optional<std::string> protocol, bool removable,
                               std::optional<std::string> disk = std::nullopt)
{
    return VolumeDeviceDescription{std::move(protocol), removable, std::move(disk)};
}

// The minor number makes each device distinct: volumeAt("/mnt/second", 17) gives /dev/x17 with
// numbers 8 and 17. The last field is true only for "/".
MountedVolume volumeAt(const std::string& mountPoint, std::uint32_t minor)
{
    return MountedVolume{mountPoint, "ext4", "/dev/x" + std::to_string(minor), 8, minor, mountPoint == "/"};
}

TEST(ExternalVolumeManagerTest, DecidesByDeviceProtocolThenRemovability)
{
    struct Case {
        const char* name;
        std::string mountPoint;
        std::optional<VolumeDeviceDescription> description;
        bool external;
    };
    // A named protocol settles the matter, and removability counts only when there is none: "usb"
    // in lower case and "Virtual Interface" are removable yet internal. A fixed SATA disk is
    // external, while the root volume is internal even on USB.
    const std::vector<Case> cases = {
        {"usb stick", "/media/u/STICK", device("USB", true), true},
        {"thunderbolt", "/mnt/tb", device("Thunderbolt", false), true},
        {"firewire", "/mnt/fw", device("FireWire", false), true},
        {"sata data disk", "/mnt/data", device("SATA", false), true},
        {"nvme", "/mnt/nvme", device("PCI-Express", false), true},
        {"sd card", "/media/sd", device("Secure Digital", true), true},
        {"lower-case protocol", "/mnt/lc", device("usb", true), false},
        {"virtual, removable", "/mnt/virt", device("Virtual Interface", true), false},
        {"no protocol, removable", "/mnt/rem", device(std::nullopt, true), true},
        {"no protocol, fixed", "/mnt/fixed", device(std::nullopt, false), false},
        {"device unknown", "/mnt/unknown", std::nullopt, false},
        {"root on usb", "/", device("USB", true), false},
    };
    std::vector<FakeVolumes::Entry> entries;
    std::uint32_t minor = 1;
    for (const auto& c : cases) {
        // Entries are added in the order of cases, so the loop below can use one index for both.
        entries.push_back({volumeAt(c.mountPoint, minor++), c.description});
    }
    // The cloud folder does not exist here, so the expected list holds volumes only.
    Antivirus::ExternalVolumeManager manager(std::make_shared<FakeVolumes>(entries), "/nonexistent/CloudStorage");
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(manager.isVolumeExternal(entries[i].volume), cases[i].external) << cases[i].name;
        if (cases[i].external) {
            expected.push_back(cases[i].mountPoint);
        }
    }
    // Compares vectors, so the mount points must also come back in the order of the volumes.
    EXPECT_EQ(manager.mountedExternalVolumePaths(), expected);
}

TEST(ExternalVolumeManagerTest, VolumesOnTheSystemDiskAreInternal)
{
    // Both disks are fixed SATA, which alone would count as external. What makes /boot and /home
    // internal is sharing the disk path of "/"; /mnt/second sits on sdb and stays external.
    const VolumeDeviceDescription systemDisk{"SATA", false, "devices/ata1/block/sda"};
    const VolumeDeviceDescription otherDisk{"SATA", false, "devices/ata2/block/sdb"};
    Antivirus::ExternalVolumeManager manager(
        std::make_shared<FakeVolumes>(std::vector<FakeVolumes::Entry>{
            {volumeAt("/", 1), systemDisk}, {volumeAt("/boot", 2), systemDisk}, {volumeAt("/home", 3), systemDisk},
            {volumeAt("/mnt/second", 17), otherDisk}}),
        "/nonexistent/CloudStorage");
    EXPECT_EQ(manager.mountedExternalVolumePaths(), std::vector<std::string>{"/mnt/second"});
}

TEST(ExternalStorageManagerTest, PathsOnExternalVolumesAndTheCloudFolder)
{
    TestSupport::TempRoot root;
    // Only named here, not created, so that the first reload runs without the folder and the
    // second with it.
    const auto cloud = root.path() / "CloudStorage";
    auto volumes = std::make_shared<FakeVolumes>(std::vector<FakeVolumes::Entry>{
        {volumeAt("/", 1), device("SATA", false)},
        {volumeAt("/media/u/STICK", 2), device("USB", true)},
    });
    Antivirus::ExternalStorageManager storage(std::make_shared<Antivirus::ExternalVolumeManager>(volumes, cloud));
    EXPECT_FALSE(storage.isExternalStoragePath("/media/u/STICK/a")) << "nothing before the first reload";

    storage.reloadExternalStorageList();
    EXPECT_EQ(storage.externalStoragePaths(), std::set<std::string>{"/media/u/STICK"});
    std::filesystem::create_directories(cloud);
    bool completed = false;
    storage.reloadExternalStorageList([&] { completed = true; });
    // A plain flag read right after the call: the completion must have run before
    // reloadExternalStorageList returns.
    EXPECT_TRUE(completed);
    EXPECT_EQ(storage.externalStoragePaths(), (std::set<std::string>{"/media/u/STICK", cloud.string()}));

    struct Case {
        std::string path;
        bool external;
    };
    // Matching goes by whole components: STICK2 merely starts with the same letters as STICK, and
    // /media/u is the parent of a volume, not a path on it. The /System/Volumes/Data prefix is
    // ignored here too.
    const std::vector<Case> cases = {
        {"/media/u/STICK", true},
        {"/media/u/STICK/photos/a.jpg", true},
        {"/System/Volumes/Data/media/u/STICK/a", true},
        {"/media/u/STICK2/a", false},
        {"/media/u", false},
        {"/home/u/file", false},
        {(cloud / "Drive/doc").string(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage.isExternalStoragePath(c.path), c.external) << c.path;
    }
}

TEST(ExternalStorageManagerTest, RootIsNeverInTheSet)
{
    // A volume manager of another kind that answers "/" must not make everything external.
    struct Answering : Antivirus::ExternalVolumeManagerProtocol {
        // Gives "/" and a repeated path: the first must be filtered out by the storage manager,
        // and the repeat collapses in its set.
        std::vector<std::string> mountedExternalVolumePaths() override { return {"/", "/media/a", "/media/a"}; }
    };
    Antivirus::ExternalStorageManager storage(std::make_shared<Answering>());
    storage.reloadExternalStorageList();
    EXPECT_EQ(storage.externalStoragePaths(), std::set<std::string>{"/media/a"});
    // With "/" in the set, this path would lie below it and count as external.
    EXPECT_FALSE(storage.isExternalStoragePath("/home/u"));
    // The switch starts off, and a reload that found an external volume does not turn it on.
    EXPECT_FALSE(storage.externalScanEnabled());
    storage.setExternalScanEnabled(true);
    EXPECT_TRUE(storage.externalScanEnabled());
}

} // namespace
