/*
 * Answers path questions on the text alone; only the expansion of "~" asks the platform, for the
 * home folder. isInside builds on isSameOrInside and then demands something besides slashes after
 * the folder.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Support/UUID.hpp"

namespace Antivirus::AntivirusPathChecks {

bool isSameOrInside(std::string_view path, std::string_view folder)
{
    // "/a/" is compared as "/a", while "/" keeps its only character. An empty folder contains
    // nothing.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder.empty() || path.substr(0, folder.size()) != folder) {
        return false;
    }
    if (path.size() == folder.size() || folder == "/") {
        return true;
    }
    // The path is longer than the folder here, so the index is valid: for "/a/bc" and "/a/b" it
    // finds "c" and answers false.
    return path[folder.size()] == '/';
}

bool isInside(std::string_view path, std::string_view folder)
{
    if (!isSameOrInside(path, folder)) {
        return false;
    }
    // `folder` still has its trailing slash here and may be longer than the path: for "/a" and
    // "/a/" the minimum is 2, where substr(3) would throw.
    std::string_view rest = path.substr(std::min(path.size(), folder.size()));
    while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    return !rest.empty();
}

bool isAbsoluteCanonical(std::string_view path)
{
    // C file calls end a path at a zero byte, so such a text could name another file than the one
    // checked.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    if (path == "/") {
        return true;
    }
    if (path.back() == '/') {
        return false;
    }
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto component = path.substr(start, end - start);
        // In "/a//b" the second round starts and ends at 3, which gives the empty component.
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool isRecordIdentifier(std::string_view id)
{
    return id.size() == 36 && Support::UUID::fromString(id).has_value();
}

std::string removingDataVolumePrefix(std::string_view path)
{
    static constexpr std::string_view dataVolume = "/System/Volumes/Data";
    std::string out(path);
    for (auto at = out.find(dataVolume); at != std::string::npos; at = out.find(dataVolume, at)) {
        out.erase(at, dataVolume.size());
    }
    return out;
}

std::string expandingTilde(std::string_view path)
{
    if (path == "~" || path.substr(0, 2) == "~/") {
        // The slash after "~" is kept: with the home "/Users/u1", "~/a" becomes "/Users/u1/a".
        // "~u2/a" is left as it is.
        return Platform::FileSystemLayout::currentUserHome().string() + std::string(path.substr(1));
    }
    return std::string(path);
}

} // namespace Antivirus::AntivirusPathChecks
