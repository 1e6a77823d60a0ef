#include "Platform/XPC/PeerIdentity.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace Platform::XPC {

namespace {

std::shared_ptr<const int> ownDescriptor(int fd)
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

// The file the process runs; none when this process may not open it.
std::shared_ptr<const int> pinnedExecutable(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? ownDescriptor(fd) : nullptr;
}

std::optional<std::string> pathOfDescriptor(int fd)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error) {
        return std::nullopt;
    }
    return target.string();
}

// The supplementary groups the kernel keeps with the peer's connect-time credentials.
std::optional<std::vector<gid_t>> peerGroups(int socketFd)
{
    std::vector<gid_t> groups(16);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        // ERANGE tells the size needed; the kernel caps a process's groups at 65536.
        if (errno != ERANGE || length <= groups.size() * sizeof(gid_t) || length > 65536 * sizeof(gid_t)) {
            return std::nullopt;
        }
        groups.resize(length / sizeof(gid_t));
    }
}

bool pidfdRunning(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    // A pidfd turns readable when its process has exited.
    return ::poll(&entry, 1, 0) == 0;
}

} // namespace

PeerIdentity::PeerIdentity(pid_t pid, uid_t uid, gid_t gid, std::uint64_t startTime, std::string executablePath,
                           std::shared_ptr<const int> pidfd, std::shared_ptr<const int> executableFd,
                           std::vector<gid_t> groups)
    : pid_(pid), uid_(uid), gid_(gid), startTime_(startTime), executablePath_(std::move(executablePath)),
      pidfd_(std::move(pidfd)), executableFd_(std::move(executableFd)), groups_(std::move(groups))
{
}

std::optional<PeerIdentity> PeerIdentity::ofSocket(int socketFd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        return std::nullopt;
    }
    // Without its groups a peer cannot be judged by them: refused rather than taken for less.
    auto groups = peerGroups(socketFd);
    if (!groups) {
        return std::nullopt;
    }
    const int rawPidfd = peerPidfd(socketFd, credentials.pid);
    if (rawPidfd < 0) {
        return std::nullopt;
    }
    auto pidfd = ownDescriptor(rawPidfd);
    const auto token = ProcessToken::forProcess(credentials.pid);
    // Read while the pidfd shows the process alive, so the start time is that process's.
    if (!token || !pidfdRunning(rawPidfd)) {
        return std::nullopt;
    }
    auto executableFd = pinnedExecutable(credentials.pid);
    // The path of the pinned file itself where we hold it: the process may exec meanwhile.
    std::string executable = executableFd ? pathOfDescriptor(*executableFd).value_or(std::string())
                                          : token->executablePath().value_or(std::string());
    // Path and file both belong to the process the pidfd pins only if it still runs now.
    if (!pidfdRunning(rawPidfd) || !token->isSameProcess()) {
        return std::nullopt;
    }
    return PeerIdentity(credentials.pid, credentials.uid, credentials.gid, token->startTime(), std::move(executable),
                        std::move(pidfd), std::move(executableFd), std::move(*groups));
}

PeerIdentity PeerIdentity::current()
{
    const ProcessToken token = ProcessToken::current();
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    return PeerIdentity(::getpid(), ::geteuid(), ::getegid(), token.startTime(),
                        token.executablePath().value_or(std::string()), nullptr, pinnedExecutable(::getpid()),
                        std::move(groups));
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
