#pragma once
// Which process owns an application's socket: sock_diag names the socket's inode, the /proc fd
// tables name the process holding it. The netlink socket is opened when the lookup is made, so
// it answers for the network namespace of the thread that made it.

#include "Platform/NetworkExtension/ApplicationIdentity.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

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

// The process whose fd table holds "socket:[inode]", by a scan of `procRoot`; none when no
// process (still) holds it.
std::optional<pid_t> processHoldingSocketInode(std::uint64_t inode, const std::filesystem::path& procRoot);

// Who opened a flow: the process's token and its signing identifier from `identities` (empty
// without an index, when the process is gone or when its executable has no identity).
NEFlowMetaData flowMetaDataForProcess(std::optional<ProcessToken> token, const std::filesystem::path& procRoot,
                                      ApplicationIdentityIndex* identities = nullptr);

class SocketOwnerLookup {
public:
    explicit SocketOwnerLookup(std::filesystem::path procRoot);
    ~SocketOwnerLookup();
    SocketOwnerLookup(const SocketOwnerLookup&) = delete;
    SocketOwnerLookup& operator=(const SocketOwnerLookup&) = delete;

    // The owner of the application's TCP socket connected from `local` to `remote`, or of its UDP
    // socket bound to `local` (or to the wildcard at that port) that sent to `remote`. An IPv4
    // pair also finds a dual-stack IPv6 socket. None when it cannot be told. Any thread.
    // `cookie`, when given, receives the socket's cookie (the kernel's identity of that one
    // socket, never reused while the system runs) when the socket was found.
    std::optional<ProcessToken> ownerOf(int protocol, const SocketAddress& local, const SocketAddress& remote,
                                        std::optional<std::uint64_t>* cookie = nullptr);

private:
    struct FoundSocket {
        std::uint64_t inode = 0;
        std::uint64_t cookie = 0;
    };
    std::optional<FoundSocket> findSocket(int protocol, const SocketAddress& local, const SocketAddress& remote);

    const std::filesystem::path procRoot_;
    std::mutex mutex_;
    int netlink_ = -1;
};

} // namespace Platform::NetworkExtension
