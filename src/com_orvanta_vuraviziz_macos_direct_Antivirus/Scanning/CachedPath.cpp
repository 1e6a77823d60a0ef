/*
 * Turns one lstat call into optional type, size and modification time, and derives texts from a
 * path or a type without touching the disk. The constructor reads on the calling thread; make
 * moves that same construction onto a queue and answers through a promise. A failed read is no
 * error: it gives a snapshot with every field absent.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CachedPath.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <sys/stat.h>

namespace Antivirus {

namespace {

CachedPath::Attributes cachedPathReadAttributes(const std::string& path)
{
    CachedPath::Attributes attributes;
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) {
        return attributes;
    }
    using FileType = CachedPath::FileType;
    switch (info.st_mode & S_IFMT) {
    case S_IFDIR: attributes.type = FileType::directory; break;
    case S_IFREG: attributes.type = FileType::regular; break;
    case S_IFLNK: attributes.type = FileType::symbolicLink; break;
    case S_IFSOCK: attributes.type = FileType::socket; break;
    case S_IFCHR: attributes.type = FileType::characterSpecial; break;
    case S_IFBLK: attributes.type = FileType::blockSpecial; break;
    // A FIFO lands here too; the type is still set, so hasAttributes stays true.
    default: attributes.type = FileType::unknown; break;
    }
    attributes.size = static_cast<std::uint64_t>(info.st_size);
    attributes.modificationDate = Platform::Date::fromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec) +
                                                                  static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
    return attributes;
}

} // namespace

// Reads from the member path_, because the parameter has already been moved from; path_ must stay
// declared before attributes_.
CachedPath::CachedPath(std::string path) : path_(std::move(path)), attributes_(cachedPathReadAttributes(path_)) {}

Support::Promise<CachedPath> CachedPath::make(std::string path)
{
    // Built on the first call and shared afterwards, so one slow lstat delays the reads queued
    // behind it.
    static const Platform::DispatchQueue queue("CachedPath_fileManager");
    auto [promise, resolver] = Support::Promise<CachedPath>::pending();
    queue.async([resolver = resolver, path = std::move(path)]() mutable { resolver->fulfill(CachedPath(std::move(path))); });
    return promise;
}

std::string CachedPath::pathExtension(std::string_view path)
{
    // "/tmp/a.app/" gives "app"; a lone "/" is kept and ends as an empty name, so no extension.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // "archive.tar.gz" gives "gz", while ".profile" (dot at 0) and "name." give nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return std::string(name.substr(dot + 1));
}

const char* CachedPath::fileTypeText(FileType type) noexcept
{
    switch (type) {
    case FileType::directory: return "NSFileTypeDirectory";
    case FileType::regular: return "NSFileTypeRegular";
    case FileType::symbolicLink: return "NSFileTypeSymbolicLink";
    case FileType::socket: return "NSFileTypeSocket";
    case FileType::characterSpecial: return "NSFileTypeCharacterSpecial";
    case FileType::blockSpecial: return "NSFileTypeBlockSpecial";
    case FileType::unknown: return "NSFileTypeUnknown";
    }
    return "NSFileTypeUnknown";
}

} // namespace Antivirus
