#pragma once
// Reading a file that root acts on (firewall rules, a privileged program's configuration): only
// a regular file of the trusted owner that nobody else may write, reached without following any
// symbolic link, read through the one descriptor that was checked, so what is read is what was
// checked.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace Platform {

struct TrustedFilePolicy {
    // The owner the file must have (root for the helper; tests name their own user).
    uid_t owner = 0;
    // Larger files are refused.
    std::size_t maxSize = 1024 * 1024;
    // When set, the file must lie directly in this folder, which must belong to the owner and be
    // writable by nobody else; anything elsewhere is refused before it is opened.
    std::filesystem::path folder;
};

struct TrustedFileRead {
    enum class Outcome { read, unreadable, unsafe };

    Outcome outcome = Outcome::unreadable;
    // The contents when read.
    std::string contents;
    // Why the file was refused, naming the path.
    std::string reason;

    bool ok() const noexcept { return outcome == Outcome::read; }
};

// Never throws for anything about the file. A relative path, a link anywhere on the path, a
// FIFO, device, socket or folder, the wrong owner, group or others' write permission, an
// oversized file and one outside the policy's folder are unsafe; a missing or unreadable file
// is unreadable.
TrustedFileRead readTrustedFile(const std::filesystem::path& path, const TrustedFilePolicy& policy);

} // namespace Platform
