/*
 * Turns an executable into a desktop file id, or an empty string as soon as one check fails. The
 * file's owner, mode and inode are checked first, without the lock; then the dpkg lists must name
 * the path and a desktop entry must run it. Answers from both lookups are kept in members guarded
 * by mutex_, which signingIdentifierForExecutable takes before calling either private helper, so
 * neither locks by itself. Each lookup compares folder modification times with those of its last
 * load and starts afresh when they differ.
 */
#include "Platform/NetworkExtension/ApplicationIdentity.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string_view>

namespace Platform::NetworkExtension {

namespace {

// Compared with ">" below, so an entry of exactly 65536 bytes is still read.
constexpr std::uintmax_t identityDesktopEntryLimit = 64 * 1024;

// Owned by root and writable by nobody else.
bool identityOnlyRootWrites(const struct stat& status)
{
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Uses lstat, so a symbolic link is judged by itself and not by its target. Linux reports links
// with mode 0777, so a link fails the test, as does a path that cannot be examined.
bool identityOnlyRootWrites(const std::filesystem::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && identityOnlyRootWrites(status);
}

bool identitySameStamp(const std::timespec& a, const std::timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A folder that cannot be examined gets the zero stamp, so its later appearance counts as a change
// and causes a reload.
std::timespec identityStampOf(const std::filesystem::path& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return {};
    }
    return status.st_mtim;
}

// The program of an Exec value: its first word, unquoted ("..." with \ escapes).
std::string identityExecProgram(std::string_view value)
{
    std::size_t index = 0;
    while (index < value.size() && value[index] == ' ') {
        ++index;
    }
    std::string program;
    if (index < value.size() && value[index] == '"') {
        for (++index; index < value.size() && value[index] != '"'; ++index) {
            // The backslash is dropped and the next character taken as it is, so an escaped quote
            // does not end the word. A backslash that ends the value is kept.
            if (value[index] == '\\' && index + 1 < value.size()) {
                ++index;
            }
            program += value[index];
        }
        return program;
    }
    while (index < value.size() && value[index] != ' ') {
        program += value[index++];
    }
    return program;
}

// The Exec value of a desktop entry's [Desktop Entry] group, when it has one.
std::optional<std::string> identityExecValue(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.front() == '[') {
            // Any other group header switches this off again, so the Exec line of an additional
            // action's group is not taken for the program's own.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (inMainGroup && line.rfind("Exec=", 0) == 0) {
            return line.substr(5);
        }
    }
    return std::nullopt;
}

// The names dpkg may have recorded for a file on a merged-/usr system.
std::vector<std::string> identityPackagePathCandidates(const std::string& path)
{
    std::vector<std::string> candidates{path};
    for (const std::string_view merged : {"/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/lib32/", "/usr/lib64/", "/usr/libx32/"}) {
        // Each prefix ends in a slash, so at most one matches. Dropping four characters removes
        // "/usr": "/usr/bin/env" is also looked for as "/bin/env".
        if (path.rfind(merged, 0) == 0) {
            candidates.push_back(path.substr(4));
        }
    }
    return candidates;
}

} // namespace

ApplicationIdentityIndex::ApplicationIdentityIndex(ApplicationIdentityOptions options) : options_(std::move(options)) {}

std::string ApplicationIdentityIndex::signingIdentifierFor(const ProcessToken& token, const std::filesystem::path& procRoot)
{
    // A deleted or replaced executable has no identity: its path names another file now.
    const auto executable = token.executableFile(procRoot);
    if (!executable) {
        return {};
    }
    return signingIdentifierForExecutable(executable->path, executable->status);
}

std::string ApplicationIdentityIndex::signingIdentifierForExecutable(const std::string& path, const struct stat& status)
{
    if (path.empty() || path.front() != '/' || !S_ISREG(status.st_mode) || !identityOnlyRootWrites(status)) {
        return {};
    }
    struct stat named {};
    // Ties the path to the file `status` describes: device and inode must both agree, or the path
    // has come to name another file since.
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
        return {};
    }
    // Held until the return value is copied, because `entries` refers to the member map that
    // another thread's call could rebuild.
    std::lock_guard lock(mutex_);
    if (!isPackageFile(path)) {
        return {};
    }
    const auto& entries = desktopEntries();
    const auto found = entries.find(path);
    return found == entries.end() ? std::string() : found->second;
}

// Needs mutex_ held. Remembers refusals as well as matches, so the lists are read once per path
// until the folder's stamp changes.
bool ApplicationIdentityIndex::isPackageFile(const std::string& path)
{
    const auto stamp = identityStampOf(options_.packageFileLists);
    // The stamp is taken before the scan, so it never claims to be newer than the lists that were
    // read.
    if (!packageStamp_ || !identitySameStamp(*packageStamp_, stamp)) {
        packageFiles_.clear();
        packageStamp_ = stamp;
    }
    if (const auto known = packageFiles_.find(path); known != packageFiles_.end()) {
        return known->second;
    }
    bool listed = false;
    if (identityOnlyRootWrites(options_.packageFileLists)) {
        const auto candidates = identityPackagePathCandidates(path);
        std::error_code error;
        for (std::filesystem::directory_iterator it(options_.packageFileLists, error), end; !error && it != end && !listed;
             it.increment(error)) {
            if (it->path().extension() != ".list" || !identityOnlyRootWrites(it->path())) {
                continue;
            }
            std::ifstream list(it->path());
            std::string line;
            while (!listed && std::getline(list, line)) {
                // The whole line must equal a candidate; a path that merely begins with one does
                // not count. A match ends both loops.
                listed = std::find(candidates.begin(), candidates.end(), line) != candidates.end();
            }
        }
    }
    packageFiles_.emplace(path, listed);
    return listed;
}

// Needs mutex_ held, and the returned reference is good only while it stays held, since a later
// call may clear the map.
const std::multimap<std::string, std::string>& ApplicationIdentityIndex::desktopEntries()
{
    std::vector<std::timespec> stamps;
    for (const auto& folder : options_.desktopEntryDirectories) {
        stamps.push_back(identityStampOf(folder));
    }
    // The sizes are compared first because this form of std::equal reads as many stamps from the
    // second list as the first one has.
    const bool unchanged = desktopLoaded_ && stamps.size() == desktopStamps_.size()
                           && std::equal(stamps.begin(), stamps.end(), desktopStamps_.begin(), identitySameStamp);
    if (unchanged) {
        return desktopByExecutable_;
    }
    desktopByExecutable_.clear();
    desktopStamps_ = stamps;
    desktopLoaded_ = true;
    for (const auto& folder : options_.desktopEntryDirectories) {
        if (!identityOnlyRootWrites(folder)) {
            continue;
        }
        // Sorted by file id, so the choice among several entries does not depend on the folder's order.
        std::map<std::string, std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto& file = it->path();
            // A subfolder others can write is not entered, so nothing below it can supply an
            // entry. Other subfolders fail the regular file test below and are still descended
            // into.
            if (it->is_directory(error) && !identityOnlyRootWrites(file)) {
                it.disable_recursion_pending();
                continue;
            }
            // is_regular_file follows links, hence the separate symlink test. When the size cannot
            // be read, file_size returns the largest value, which exceeds the limit and skips the
            // file.
            if (file.extension() != ".desktop" || !it->is_regular_file(error) || it->is_symlink(error) || !identityOnlyRootWrites(file)
                || it->file_size(error) > identityDesktopEntryLimit) {
                continue;
            }
            // The id is the path below the folder without its last extension, with slashes turned
            // to dashes: "tools/viewer.desktop" gives "tools-viewer".
            std::string id = file.lexically_relative(folder).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            files.emplace(std::move(id), file);
        }
        for (const auto& [id, file] : files) {
            const auto exec = identityExecValue(file);
            if (!exec) {
                continue;
            }
            const std::filesystem::path program = identityExecProgram(*exec);
            std::optional<std::filesystem::path> resolved;
            // An absolute program is taken as written and a bare name goes to the first search
            // directory holding an executable of that name. A relative path with a slash, such as
            // "bin/tool", stays unresolved and its entry is skipped.
            if (program.is_absolute()) {
                resolved = program;
            } else if (!program.empty() && program.string().find('/') == std::string::npos) {
                for (const auto& directory : options_.commandSearchPath) {
                    if (::access((directory / program).c_str(), X_OK) == 0) {
                        resolved = directory / program;
                        break;
                    }
                }
            }
            if (!resolved) {
                continue;
            }
            std::error_code canonicalError;
            // Resolves links so that the key has the same form as the path of a running
            // executable, which the kernel reports with links already followed. A program that
            // does not exist fails here and adds nothing.
            const auto canonical = std::filesystem::canonical(*resolved, canonicalError);
            if (!canonicalError) {
                // Equal keys keep their insertion order in a multimap, so ids for one executable
                // stand in folder order, then id order.
                desktopByExecutable_.emplace(canonical.string(), id);
            }
        }
    }
    return desktopByExecutable_;
}

} // namespace Platform::NetworkExtension
