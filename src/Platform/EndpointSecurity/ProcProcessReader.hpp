#pragma once
// What the fanotify reader tells about the process behind an event, read from /proc through
// descriptors kept per process (three at most), so an event pays a few calls on them instead of
// opening and formatting three /proc files.
//
// Why a kept descriptor cannot lend one process's identity to another: a /proc/<pid> descriptor
// stays bound to the process it was opened for. Once that process is gone its reads fail (ESRCH),
// even when the pid has been given to a newer process, and the entry is then opened afresh. Each
// event reads the owner and executable anew, so an exec or a change of credentials is seen at the
// next event.
//
// The start time and parent change only when a process or its parent exits. A process seen again
// gets pidfds of itself and of its parent, proved to be those two by reading the stat line through
// the kept descriptor after they were taken; while neither pidfd reports an exit, one poll stands
// for reading and parsing the stat line of each. Where the kernel tells a process's parent through
// its pidfd (Linux 6.13 on), only the process's pidfd is kept, and one call on it stands for the
// poll: it fails once the process is reaped, and a changed parent pid is a parent that exited.
//
// One thread only (the reader's).

#include "Platform/EndpointSecurity/ESTypes.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace Platform {

class ProcProcessReader {
public:
    explicit ProcProcessReader(std::size_t capacity = 64, std::filesystem::path procRoot = "/proc");
    ~ProcProcessReader();

    ProcProcessReader(const ProcProcessReader&) = delete;
    ProcProcessReader& operator=(const ProcProcessReader&) = delete;
    ProcProcessReader(ProcProcessReader&&) = delete;
    ProcProcessReader& operator=(ProcProcessReader&&) = delete;

    // The process now. A process that cannot be read gives its pid with start time 0, euid -1 and
    // no executable. `euid` is the owner of /proc/<pid>: the effective uid, except that the kernel
    // shows root for a process that made itself undumpable.
    ESProcess read(pid_t pid);

    // The path of one of our own descriptors (the kernel's text); empty when unreadable.
    std::string pathOfDescriptor(int fd) const;

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int directory = -1;
        int stat = -1;
        std::uint64_t startTime = 0;
        std::uint64_t lastUse = 0;
        // The parent last read, by pid and start time. A parent pid changes only when the parent
        // exits (the child is handed to a living reaper, never to a process with that pid), so
        // while the stat line names the same parent pid, it is the same parent.
        pid_t parent = 0;
        std::uint64_t parentStartTime = 0;
        // Pidfds of the process and its parent (none without a parent) once the entry is watched.
        int pidfd = -1;
        int parentPidfd = -1;
        bool watched = false;
        unsigned fullReads = 0;
    };

    // The entry of a running `pid` with its stat line read now; null when there is no such process.
    Entry* find(pid_t pid, std::string& statLine);
    // The watched entry of `pid` when neither it nor its parent has exited since; null otherwise.
    Entry* unchanged(pid_t pid);
    // Watches the entry `process` was just fully read from, from its second full read on.
    void watch(const ESProcess& process);
    static void readOwnerAndExecutable(const Entry& entry, ESProcess& process);
    Entry* open(pid_t pid, std::string& statLine);
    void evictOldest();
    static bool readStat(Entry& entry, std::string& statLine);
    static void close(Entry& entry);

    std::size_t capacity_;
    std::filesystem::path procRoot_;
    int ownDescriptors_ = -1;
    // The kernel tells a process's liveness and parent through its pidfd (the owner is still read from /proc).
    bool byPidfdInfo_ = false;
    std::uint64_t uses_ = 0;
    std::unordered_map<pid_t, Entry> entries_;
};

} // namespace Platform
