#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"

#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Settings/OVLoggerCore.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace OVModels {

namespace fs = std::filesystem;

namespace {

using CheckedPath = OVSettingsAntivirusSystemExtension::CheckedPath;

// One error line: which key, the stored text and why it was refused.
CheckedPath refused(std::string_view key, std::string_view stored, std::string_view why, const char* function)
{
    CheckedPath result;
    result.refusal.append("Refusing the path under ").append(key).append(": ");
    if (!stored.empty()) {
        result.refusal.append("\"").append(stored).append("\" ");
    }
    result.refusal.append(why);
    try {
        coreLogger()->error(result.refusal, 0, __builtin_FILE(), function);
    } catch (...) {
    }
    return result;
}

bool strictlyInside(const fs::path& path, const fs::path& folder)
{
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty()) {
            continue; // a trailing separator
        }
        if (inner == path.end() || *inner != *outer) {
            return false;
        }
    }
    return inner != path.end() && !inner->empty();
}

// Whether any component of `path` below `folder` that exists is a link (or cannot be looked at).
bool linkBelow(const fs::path& path, const fs::path& folder)
{
    fs::path current = folder;
    auto part = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer) {
        if (!outer->empty()) {
            ++part;
        }
    }
    for (; part != path.end(); ++part) {
        if (part->empty()) {
            continue;
        }
        current /= *part;
        std::error_code error;
        const auto status = fs::symlink_status(current, error);
        if (status.type() == fs::file_type::not_found) {
            return false; // nothing below a missing component exists yet
        }
        if (error || status.type() == fs::file_type::symlink) {
            return true;
        }
    }
    return false;
}

// The stored path, lexically normalised, when it is absolute and lies strictly inside one of
// `allowed` with no link below that folder: whoever opens it later reaches the product's own
// folder, not where a link would send it.
CheckedPath confined(std::string_view key, const std::optional<std::string>& stored,
                     const std::vector<fs::path>& allowed, const char* function)
{
    if (!stored) {
        return refused(key, "", "no path is stored", function);
    }
    if (stored->empty() || stored->front() != '/' || stored->find('\0') != std::string::npos) {
        return refused(key, *stored, "is not an absolute path", function);
    }
    const auto path = fs::path(*stored).lexically_normal();
    for (const auto& folder : allowed) {
        const auto root = folder.lexically_normal();
        if (strictlyInside(path, root)) {
            if (linkBelow(path, root)) {
                return refused(key, *stored, "is reached through a link", function);
            }
            return CheckedPath{path, {}};
        }
    }
    return refused(key, *stored, "does not lie inside a folder of the product", function);
}

} // namespace

std::vector<fs::path> OVSettingsAntivirusSystemExtension::allowedFolders()
{
    // The product's own folder, never the whole of the system's data folder.
    std::vector<fs::path> folders{Platform::FileSystemLayout::applicationSupport() / "Orvanta"};
    try {
        folders.push_back(Platform::FileSystemLayout::groupContainer(Constants::mainSecurityApplicationGroupID()));
    } catch (const std::exception&) {
        // No main bundle identifier: no group container to allow.
    }
    return folders;
}

OVSettingsAntivirusSystemExtension::CheckedPath
OVSettingsAntivirusSystemExtension::realmFileURL(bool isAntivirusExtension, const std::vector<fs::path>& allowed) const
{
    if (!isAntivirusExtension) {
        try {
            return CheckedPath{Constants::Antivirus::realmUrl(), {}};
        } catch (const std::exception& error) {
            return refused("the main bundle", "", error.what(), "realmFileURL");
        }
    }
    static constexpr const char* key = "avSysEx_realmFilePath";
    auto result = confined(key, realmFilePath(), allowed, "realmFileURL");
    if (result.path && result.path->filename() != Constants::Antivirus::realmSysExFileName) {
        std::string why("does not name the file ");
        why.append(Constants::Antivirus::realmSysExFileName);
        return refused(key, result.path->string(), why, "realmFileURL");
    }
    return result;
}

OVSettingsAntivirusSystemExtension::CheckedPath
OVSettingsAntivirusSystemExtension::updateFolderURL(const std::vector<fs::path>& allowed) const
{
    return confined("avSysEx_updateFolderPath", updateFolderPath(), allowed, "updateFolderURL");
}

} // namespace OVModels
