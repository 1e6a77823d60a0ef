#pragma once
// A process named so that a recycled pid never passes for it: the pid plus the process's start
// time (clock ticks after boot, field 22 of /proc/<pid>/stat). Stands where the platform hands
// over an audit token.
//
// Every lookup takes the /proc root, so tests can lay out a fake one.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// An executable as the kernel opened it for a process: the file itself (its stat: device, inode,
// owner, mode) and the name /proc gave for it. The name is text in the process's view of the
// file system; only the device and inode say which file it is.
struct ExecutableFile {
    std::string path;
    struct stat status {};

    bool isSameFile(const ExecutableFile& other) const noexcept
    {
        return status.st_dev == other.status.st_dev && status.st_ino == other.status.st_ino;
    }
    // True when `path`, looked up in this process's view, names this very file: a bind mount or
    // a namespace of the process's own making over that name does not pass.
    bool isNamedByItsPath() const;
};

class ProcessToken {
public:
    ProcessToken(pid_t pid, std::uint64_t startTime) noexcept : pid_(pid), startTime_(startTime) {}

    // The process's token now; none when there is no such process or its stat cannot be read.
    static std::optional<ProcessToken> forProcess(pid_t pid, const std::filesystem::path& procRoot = defaultProcRoot());
    // This process's.
    static ProcessToken current();

    pid_t pid() const noexcept { return pid_; }
    std::uint64_t startTime() const noexcept { return startTime_; }

    // True while a process with this pid runs and started at this token's time.
    bool isSameProcess(const std::filesystem::path& procRoot = defaultProcRoot()) const;

    // The target of /proc/<pid>/exe, only when the process is still this token's after the read
    // (so the path never belongs to a successor with the recycled pid); none otherwise. The kernel
    // marks a removed executable with " (deleted)"; that text is kept.
    std::optional<std::string> executablePath(const std::filesystem::path& procRoot = defaultProcRoot()) const;

    // The executable itself, opened through /proc/<pid>/exe and examined through that
    // descriptor, with the name /proc gives it; none unless the process is still this token's
    // after both reads. An exec between the reads can leave a name of the other file: compare
    // files, never names.
    std::optional<ExecutableFile> executableFile(const std::filesystem::path& procRoot = defaultProcRoot()) const;

    static const std::filesystem::path& defaultProcRoot();

    friend bool operator==(const ProcessToken&, const ProcessToken&) = default;

private:
    pid_t pid_;
    std::uint64_t startTime_;
};

// The start time in a /proc/<pid>/stat line: field 22, counted after the command name, whose
// parentheses may enclose spaces and ')'. None for a malformed line.
std::optional<std::uint64_t> processStartTimeFromStatLine(std::string_view statLine);

} // namespace Platform
