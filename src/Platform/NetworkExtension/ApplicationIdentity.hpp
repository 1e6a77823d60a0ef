#pragma once
// What a flow's source signing identifier means on Linux: something an unprivileged program
// cannot forge. A process has one only when its executable is a root-owned file that only root
// can write, installed by a package (named in dpkg's file lists), and named by the Exec line of
// a desktop entry in a root-owned folder; the identifier is that entry's desktop file id
// ("org.mozilla.firefox" for .../applications/org.mozilla.firefox.desktop). A copy or a link
// elsewhere, or a file merely named like an installed program, has none.

#include "Platform/Process/ProcessToken.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform::NetworkExtension {

struct ApplicationIdentityOptions {
    // Folders of desktop entries, searched in order; the first entry (in file-id order within a
    // folder) naming the executable wins. Folders or entries others than root can write are skipped.
    std::vector<std::filesystem::path> desktopEntryDirectories{"/usr/share/applications"};
    // dpkg's "<package>.list" files.
    std::filesystem::path packageFileLists = "/var/lib/dpkg/info";
    // Where a bare command in an Exec line is looked up (never the caller's PATH).
    std::vector<std::filesystem::path> commandSearchPath{"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"};
};

class ApplicationIdentityIndex {
public:
    explicit ApplicationIdentityIndex(ApplicationIdentityOptions options = {});

    // The signing identifier of the process behind `token`; empty when it has none. Any thread.
    std::string signingIdentifierFor(const ProcessToken& token, const std::filesystem::path& procRoot);

    // The same for an executable already pinned: `path` must still name the file whose owner
    // and mode `status` describes (stat of /proc/<pid>/exe). Exposed for tests.
    std::string signingIdentifierForExecutable(const std::string& path, const struct stat& status);

private:
    bool isPackageFile(const std::string& path);
    // Canonical executable path -> desktop file ids, rebuilt when a folder changes.
    const std::multimap<std::string, std::string>& desktopEntries();

    const ApplicationIdentityOptions options_;
    std::mutex mutex_;
    std::vector<std::timespec> desktopStamps_;
    bool desktopLoaded_ = false;
    std::multimap<std::string, std::string> desktopByExecutable_;
    std::optional<std::timespec> packageStamp_;
    std::map<std::string, bool> packageFiles_;
};

} // namespace Platform::NetworkExtension
