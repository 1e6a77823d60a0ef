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

// `path` with links and "." / ".." resolved as far as it exists; nothing when it cannot be.
std::optional<fs::path> resolved(const fs::path& path)
{
    std::error_code error;
    auto result = fs::weakly_canonical(path, error);
    if (error) {
        return std::nullopt;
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

// The canonical form of the stored path when it is absolute and lies strictly inside one of
// `allowed` once links are resolved.
CheckedPath confined(std::string_view key, const std::optional<std::string>& stored,
                     const std::vector<fs::path>& allowed, const char* function)
{
    if (!stored) {
        return refused(key, "", "no path is stored", function);
    }
    if (stored->empty() || stored->front() != '/' || stored->find('\0') != std::string::npos) {
        return refused(key, *stored, "is not an absolute path", function);
    }
    const auto path = resolved(*stored);
    if (!path) {
        return refused(key, *stored, "cannot be resolved", function);
    }
    for (const auto& folder : allowed) {
        const auto root = resolved(folder);
        if (root && strictlyInside(*path, *root)) {
            return CheckedPath{*path, {}};
        }
    }
    return refused(key, *stored, "does not lie inside a folder of the product", function);
}

} // namespace

std::vector<fs::path> OVSettingsAntivirusSystemExtension::allowedFolders()
{
    std::vector<fs::path> folders{Platform::FileSystemLayout::applicationSupport()};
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
