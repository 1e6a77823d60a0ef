#pragma once
// A path's attributes read once (lstat: a symbolic link is not followed) and answered from that
// copy ever after, so every question about one path agrees even if the file changes.

#include "Platform/Foundation/Date.hpp"
#include "Support/Promise/Promise.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Antivirus {

class CachedPath {
public:
    enum class FileType { directory, regular, symbolicLink, socket, characterSpecial, blockSpecial, unknown };

    // The file-attribute values as read; all absent when the path could not be read.
    struct Attributes {
        std::optional<FileType> type;
        std::optional<std::uint64_t> size;
        std::optional<Platform::Date> modificationDate;
    };

    // Reads now, on the calling thread; a leading "~" is not expanded.
    explicit CachedPath(std::string path);
    explicit CachedPath(const std::filesystem::path& path) : CachedPath(path.string()) {}
    CachedPath(std::string path, Attributes attributes) : path_(std::move(path)), attributes_(attributes) {}

    // Reads on one process-wide serial queue; always fulfilled.
    static Support::Promise<CachedPath> make(std::string path);

    const std::string& path() const noexcept { return path_; }
    const Attributes& attributes() const noexcept { return attributes_; }
    bool hasAttributes() const noexcept { return attributes_.type.has_value(); }

    bool isSymbolicLink() const noexcept { return attributes_.type == FileType::symbolicLink; }
    bool isRegular() const noexcept { return attributes_.type == FileType::regular; }
    std::optional<FileType> fileType() const noexcept { return attributes_.type; }
    std::optional<std::uint64_t> fileSize() const noexcept { return attributes_.size; }
    std::optional<Platform::Date> modificationDate() const noexcept { return attributes_.modificationDate; }
    // The text after the last "." of the last component; empty for none, for a leading-dot name
    // (".profile") and for a name ending in ".".
    std::string pathExtension() const { return pathExtension(path_); }
    static std::string pathExtension(std::string_view path);

    // The design's file-type texts ("NSFileTypeRegular", ...).
    static const char* fileTypeText(FileType type) noexcept;

private:
    std::string path_;
    Attributes attributes_;
};

} // namespace Antivirus
