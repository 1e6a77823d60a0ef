#pragma once
// Which processes own an application's socket. sock_diag, asked for the one socket of the flow's
// addresses, names its inode and the user it belongs to; the fd tables of that user's processes
// (and only theirs) name the processes holding it. A flow belongs to an application only when
// every holder runs the same executable file: a process that makes a socket, forks, and lets one
// side exec another program borrows no identity. The netlink socket is opened when the lookup is
// made, so it answers for the network namespace of the thread that made it.
//
// A socket registered in an io_uring ring counts as held by the ring's process. What is not
// seen: a holder running as another user than the socket's (a set-user-id program the maker
// exec'd, a socket handed over, a maker that changed user after making it), and a ring whose own
// descriptor was closed too. A holder of another user runs no code of the maker's, so missing it
// can only take an identity away (a socket made as root and used as another user has no owner).

#include "Platform/NetworkExtension/ApplicationIdentity.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Platform::NetworkExtension {

// An IPv4 or IPv6 address and port; IPv4 is AF_INET with the address in the first 4 bytes.
// Sockets of an IPv6 family report IPv4 peers v4-mapped.
struct SocketAddress {
    int family = AF_INET;
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// The socket cookie of a sock_diag message (its two 32-bit halves).
std::uint64_t socketCookieOf(const std::uint32_t (&halves)[2]);

// The same host: equal, or one the v4-mapped form of the other.
bool sameSocketHostAnyFamily(const SocketAddress& a, const SocketAddress& b);

// Every process under `procRoot` whose fd table (or a thread's own table) holds
// "socket:[inode]", in pid order. With `user`, only processes running as that user (effective id)
// are read: the cost does not grow with other users' descriptors. The listing is taken twice, so
// a holder forked while the first pass ran is seen. Past `deadline` the walk stops; `finished`,
// when given, says whether it went through (an unfinished answer may miss holders).
std::vector<pid_t> processesHoldingSocketInode(std::uint64_t inode, std::optional<uid_t> user, const std::filesystem::path& procRoot,
                                               std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
                                               bool* finished = nullptr);

// The owner of a socket as the lookup found it.
struct SocketOwner {
    std::uint64_t cookie = 0;
    // The socket's user (whoever made it).
    uid_t user = 0;
    // The holder with the lowest pid and the executable every holder runs; both empty when no
    // holder was found or when the holders run different files.
    std::optional<ProcessToken> token;
    std::optional<ExecutableFile> executable;
};

// Who opened a flow: the process's token and its signing identifier from `identities` (empty
// without an index, when the process is gone or when its executable has no identity).
NEFlowMetaData flowMetaDataForProcess(std::optional<ProcessToken> token, const std::filesystem::path& procRoot,
                                      ApplicationIdentityIndex* identities = nullptr);
// The same from a lookup's answer: the identifier is that of the pinned executable, never read
// again from a process that may have exec'd since.
NEFlowMetaData flowMetaDataForOwner(const std::optional<SocketOwner>& owner, ApplicationIdentityIndex* identities = nullptr);

class SocketOwnerLookup {
public:
    // UDP sockets whose holders are remembered (a socket sending to many destinations opens a
    // flow for each); the oldest is forgotten beyond it.
    static constexpr std::size_t rememberedSockets = 1024;

    // The application's socket as sock_diag names it: cheap, whatever its user holds.
    struct FoundSocket {
        std::uint64_t inode = 0;
        std::uint64_t cookie = 0;
        uid_t user = 0;
    };

    explicit SocketOwnerLookup(std::filesystem::path procRoot);
    ~SocketOwnerLookup();
    SocketOwnerLookup(const SocketOwnerLookup&) = delete;
    SocketOwnerLookup& operator=(const SocketOwnerLookup&) = delete;

    // The owner of the application's TCP socket connected from `local` to `remote`, or of its UDP
    // socket bound to `local` (or to the wildcard at that port) that sent to `remote`. An IPv4
    // pair also finds a dual-stack IPv6 socket. None when no such socket is found. Any thread.
    std::optional<SocketOwner> owner(int protocol, const SocketAddress& local, const SocketAddress& remote);
    // The same in two steps: the socket (and so its user), then its holders. Holders not found
    // by `deadline` leave the owner without a process (its user is still told).
    std::optional<FoundSocket> socketOf(int protocol, const SocketAddress& local, const SocketAddress& remote);
    SocketOwner ownerOfSocket(int protocol, const FoundSocket& socket,
                              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

    // The token of owner(); `cookie`, when given, receives the socket's cookie (the kernel's
    // identity of that one socket, never reused while the system runs) when the socket was found.
    std::optional<ProcessToken> ownerOf(int protocol, const SocketAddress& local, const SocketAddress& remote,
                                        std::optional<std::uint64_t>* cookie = nullptr);

private:
    struct Holder {
        ProcessToken token;
        ExecutableFile executable;
    };
    struct Remembered {
        std::uint64_t inode = 0;
        uid_t user = 0;
        std::vector<Holder> holders;
    };

    std::optional<FoundSocket> findSocket(int protocol, const SocketAddress& local, const SocketAddress& remote);
    std::optional<FoundSocket> findExactSocket(int family, int protocol, const SocketAddress& local, const SocketAddress& remote);
    std::optional<std::vector<Holder>> rememberedHolders(const FoundSocket& socket);
    void remember(const FoundSocket& socket, const std::vector<Holder>& holders);

    const std::filesystem::path procRoot_;
    std::mutex mutex_;
    int netlink_ = -1;
    std::uint32_t sequence_ = 0;
    std::mutex rememberedMutex_;
    std::unordered_map<std::uint64_t, Remembered> remembered_;
    std::deque<std::uint64_t> rememberedOrder_;
};

} // namespace Platform::NetworkExtension
