#pragma once
// File-system steps of the quarantine that must not lose, overwrite or mistake a file. Every step
// acts relative to folder descriptors reached without following links (FileByDescriptor), so a
// folder swapped for a link between a check and the step cannot redirect it.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Antivirus::QuarantineFileMove {

// An entry `name` of the folder behind the descriptor `folder`; `shown` only names it in errors.
struct Place {
    int folder;
    std::string name;
    std::filesystem::path shown;
};

// Moves `source` to `destination`, failing with EEXIST when anything is there (never replaces).
// The source must not be a link. With `expected`, the source must be that file: checked before
// the move and again after it (a rename that took another file, swapped in meanwhile, is undone);
// a mismatch fails with ESTALE and moves nothing.
// On one file system a rename; across file systems a regular file is copied from its descriptor
// to a temporary file beside the destination, synced, linked into place and only then the source
// removed; a failure on the way removes the temporary file and leaves the source as it was. Throws
// std::filesystem::filesystem_error.
void moveWithoutReplacing(const Place& source, const Place& destination,
                          const std::optional<FileByDescriptor::FileIdentity>& expected = std::nullopt);

// Creates the missing folders of `folder` (absolute) with `mode` (the umask may narrow it), below
// its deepest existing ancestor, walking without links; when `owner` is given, each created folder
// is given to that user and group. Returns an O_PATH descriptor of `folder`. Throws
// std::filesystem::filesystem_error (ELOOP when a component is a link).
FileByDescriptor::Descriptor createFolderChain(const std::filesystem::path& folder, mode_t mode,
                                               std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt);

// The deepest ancestor of `path` (itself included) that exists; none when a component on the way
// is a link or not a folder.
std::optional<std::filesystem::path> deepestExistingFolder(const std::filesystem::path& path);

} // namespace Antivirus::QuarantineFileMove
