/*
 * Turns mountinfo text into volume records and finds the block device behind a record in sysfs.
 * The table readers share one line parser and drop the lines it rejects, so a malformed line costs
 * one entry and not the list. LinuxVolumes then keeps the mounts with a nonzero major number,
 * while the free functions work on all parsed mounts and apply tests of their own. A record's
 * major and minor numbers are the key that leads from the table to sysfs. Nothing is cached: the
 * files are read again on each call, so two calls can see different mounts.
 */
#include "Platform/Volumes/Volumes.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

namespace Platform {

namespace {

// "\040" and friends: mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string volumesUnescapeMountField(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound makes sure three characters follow the backslash; a shorter tail is copied as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // For "My\040Disk" the digits "040" are 32 in octal, a space. Skipping 3 here plus
                // the loop's own step passes all four characters, so a decoded backslash ("\134")
                // is not taken for the start of another escape.
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Splits "8:17" into 8 and 17. Both outputs are written only after both halves have passed, so
// they keep their old values when the result is false.
bool volumesParseDeviceNumbers(const std::string& text, std::uint32_t& major, std::uint32_t& minor)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
        return false;
    }
    // Nine digits at most keep the number below 1,000,000,000, so std::stoul cannot throw and the
    // cast to 32 bits loses nothing. Signs and blanks, which std::stoul would accept, are refused
    // here.
    const auto digitsOnly = [](const std::string& s) {
        return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string a = text.substr(0, colon);
    const std::string b = text.substr(colon + 1);
    if (!digitsOnly(a) || !digitsOnly(b)) {
        return false;
    }
    major = static_cast<std::uint32_t>(std::stoul(a));
    minor = static_cast<std::uint32_t>(std::stoul(b));
    return true;
}

// The newline is stripped, so a sysfs attribute holding "1" and a newline compares equal to "1". A
// missing file and an empty one both give none.
std::optional<std::string> volumesReadFirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// The bus a block device hangs off, read from the components of its sysfs device path. USB comes
// first: a USB-to-SATA bridge is a USB device.
std::optional<std::string> volumesProtocolFromDevicePath(const std::filesystem::path& devicePath)
{
    // The flags are gathered over the whole path before one is chosen, so the order of the tests
    // below decides and not the order of the components. A path with both "usb2" and "ata1" gives
    // "USB"; "devices/virtual/block/dm-0" matches no prefix and gives none.
    bool usb = false, thunderbolt = false, firewire = false, mmc = false, nvme = false, ata = false, virtio = false;
    for (const auto& part : devicePath) {
        const std::string c = part.string();
        const auto starts = [&](std::string_view prefix) { return c.rfind(prefix, 0) == 0; };
        usb = usb || starts("usb");
        thunderbolt = thunderbolt || starts("thunderbolt");
        firewire = firewire || starts("firewire") || starts("fw");
        mmc = mmc || starts("mmc");
        nvme = nvme || starts("nvme");
        ata = ata || starts("ata");
        virtio = virtio || starts("virtio");
    }
    if (usb) return "USB";
    if (thunderbolt) return "Thunderbolt";
    if (firewire) return "FireWire";
    if (mmc) return "Secure Digital";
    if (nvme) return "PCI-Express";
    if (ata) return "SATA";
    if (virtio) return "Virtual Interface";
    return std::nullopt;
}

} // namespace

LinuxVolumes::LinuxVolumes(std::filesystem::path mountTable, std::filesystem::path sysfsRoot)
    : mountTable_(std::move(mountTable)), sysfsRoot_(std::move(sysfsRoot))
{
}

// Splitting at blanks comes before unescaping, since a space inside a name is still "\040" at that
// point; decoding first would break such a name into two fields.
std::optional<MountedVolume> LinuxVolumes::parseMountInfoLine(const std::string& line)
{
    // id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    // The number of optional fields varies, so type and source are found from the "-" and not by a
    // fixed index. In "29 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" it is field 7, type and
    // source are 8 and 9. It must come after the six fixed fields and have at least two fields
    // behind it.
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 || fields.end() - separator < 3) {
        return std::nullopt;
    }
    MountedVolume volume;
    if (!volumesParseDeviceNumbers(fields[2], volume.deviceMajor, volume.deviceMinor)) {
        return std::nullopt;
    }
    volume.mountPoint = volumesUnescapeMountField(fields[4]);
    if (volume.mountPoint.empty() || volume.mountPoint.front() != '/') {
        return std::nullopt;
    }
    volume.fileSystemType = *(separator + 1);
    volume.source = volumesUnescapeMountField(*(separator + 2));
    volume.isRootFileSystem = volume.mountPoint == "/";
    volume.mountRoot = volumesUnescapeMountField(fields[3]);
    return volume;
}

std::vector<MountedVolume> LinuxVolumes::mountedVolumes() const
{
    std::vector<MountedVolume> volumes;
    std::ifstream in(mountTable_);
    // If the table cannot be opened, the first getline fails and the list stays empty.
    for (std::string line; std::getline(in, line);) {
        auto volume = parseMountInfoLine(line);
        if (volume && volume->deviceMajor != 0) {
            volumes.push_back(std::move(*volume));
        }
    }
    return volumes;
}

// Works by exclusion: a type that is not listed counts as local, so a new pseudo or network file
// system has to be added to the set to be left out.
bool isLocalFileSystemType(const std::string& type)
{
    static const std::set<std::string> elsewhere = {
        // pseudo file systems
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs", "pstore",
        "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs", "efivarfs", "binfmt_misc", "rpc_pipefs",
        "nsfs", "selinuxfs", "sockfs", "pipefs", "ramfs", "rootfs", "nfsd", "cpuset",
        // network file systems
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "ceph", "glusterfs", "9p", "afs", "lustre", "gfs2",
        "ocfs2", "davfs", "coda"};
    if (type.empty() || elsewhere.count(type) != 0) {
        return false;
    }
    // FUSE file systems say what they are only in their subtype; one backed by a block device
    // ("fuseblk", e.g. NTFS) is local.
    return type != "fuse" && type.rfind("fuse.", 0) != 0;
}

namespace {

// Unlike mountedVolumes this keeps mounts with major number 0, so that tmpfs and the like can be
// found by the two functions below.
std::vector<MountedVolume> volumesReadMountTable(const std::filesystem::path& mountTable)
{
    std::vector<MountedVolume> mounts;
    std::ifstream in(mountTable);
    for (std::string line; std::getline(in, line);) {
        if (auto volume = LinuxVolumes::parseMountInfoLine(line)) {
            mounts.push_back(std::move(*volume));
        }
    }
    return mounts;
}

} // namespace

std::vector<std::filesystem::path> localFileSystemMountPoints(const std::filesystem::path& mountTable)
{
    std::vector<std::filesystem::path> points;
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const auto& mount : volumesReadMountTable(mountTable)) {
        // The type is tested first, so a mount that is not local never enters its numbers in the
        // set. With 8:2 at "/" and again at "/srv", the second insert reports false and only "/"
        // is returned.
        if (isLocalFileSystemType(mount.fileSystemType) && seen.insert({mount.deviceMajor, mount.deviceMinor}).second) {
            points.emplace_back(mount.mountPoint);
        }
    }
    return points;
}

std::optional<std::filesystem::path> mountPointHolding(const std::filesystem::path& path,
                                                       const std::filesystem::path& mountTable)
{
    // The comparison is by text alone: "." and ".." are folded, but symbolic links are not
    // followed.
    const auto target = path.lexically_normal();
    std::optional<std::filesystem::path> best;
    std::size_t bestDepth = 0;
    for (const auto& mount : volumesReadMountTable(mountTable)) {
        const std::filesystem::path point = std::filesystem::path(mount.mountPoint).lexically_normal();
        const auto relative = target.lexically_relative(point);
        // For the target "/home/docs/a", the point "/home" leaves "docs/a" and is kept, while
        // "/homework" leaves a path starting with ".." and is skipped. An empty result means the
        // two have no relation, as between a relative and an absolute path.
        if (relative.empty() || *relative.begin() == "..") {
            continue;
        }
        // The root directory counts as a component: "/" has depth 1 and "/home" depth 2, so
        // "/home" wins wherever it stands in the table.
        const auto depth = static_cast<std::size_t>(std::distance(point.begin(), point.end()));
        // Later entries of the same depth are mounted over the earlier ones.
        if (!best || depth >= bestDepth) {
            best = point;
            bestDepth = depth;
        }
    }
    return best;
}

std::optional<VolumeDeviceDescription> LinuxVolumes::deviceDescription(const MountedVolume& volume) const
{
    std::error_code error;
    const auto link = sysfsRoot_ / "dev" / "block" /
        (std::to_string(volume.deviceMajor) + ":" + std::to_string(volume.deviceMinor));
    // The entry is a link named by the numbers, such as "8:17"; resolving it gives the device's
    // real folder, whose components name the bus and whose parent can be the disk.
    auto device = std::filesystem::canonical(link, error);
    if (error) {
        return std::nullopt;
    }
    // A partition's own folder lies inside its disk's, which holds "removable".
    if (std::filesystem::exists(device / "partition", error)) {
        device = device.parent_path();
    }
    VolumeDeviceDescription description;
    // A missing or unreadable "removable" gives none, which differs from "1", so the device counts
    // as fixed.
    description.isRemovable = volumesReadFirstLine(device / "removable") == std::optional<std::string>("1");
    // The device path is already resolved, so the root must be too, or a root reached through a
    // link would share no prefix with it. Taking the path relative to the root also keeps the
    // root's own folder names out of the protocol search.
    const auto root = std::filesystem::canonical(sysfsRoot_, error);
    const auto relative = error ? device : device.lexically_relative(root);
    description.deviceProtocol = volumesProtocolFromDevicePath(relative);
    description.disk = relative.string();
    return description;
}

// Returns the entries as given, without the filter on the major number that LinuxVolumes applies.
std::vector<MountedVolume> FakeVolumes::mountedVolumes() const
{
    std::vector<MountedVolume> volumes;
    for (const auto& entry : entries_) {
        volumes.push_back(entry.volume);
    }
    return volumes;
}

std::optional<VolumeDeviceDescription> FakeVolumes::deviceDescription(const MountedVolume& volume) const
{
    for (const auto& entry : entries_) {
        // All fields must be equal, not just the device numbers, and the first match wins. None
        // can mean an unknown volume or an entry without a description.
        if (entry.volume == volume) {
            return entry.description;
        }
    }
    return std::nullopt;
}

} // namespace Platform
