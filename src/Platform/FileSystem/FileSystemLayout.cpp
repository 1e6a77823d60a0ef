/*
 * Works out where system, group and user files live, as paths only: no folder is created or
 * checked here. System locations hang off root(), which OV_ROOT can move, and user locations hang
 * off currentUserHome unless an XDG variable overrides them. fromDesignPath maps "Library" and
 * "Users" style paths onto these same locations, and userDefaultsFile chooses between a group
 * container and the user's config folder. Results are not kept between calls.
 */
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include "Platform/Process/SecureMode.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <vector>

namespace Platform {

namespace fs = std::filesystem;

namespace {

// A setgid program in secure mode reads none of these: each names a path. Empty counts as unset.
std::optional<std::string> environment(const char* name)
{
    auto value = SecureMode::variable(name);
    // Without this an empty OV_ROOT would count as a relocation and make the root an empty path
    // instead of "/".
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

bool rootIsRelocated()
{
    return environment("OV_ROOT").has_value();
}

// An absolute path placed under the root.
fs::path underRoot(const fs::path& absolute)
{
    // The leading slash has to go, because appending an absolute path replaces the left side. With
    // root "/tmp/r", "/var/lib" becomes "/tmp/r/var/lib"; unstripped it would stay "/var/lib".
    return FileSystemLayout::root() / absolute.relative_path();
}

// Falls back to the uid in digits when the user has no passwd entry, so the result is still usable
// as a folder name.
std::string currentUserName()
{
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    return std::to_string(getuid());
}

// $XDG_<kind>_HOME when it is absolute and the root is not relocated; else <home>/<fallback>.
fs::path xdgFolder(const char* variable, const char* fallback)
{
    // With a relocated root the XDG variables are ignored, since they could lead outside it.
    if (!rootIsRelocated()) {
        if (auto value = environment(variable); value && fs::path(*value).is_absolute()) {
            return *value;
        }
    }
    return FileSystemLayout::currentUserHome() / fallback;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Splits at slashes and drops empty parts, so "//Library//x/" gives "Library" and "x".
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace

fs::path FileSystemLayout::root()
{
    if (auto value = environment("OV_ROOT")) {
        return fs::path(*value);
    }
    return fs::path("/");
}

fs::path FileSystemLayout::applicationSupport()
{
    return underRoot("/var/lib");
}

fs::path FileSystemLayout::systemLogs(const std::string& name)
{
    return underRoot("/var/log") / name;
}

fs::path FileSystemLayout::groupContainer(const std::string& groupIdentifier)
{
    return underRoot("/var/lib/orvanta/group-containers") / groupIdentifier;
}

fs::path FileSystemLayout::runtimeDirectory()
{
    return underRoot("/run/orvanta");
}

fs::path FileSystemLayout::userHome(const std::string& userName)
{
    return underRoot("/home") / userName;
}

fs::path FileSystemLayout::currentUserHome()
{
    // HOME and the passwd folder are skipped here because they name places outside the relocated
    // root. With OV_ROOT "/tmp/r", uid 1000 without a passwd entry gets "/tmp/r/home/1000", and
    // uid 0 gets "/tmp/r/root".
    if (rootIsRelocated()) {
        return getuid() == 0 ? underRoot("/root") : userHome(currentUserName());
    }
    // A relative HOME is passed over, as it would depend on the working directory.
    if (auto home = environment("HOME"); home && fs::path(*home).is_absolute()) {
        return *home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return getuid() == 0 ? fs::path("/root") : userHome(currentUserName());
}

fs::path FileSystemLayout::userCaches()
{
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

fs::path FileSystemLayout::userData()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

fs::path FileSystemLayout::userConfig()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

// The first matching rule wins, and a path that matches none is placed under the root unchanged.
// "/Library/X/logs/a.log" becomes "/var/log/X/a.log", and "/Users/x/f" becomes "/home/x/f".
fs::path FileSystemLayout::fromDesignPath(const std::string& designPath)
{
    const auto parts = components(designPath);
    auto rest = [&](std::size_t from) {
        fs::path tail;
        for (std::size_t i = from; i < parts.size(); ++i) {
            tail /= parts[i];
        }
        return tail;
    };
    // Appending an empty tail would add a trailing separator.
    auto join = [](fs::path base, const fs::path& tail) { return tail.empty() ? base : base / tail; };
    // Must come before the logs rule: "/Library/Application Support/logs" fits both and belongs in
    // "/var/lib/logs". At least three parts are needed, so the bare folder falls through to the
    // root.
    if (parts.size() >= 3 && parts[0] == "Library" && parts[1] == "Application Support") {
        return join(applicationSupport(), rest(2));
    }
    if (parts.size() >= 3 && parts[0] == "Library" && parts[2] == "logs") {
        return join(systemLogs(parts[1]), rest(3));
    }
    if (parts.size() >= 2 && parts[0] == "Users") {
        return join(userHome(parts[1]), rest(2));
    }
    return join(root(), rest(0));
}

// Accepts "group." followed by something, or ten uppercase letters or digits, a dot and at least
// one more character. "ABCDE12345.x" passes, "ABCDE12345." does not.
bool FileSystemLayout::isApplicationGroup(const std::string& name)
{
    if (startsWith(name, "group.") && name.size() > 6) {
        return true;
    }
    // The length test comes first so that name[10] and the loop below stay inside the string.
    if (name.size() <= 11 || name[10] != '.') {
        return false;
    }
    for (std::size_t i = 0; i < 10; ++i) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for bytes above 127.
        const auto c = static_cast<unsigned char>(name[i]);
        if (!(std::isupper(c) || std::isdigit(c))) {
            return false;
        }
    }
    return true;
}

fs::path FileSystemLayout::userDefaultsFile(const std::string& suiteName)
{
    // The name becomes both a file name and, for groups, a folder name, so it must be a single
    // path component. A slash would add levels, and a null byte would cut the path short in system
    // calls.
    if (suiteName.empty() || suiteName == "." || suiteName == ".." || suiteName.find('/') != std::string::npos ||
        suiteName.find('\0') != std::string::npos) {
        throw std::invalid_argument("not a user-defaults suite name: \"" + suiteName + "\"");
    }
    const auto file = suiteName + ".json";
    if (isApplicationGroup(suiteName)) {
        return groupContainer(suiteName) / "Library" / "Preferences" / file;
    }
    return userConfig() / "orvanta" / "Preferences" / file;
}

} // namespace Platform
