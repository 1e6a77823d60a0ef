#pragma once
// File-system steps of the quarantine that must not lose or overwrite a file.

#include <filesystem>
#include <sys/types.h>

namespace Antivirus::QuarantineFileMove {

// Moves `source` to `destination`, failing with EEXIST when anything is there (never replaces).
// On one file system a rename; across file systems a regular file is copied to a temporary file
// beside the destination, synced, linked into place and only then the source removed; a failure
// on the way removes the temporary file and leaves the source as it was. Throws
// std::filesystem::filesystem_error.
void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

// Creates the missing folders of `folder` with `mode` (the umask may narrow it); existing ones
// are left as they are. Throws std::filesystem::filesystem_error.
void createFolderChain(const std::filesystem::path& folder, mode_t mode);

// Throws std::filesystem::filesystem_error unless `folder` is a directory and not a symbolic link.
void requireRealFolder(const std::filesystem::path& folder);

} // namespace Antivirus::QuarantineFileMove
