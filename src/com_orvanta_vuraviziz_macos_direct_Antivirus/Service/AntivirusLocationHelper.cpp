/*
 * Builds the antivirus folder paths, collects application bundles and creates the antivirus folder
 * inside a user's support folder. The folder paths and the extension's resource path all derive
 * from one bundle identifier, which falls back to a fixed text when the lookup throws. The bundle
 * search is a recursive walk that shares one set of visited folders, while the trusted and
 * essential lists come from constants and are not checked against the disk. Failures are handled
 * differently by each method: some throw, some answer with a path anyway.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AntivirusLocationHelper.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileMove.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <set>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace Antivirus {

namespace {

// A failed lookup yields the fixed identifier instead of an exception, so callers can always form
// a folder name from it.
std::string locationMainAppIdentifier()
{
    try {
        return BundleUtils::mainAppBundleIdentifier();
    } catch (const std::exception&) {
        return "com.orvanta.vuraviziz.macos.direct";
    }
}

const char* locationErrorText(AntivirusLocationHelper::LocationHelperError error)
{
    switch (error) {
    case AntivirusLocationHelper::LocationHelperError::noApplicationFolderInAnyUser:
        return "No user folder holds the application's support folder";
    case AntivirusLocationHelper::LocationHelperError::antivirusFolderAlreadyExists:
        return "The antivirus folder already exists";
    }
    // Reached only by a value outside the enumeration, as each named case returns above.
    return "Location error";
}

// Depth-first walk that appends to `found`; `visited` must be the same set through the whole
// recursion, because it is what ends link cycles. For /Applications/Tools/Foo.app it enters Tools,
// records Foo.app and does not look inside the bundle.
void locationFindApplications(const std::filesystem::path& folder, std::set<std::pair<dev_t, ino_t>>& visited,
                              std::vector<std::filesystem::path>& found)
{
    struct stat info {};
    // stat follows links, so a link and its target give the same pair. The device belongs to the
    // key because inode numbers are unique only within one file system. The insertion comes last
    // in the condition, so only real folders are recorded.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !visited.emplace(info.st_dev, info.st_ino).second) {
        return; // unreadable, not a folder, or seen already through a link (cycles end here)
    }
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (const auto& entry : entries) {
        const auto& path = entry.path();
        // Decided by name alone, before the visited check: a bundle and a link to it that is also
        // named *.app are both listed.
        if (path.extension() == ".app" && path.filename() != ".app") {
            found.push_back(path);
            continue;
        }
        std::error_code statusError;
        // The error_code overload turns an entry that cannot be examined into "not a directory",
        // so it is passed over and the walk goes on.
        if (std::filesystem::is_directory(path, statusError)) {
            locationFindApplications(path, visited, found);
        }
    }
}

} // namespace

AntivirusLocationHelper::Exception::Exception(LocationHelperError error)
    : std::runtime_error(locationErrorText(error)), error_(error)
{
}

const std::string& AntivirusLocationHelper::antivirusFolderRelativePath()
{
    // Built on the first call and kept for the process's life, fallback included:
    // com.orvanta.vuraviziz.macos.direct/antivirus if the identifier could not be found at that
    // moment.
    static const std::string path = locationMainAppIdentifier() + "/antivirus";
    return path;
}

const std::string& AntivirusLocationHelper::databaseFolderRelativePath()
{
    static const std::string path = locationMainAppIdentifier() + "/database";
    return path;
}

std::string AntivirusLocationHelper::updaterFilesFolderPath()
{
    const auto folder = Platform::FileSystemLayout::userData() / antivirusFolderRelativePath();
    // Not caught here, unlike in antivirusDatabaseFilesPath: the caller gets either a path whose
    // folder chain was created or an exception.
    QuarantineFileMove::createFolderChain(folder, 0755);
    return folder.string();
}

// Empty only when the path itself cannot be formed. The two try blocks are separate so that a
// failed creation still leaves a path to return.
std::optional<std::string> AntivirusLocationHelper::antivirusDatabaseFilesPath()
{
    std::filesystem::path folder;
    try {
        folder = Platform::FileSystemLayout::userData() / databaseFolderRelativePath();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        QuarantineFileMove::createFolderChain(folder, 0755);
    } catch (const std::exception&) {
        // Answered anyway: the caller creates or reports it.
    }
    return folder.string();
}

std::string AntivirusLocationHelper::clqFileFolderPath()
{
    std::filesystem::path bundle;
    try {
        if (const auto app = BundleUtils::mainApp()) {
            bundle = app->bundlePath();
        }
    } catch (const std::exception&) {
    }
    // The extension's folder name repeats the main application's identifier: with the fallback it
    // is com.orvanta.vuraviziz.macos.direct.Antivirus.systemextension. Nothing here checks that
    // the folder exists.
    return bundle.string() + "/Contents/Library/SystemExtensions/" + locationMainAppIdentifier() +
        ".Antivirus.systemextension/Contents/Resources/";
}

std::vector<std::filesystem::path> AntivirusLocationHelper::getApplicationDirectoryAppPaths()
{
    return findApplications(Platform::FileSystemLayout::fromDesignPath("/Applications/"));
}

std::vector<std::filesystem::path> AntivirusLocationHelper::getSystemApplicationDirectoryAppPaths()
{
    return findApplications(Platform::FileSystemLayout::fromDesignPath("/System/Applications/"));
}

std::vector<std::filesystem::path> AntivirusLocationHelper::getDefaultTrustedAppPaths()
{
    std::vector<std::filesystem::path> paths;
    for (const auto& path : OVModels::Constants::Antivirus::defaultTrustedApps) {
        paths.emplace_back(AntivirusPathChecks::expandingTilde(path));
    }
    return paths;
}

std::vector<std::filesystem::path> AntivirusLocationHelper::getMacEssentialAppPaths()
{
    std::vector<std::filesystem::path> paths;
    for (const auto& path : OVModels::Constants::Antivirus::macEssentialApps) {
        paths.emplace_back(AntivirusPathChecks::expandingTilde(path));
    }
    return paths;
}

std::vector<std::filesystem::path> AntivirusLocationHelper::findApplications(const std::filesystem::path& folder)
{
    // A fresh set for each search, so one call's visited folders do not hide anything from the
    // next.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::filesystem::path> found;
    locationFindApplications(folder, visited, found);
    return found;
}

void AntivirusLocationHelper::createAntivirusFolderManually()
{
    // The name "user" only serves to get some home path; its parent is the folder that holds the
    // homes.
    const auto users = Platform::FileSystemLayout::userHome("user").parent_path();
    std::optional<std::filesystem::path> support;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(users, error)) {
        std::error_code linkError;
        if (entry.is_symlink(linkError)) {
            continue;
        }
        const auto candidate = entry.path() / ".local" / "share" / locationMainAppIdentifier();
        struct stat info {};
        // lstat does not follow links, so a support folder that is itself a symbolic link is not
        // accepted. With several matching users the iterator's order, which the standard leaves
        // unspecified, decides which one is taken.
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            support = candidate;
            break;
        }
    }
    if (!support) {
        throw Exception(LocationHelperError::noApplicationFolderInAnyUser);
    }
    const auto antivirus = *support / "antivirus";
    struct stat info {};
    // Anything of that name counts as existing, even a plain file or a dangling link, because
    // lstat looks at the entry itself.
    if (::lstat(antivirus.c_str(), &info) == 0) {
        throw Exception(LocationHelperError::antivirusFolderAlreadyExists);
    }
    if (::mkdir(antivirus.c_str(), 0755) != 0) {
        throw std::filesystem::filesystem_error("cannot create the antivirus folder", antivirus,
                                                std::error_code(errno, std::generic_category()));
    }
    // The application writes here as its user: hand the folder to the support folder's owner
    // instead of opening it to everyone.
    struct stat owner {};
    // When the support folder already belongs to the effective user, the new folder does too and
    // no change of owner is needed.
    if (::lstat(support->c_str(), &owner) == 0 && owner.st_uid != ::geteuid()) {
        if (::lchown(antivirus.c_str(), owner.st_uid, owner.st_gid) != 0) {
            throw std::filesystem::filesystem_error("cannot hand the antivirus folder to its user", antivirus,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    // mkdir's mode is reduced by the process's umask, for example to 0700 under 077; chmod is not,
    // so this makes the mode exactly 0755.
    if (::chmod(antivirus.c_str(), 0755) != 0) {
        throw std::filesystem::filesystem_error("cannot set the antivirus folder's permissions", antivirus,
                                                std::error_code(errno, std::generic_category()));
    }
}

} // namespace Antivirus
