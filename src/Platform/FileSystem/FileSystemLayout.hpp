#pragma once
// Where things live on this system. The design's macOS locations map to Linux ones:
//   "/Library/Application Support/X" -> /var/lib/X
//   "/Library/X/logs"                -> /var/log/X
//   "/Users/<name>"                  -> /home/<name>
//   application-group container      -> /var/lib/orvanta/group-containers/<group id>
//   a user's caches, data, settings  -> the XDG folders
// When OV_ROOT is set every location moves under it (tests, sandboxes), the user's XDG
// folders included (as OV_ROOT/home/<user>/.cache and so on). Nothing here creates folders.
// A setgid program in secure mode (SecureMode.hpp) reads none of OV_ROOT, HOME and XDG_*: it gets
// the installed locations and the home folder of the password database.

#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

class FileSystemLayout {
public:
    // OV_ROOT, or "/" when it is unset or empty.
    static std::filesystem::path root();

    // /var/lib: the system's application-support folder.
    static std::filesystem::path applicationSupport();
    // /var/log/<name>: the system-wide log folder of a product ("/Library/<name>/logs").
    static std::filesystem::path systemLogs(const std::string& name);
    // /var/lib/orvanta/group-containers/<group id>.
    static std::filesystem::path groupContainer(const std::string& groupIdentifier);
    // /run/orvanta: sockets of the IPC services.
    static std::filesystem::path runtimeDirectory();
    // /home/<name> for "/Users/<name>".
    static std::filesystem::path userHome(const std::string& userName);
    // The calling user's home: $HOME, else the password database; under OV_ROOT,
    // OV_ROOT/home/<user> (OV_ROOT/root for root). In secure mode the password database's.
    static std::filesystem::path currentUserHome();
    // XDG folders of the calling user ($XDG_*_HOME unless OV_ROOT is set).
    static std::filesystem::path userCaches();
    static std::filesystem::path userData();
    static std::filesystem::path userConfig();

    // Translates a path of the design's macOS layout into ours; other paths are only moved
    // under the root. "/Library/Application Support/X/..." -> /var/lib/X/...,
    // "/Library/X/logs/..." -> /var/log/X/..., "/Users/<name>/..." -> /home/<name>/...
    static std::filesystem::path fromDesignPath(const std::string& designPath);

    // Whether a suite or container name is an application-group identifier: a team
    // identifier (ten upper-case letters or digits) and ".", or "group.", in front.
    static bool isApplicationGroup(const std::string& name);

    // The file of a user-defaults suite: application groups keep theirs in the group
    // container's Library/Preferences, every other suite in the user's settings folder
    // (<config>/orvanta/Preferences). The name must be a plain file name (no "/", not "."
    // or "..", not empty); std::invalid_argument otherwise.
    static std::filesystem::path userDefaultsFile(const std::string& suiteName);
};

} // namespace Platform
