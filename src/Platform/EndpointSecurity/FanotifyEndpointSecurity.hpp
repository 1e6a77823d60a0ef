#pragma once
// The Linux source: fanotify.
// - Authorisations: one FAN_CLASS_CONTENT group with FAN_OPEN_PERM (AUTH_OPEN) and
//   FAN_OPEN_EXEC_PERM (AUTH_EXEC) on each mount point given (a filesystem mark by default, so
//   every mount of that file system counts; a mount mark on request). Never give "/" unless the
//   whole machine is meant.
// - Creations: a second, FAN_CLASS_NOTIF group with FAN_CREATE reported by directory handle and
//   name (FAN_REPORT_DFID_NAME), resolved to a path through the mount point; delivered as
//   NOTIFY_CREATE with a new path. Creation cannot be held on Linux, so AUTH_CREATE subscribes
//   to the same notification. A name renamed in counts as created; a name deleted or renamed away
//   comes as NOTIFY_UNLINK, from the same group.
// - A reader thread reads both groups and never blocks on the handler: events of our own
//   process are answered before any I/O, muted ones after reading /proc, the rest go to a
//   bounded queue (full: ALLOW at once, counted as an overflow) that the delivery threads take
//   from. With several authorisation readers (options.readers), those read the permission group
//   instead, each woken alone (EPOLLEXCLUSIVE), and handle an event on their own thread while
//   another reader waits; the reader of the other groups then hands each notification to the
//   handler on its own thread, in order, without the queue.
// - The process behind an event is read through /proc descriptors the reader keeps per process
//   (ProcProcessReader): an fstat and a readlinkat per event, and a pread of its stat unless
//   the pidfds held for a process seen before show that neither it nor its parent has exited.
// - A cached ALLOW puts an ignore mark for that event kind on the file's inode, which the kernel
//   drops when the file is modified (no FAN_MARK_IGNORED_SURV_MODIFY).
// - Exec: the kernel asks for the executed file and for its interpreter (ld.so, #! programs),
//   each its own AUTH_EXEC; every exec also brings an AUTH_OPEN of the same file.
// - Paths are the kernel's (readlink of /proc/self/fd/<fd>): a file removed while held reads
//   with " (deleted)" appended. Creation events read the creator from /proc after the fact; a
//   creator that already exited leaves the process fields empty (start time 0).
// - The group descriptors are close-on-exec, but a child forked without exec holds copies: while
//   it lives, deleting the client cannot release its waiters. Fork only to exec (posix_spawn),
//   or close inherited descriptors first (close_range) as the tests' openers do.
// Needs CAP_SYS_ADMIN (root).

#include "Platform/EndpointSecurity/ESClientCore.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

struct FanotifyEndpointSecurityOptions {
    enum class MarkScope { filesystem, mount };

    // The local file systems to watch, by a mount point of each.
    std::vector<std::filesystem::path> mountPoints;
    // When set, further file systems to watch, following the mount table: asked when the client
    // starts and again whenever `mountTable` changes (polled for a /proc table, watched with inotify
    // for an ordinary file); the file systems that appear are marked with the subscription of the
    // moment. Their mount points are opened only while a creation event is resolved, so watching
    // never keeps a file system busy (it can still be unmounted).
    std::function<std::vector<std::filesystem::path>()> mountSource;
    std::filesystem::path mountTable = "/proc/self/mountinfo";
    // Told each mount point that appears after the start once it is watched (empty error), and each
    // followed one that could not be watched (the reason). On the thread that follows the table.
    std::function<void(const std::filesystem::path&, const std::string& error)> onFollowedMount;
    MarkScope markScope = MarkScope::filesystem;
    // Our own deadline for every authorisation, from the moment it is read.
    std::chrono::nanoseconds deadline = std::chrono::seconds(10);
    std::size_t queueCapacity = 4096;
    // Delivery threads: more than one lets the handler decide an open where it is delivered, the
    // reader's only hand-off on the way (see ESMessageHandler).
    std::size_t workers = 1;
    // Authorisation readers. With more than one, each takes one authorisation at a time and hands
    // it to the handler on its own thread (no hand-off at all), as long as another reader is left
    // waiting; the last waiting one passes its event to the delivery threads instead, so every event
    // is read, and its deadline armed, as it comes. With one, the reader reads every group and
    // passes everything on.
    std::size_t readers = 1;
    std::shared_ptr<Clock> clock; // null: Clock::current() at newClient
};

class FanotifyEndpointSecurity final : public EndpointSecurity {
public:
    explicit FanotifyEndpointSecurity(FanotifyEndpointSecurityOptions options);

    // errNotPrivileged without CAP_SYS_ADMIN; errTooManyClients past the kernel's group limit;
    // errInvalidArgument for an empty handler or a mount point that cannot be opened;
    // errInternal when the kernel has no fanotify.
    ESNewClientOutcome newClient(ESMessageHandler handler) override;

    // Root, and the kernel offers permission events.
    static bool available();

    // Why opening a character device raises no open-permission event here (empty: it does). Some
    // kernels send none for device nodes, so a guard of device opens would see nothing. Probed once
    // per call in a child of its own: a private tmpfs in a mount namespace of the child's, a
    // character node on it (the null device's numbers), a mark on that file system and an open of
    // the node by a grandchild; the open returns before any event came when none is sent. Where
    // mount namespaces are forbidden (a service sandbox), the node is made among the devices
    // instead, only it marked, and removed at once.
    static std::string deviceOpenPermissionUnavailable();

private:
    FanotifyEndpointSecurityOptions options_;
};

} // namespace Platform
