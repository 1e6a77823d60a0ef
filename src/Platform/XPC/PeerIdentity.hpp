#pragma once
// Who is on the other end of a socket, as the kernel says: SO_PEERCRED for pid, uid and gid,
// a pidfd that pins the process, and the start time and executable read while the pidfd
// shows it alive. Never taken from anything the peer sends. The supplementary groups are the
// ones the kernel took with those credentials at connect time (SO_PEERGROUPS), so a process that
// has since changed its groups, or a pid used again, cannot lend others.
//
// The executable is pinned too: /proc/<pid>/exe is opened when the identity is taken, so a
// later check reads the very file the process ran then, not whatever it has exec'd since.
//
// The platform's audit token (eight 32-bit words) is built from these values.

#include "Platform/Process/ProcessToken.hpp"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::XPC {

class PeerIdentity {
public:
    PeerIdentity(pid_t pid, uid_t uid, gid_t gid, std::uint64_t startTime, std::string executablePath,
                 std::shared_ptr<const int> pidfd = nullptr, std::shared_ptr<const int> executableFd = nullptr,
                 std::vector<gid_t> groups = {});

    // The peer of a connected Unix socket; none when the kernel gives no credentials or the
    // process has already gone.
    static std::optional<PeerIdentity> ofSocket(int socketFd);
    // This process.
    static PeerIdentity current();

    pid_t pid() const noexcept { return pid_; }
    uid_t uid() const noexcept { return uid_; }
    gid_t gid() const noexcept { return gid_; }
    // The supplementary groups of the connect-time credentials (empty for a fake identity).
    const std::vector<gid_t>& groups() const noexcept { return groups_; }
    // Clock ticks after boot (field 22 of /proc/<pid>/stat).
    std::uint64_t startTime() const noexcept { return startTime_; }
    // The target of /proc/<pid>/exe when the connection was made.
    const std::string& executablePath() const noexcept { return executablePath_; }
    ProcessToken token() const noexcept { return ProcessToken(pid_, startTime_); }
    // The pidfd, -1 when there is none (a fake identity). Stays open as long as any copy.
    int pidfd() const noexcept { return pidfd_ ? *pidfd_ : -1; }
    // The executable opened when the identity was taken; -1 when it could not be opened (a
    // process of another user seen from an unprivileged one) or the identity is a fake.
    int executableFd() const noexcept { return executableFd_ ? *executableFd_ : -1; }

    // True while the very process of this identity runs (pidfd, else pid and start time).
    bool isAlive() const;

    // The audit token: [1] and [3] uid, [2] and [4] gid, [5] pid, [7] the low 32 bits of the
    // start time (the pid's version); the rest 0.
    std::array<std::uint32_t, 8> auditToken() const noexcept;
    static pid_t pidFromAuditToken(const std::array<std::uint32_t, 8>& token) noexcept;

    friend bool operator==(const PeerIdentity& a, const PeerIdentity& b) noexcept
    {
        return a.pid_ == b.pid_ && a.uid_ == b.uid_ && a.gid_ == b.gid_ && a.startTime_ == b.startTime_
               && a.executablePath_ == b.executablePath_;
    }

private:
    pid_t pid_;
    uid_t uid_;
    gid_t gid_;
    std::uint64_t startTime_;
    std::string executablePath_;
    std::shared_ptr<const int> pidfd_;
    std::shared_ptr<const int> executableFd_;
    std::vector<gid_t> groups_;
};

} // namespace Platform::XPC
