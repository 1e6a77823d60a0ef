#include "Platform/EndpointSecurity/ProcProcessReader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

namespace Platform {

namespace {

// Field 4 (ppid) of a stat line, counted after the parenthesised command.
pid_t parentFromStatLine(std::string_view line)
{
    const auto close = line.rfind(')');
    if (close == std::string_view::npos || close + 2 >= line.size()) {
        return 0;
    }
    std::string_view rest = line.substr(close + 2); // "S ppid ..."
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) {
        return 0;
    }
    rest.remove_prefix(space + 1);
    pid_t parent = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9' || parent > 100000000) {
            break;
        }
        parent = parent * 10 + (c - '0');
    }
    return parent;
}

std::string readLinkAt(int directory, const char* name)
{
    // Not zeroed: only what the kernel wrote is read, and clearing 4 KiB at every event shows.
    std::array<char, 4096> buffer;
    const ssize_t count = ::readlinkat(directory, name, buffer.data(), buffer.size());
    if (count <= 0 || static_cast<std::size_t>(count) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(count));
}

// What a pidfd tells of its process in one call (Linux 6.13 on; the system headers predate it).
struct PidfdInfo {
    std::uint64_t mask;
    std::uint64_t cgroupId;
    std::uint32_t pid;
    std::uint32_t tgid;
    std::uint32_t ppid;
    std::uint32_t ruid;
    std::uint32_t rgid;
    std::uint32_t euid;
    std::uint32_t egid;
    std::uint32_t suid;
    std::uint32_t sgid;
    std::uint32_t fsuid;
    std::uint32_t fsgid;
    std::int32_t exitCode;
};
static_assert(sizeof(PidfdInfo) == 64, "the first published layout");
constexpr std::uint64_t kPidfdInfoPid = 1U << 0;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// The pids of the process behind `pidfd`; false once that process has been reaped, whoever
// holds its pid now.
bool pidfdInfo(int pidfd, PidfdInfo& info)
{
    info = PidfdInfo{};
    info.mask = kPidfdInfoPid;
    return ::ioctl(pidfd, kPidfdGetInfo, &info) == 0 && (info.mask & kPidfdInfoPid) != 0;
}

// Whether this kernel answers pidfdInfo as laid out above, tried on our own process.
bool pidfdInfoWorks()
{
    const int own = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (own < 0) {
        return false;
    }
    PidfdInfo info;
    const bool works = pidfdInfo(own, info) && static_cast<pid_t>(info.pid) == ::getpid()
                       && static_cast<pid_t>(info.ppid) == ::getppid();
    ::close(own);
    return works;
}

// Closes `fd` when open and marks it closed.
void closeDescriptor(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

ProcProcessReader::ProcProcessReader(std::size_t capacity, std::filesystem::path procRoot)
    : capacity_(capacity == 0 ? 1 : capacity), procRoot_(std::move(procRoot))
{
    ownDescriptors_ = ::open((procRoot_ / "self/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    byPidfdInfo_ = pidfdInfoWorks();
}

ProcProcessReader::~ProcProcessReader()
{
    for (auto& [pid, entry] : entries_) {
        close(entry);
    }
    if (ownDescriptors_ >= 0) {
        ::close(ownDescriptors_);
    }
}

void ProcProcessReader::close(Entry& entry)
{
    for (int* fd : {&entry.directory, &entry.stat, &entry.pidfd, &entry.parentPidfd}) {
        closeDescriptor(*fd);
    }
    entry.watched = false;
}

bool ProcProcessReader::readStat(Entry& entry, std::string& statLine)
{
    // A watched entry lets its stat descriptor go (its pidfds take its place): opened again when
    // an exit sends the entry back to its stat line.
    if (entry.stat < 0 && entry.directory >= 0) {
        entry.stat = ::openat(entry.directory, "stat", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (entry.stat < 0) {
        return false;
    }
    // A stat line is well under 1 KiB; the command name is at most 64 bytes.
    std::array<char, 2048> buffer;
    ssize_t count = 0;
    do {
        count = ::pread(entry.stat, buffer.data(), buffer.size(), 0);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        return false;
    }
    statLine.assign(buffer.data(), static_cast<std::size_t>(count));
    return true;
}

void ProcProcessReader::evictOldest()
{
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.lastUse < oldest->second.lastUse) {
            oldest = it;
        }
    }
    if (oldest != entries_.end()) {
        close(oldest->second);
        entries_.erase(oldest);
    }
}

ProcProcessReader::Entry* ProcProcessReader::open(pid_t pid, std::string& statLine)
{
    Entry entry;
    entry.directory = ::open((procRoot_ / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (entry.directory < 0) {
        return nullptr;
    }
    entry.stat = ::openat(entry.directory, "stat", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::optional<std::uint64_t> startTime;
    if (entry.stat < 0 || !readStat(entry, statLine) || !(startTime = processStartTimeFromStatLine(statLine))) {
        close(entry);
        return nullptr;
    }
    entry.startTime = *startTime;
    while (entries_.size() >= capacity_) {
        evictOldest();
    }
    return &entries_.emplace(pid, entry).first->second;
}

ProcProcessReader::Entry* ProcProcessReader::find(pid_t pid, std::string& statLine)
{
    if (pid <= 0) {
        return nullptr;
    }
    Entry* entry = nullptr;
    if (const auto it = entries_.find(pid); it != entries_.end()) {
        // Fails once the process it was opened for is gone, whoever holds the pid now.
        if (readStat(it->second, statLine) && processStartTimeFromStatLine(statLine) == it->second.startTime) {
            entry = &it->second;
        } else {
            close(it->second);
            entries_.erase(it);
        }
    }
    if (entry == nullptr) {
        entry = open(pid, statLine);
    }
    if (entry != nullptr) {
        entry->lastUse = ++uses_;
    }
    return entry;
}

ProcProcessReader::Entry* ProcProcessReader::unchanged(pid_t pid)
{
    const auto it = entries_.find(pid);
    if (it == entries_.end() || !it->second.watched) {
        return nullptr;
    }
    Entry& entry = it->second;
    bool changed = false;
    if (byPidfdInfo_) {
        // One call for liveness and parent: it fails once the process is reaped (its pid may then
        // be another's), and a parent pid changes only when the parent exits. The owner still comes
        // from the /proc folder, as at a full read, so every read of a process names it alike.
        PidfdInfo info;
        changed = !pidfdInfo(entry.pidfd, info) || static_cast<pid_t>(info.ppid) != entry.parent;
    } else {
        std::array<pollfd, 2> exits{{{entry.pidfd, POLLIN, 0}, {entry.parentPidfd, POLLIN, 0}}};
        const nfds_t count = entry.parentPidfd >= 0 ? 2 : 1;
        changed = ::poll(exits.data(), count, 0) != 0;
    }
    if (changed) {
        // An exit (or a failed poll): the stat line tells what holds now, and the watch is taken
        // again from the next full read on.
        closeDescriptor(entry.pidfd);
        closeDescriptor(entry.parentPidfd);
        entry.watched = false;
        entry.fullReads = 0;
        return nullptr;
    }
    entry.lastUse = ++uses_;
    return &entry;
}

void ProcProcessReader::watch(const ESProcess& process)
{
    const auto it = entries_.find(process.token.pid());
    if (it == entries_.end() || it->second.watched || it->second.startTime != process.token.startTime()) {
        return;
    }
    Entry& entry = it->second;
    // A process seen once may never open anything again: its pidfds are not worth two syscalls.
    if (++entry.fullReads < 2 || entry.parent != process.ppid || (process.ppid > 0 && entry.parentStartTime == 0)) {
        return;
    }
    const int own = static_cast<int>(::syscall(SYS_pidfd_open, process.token.pid(), 0));
    // The parent's own pidfd only where the process's cannot tell its parent.
    const bool parentWatched = process.ppid > 0 && !byPidfdInfo_;
    const int parent = parentWatched ? static_cast<int>(::syscall(SYS_pidfd_open, process.ppid, 0)) : -1;
    // Taken while both were alive: the entry's descriptor still reads the same process, and a
    // parent that had exited would have handed the process to another parent by now.
    std::string statLine;
    if (own >= 0 && (!parentWatched || parent >= 0) && readStat(entry, statLine)
        && processStartTimeFromStatLine(statLine) == entry.startTime && parentFromStatLine(statLine) == process.ppid) {
        entry.pidfd = own;
        entry.parentPidfd = parent;
        entry.watched = true;
        // Kept descriptors stay at three an entry.
        closeDescriptor(entry.stat);
        return;
    }
    for (int fd : {own, parent}) {
        closeDescriptor(fd);
    }
}

void ProcProcessReader::readOwnerAndExecutable(const Entry& entry, ESProcess& process)
{
    // The kernel works the owner out from the process's credentials at each stat of the folder;
    // of a process gone it tells root, so the owner counts only when the executable still reads.
    struct stat status {};
    const bool owner = ::fstat(entry.directory, &status) == 0;
    process.executablePath = readLinkAt(entry.directory, "exe");
    if (owner && !process.executablePath.empty()) {
        process.euid = status.st_uid;
    }
}

ESProcess ProcProcessReader::read(pid_t pid)
{
    ESProcess process;
    process.token = ProcessToken(pid, 0);
    process.euid = static_cast<uid_t>(-1);
    if (const Entry* kept = unchanged(pid)) {
        process.token = ProcessToken(pid, kept->startTime);
        process.ppid = kept->parent;
        process.parentStartTime = kept->parentStartTime;
        readOwnerAndExecutable(*kept, process);
        return process;
    }
    std::string statLine;
    Entry* entry = find(pid, statLine);
    if (entry == nullptr) {
        return process;
    }
    process.token = ProcessToken(pid, entry->startTime);
    process.ppid = parentFromStatLine(statLine);
    readOwnerAndExecutable(*entry, process);
    // Each read above went through the process's own descriptors: a successor with the same pid
    // would have made them fail, never answered in its place. The parent last: reading it may evict
    // this entry.
    if (process.ppid > 0 && entry->parent == process.ppid && entry->parentStartTime != 0) {
        process.parentStartTime = entry->parentStartTime;
    } else if (process.ppid > 0) {
        if (const Entry* parent = find(process.ppid, statLine)) {
            process.parentStartTime = parent->startTime;
        }
        // Looked up again: reading the parent may have evicted this entry.
        if (const auto it = entries_.find(pid); it != entries_.end() && it->second.startTime == process.token.startTime()) {
            it->second.parent = process.ppid;
            it->second.parentStartTime = process.parentStartTime;
        }
    } else if (process.ppid == 0) {
        entry->parent = 0;
        entry->parentStartTime = 0;
    }
    watch(process);
    return process;
}

std::string ProcProcessReader::pathOfDescriptor(int fd) const
{
    if (ownDescriptors_ < 0 || fd < 0) {
        return {};
    }
    return readLinkAt(ownDescriptors_, std::to_string(fd).c_str());
}

} // namespace Platform
