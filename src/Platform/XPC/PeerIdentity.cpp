#include "Platform/XPC/PeerIdentity.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace Platform::XPC {

namespace {

std::shared_ptr<const int> ownPidfd(int fd)
{
    return std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
}

// The peer's pidfd straight from the socket where the kernel offers it (no window for a
// recycled pid); else one opened by pid.
int peerPidfd(int socketFd, pid_t pid)
{
    int pidfd = -1;
    socklen_t length = sizeof(pidfd);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        return pidfd;
    }
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdRunning(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    // A pidfd turns readable when its process has exited.
    return ::poll(&entry, 1, 0) == 0;
}

} // namespace

PeerIdentity::PeerIdentity(pid_t pid, uid_t uid, gid_t gid, std::uint64_t startTime, std::string executablePath,
                           std::shared_ptr<const int> pidfd)
    : pid_(pid), uid_(uid), gid_(gid), startTime_(startTime), executablePath_(std::move(executablePath)),
      pidfd_(std::move(pidfd))
{
}

std::optional<PeerIdentity> PeerIdentity::ofSocket(int socketFd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        return std::nullopt;
    }
    const int rawPidfd = peerPidfd(socketFd, credentials.pid);
    if (rawPidfd < 0) {
        return std::nullopt;
    }
    auto pidfd = ownPidfd(rawPidfd);
    const auto token = ProcessToken::forProcess(credentials.pid);
    // Read while the pidfd shows the process alive, so the start time is that process's.
    if (!token || !pidfdRunning(rawPidfd)) {
        return std::nullopt;
    }
    std::string executable = token->executablePath().value_or(std::string());
    if (!pidfdRunning(rawPidfd)) {
        return std::nullopt;
    }
    return PeerIdentity(credentials.pid, credentials.uid, credentials.gid, token->startTime(), std::move(executable),
                        std::move(pidfd));
}

PeerIdentity PeerIdentity::current()
{
    const ProcessToken token = ProcessToken::current();
    return PeerIdentity(::getpid(), ::geteuid(), ::getegid(), token.startTime(),
                        token.executablePath().value_or(std::string()));
}

bool PeerIdentity::isAlive() const
{
    if (pidfd_) {
        return pidfdRunning(*pidfd_);
    }
    return token().isSameProcess();
}

std::array<std::uint32_t, 8> PeerIdentity::auditToken() const noexcept
{
    return {0,
            static_cast<std::uint32_t>(uid_),
            static_cast<std::uint32_t>(gid_),
            static_cast<std::uint32_t>(uid_),
            static_cast<std::uint32_t>(gid_),
            static_cast<std::uint32_t>(pid_),
            0,
            static_cast<std::uint32_t>(startTime_ & 0xffffffffu)};
}

pid_t PeerIdentity::pidFromAuditToken(const std::array<std::uint32_t, 8>& token) noexcept
{
    return static_cast<pid_t>(token[5]);
}

} // namespace Platform::XPC
