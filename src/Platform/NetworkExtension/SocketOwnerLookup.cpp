#include "Platform/NetworkExtension/SocketOwnerLookup.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace Platform::NetworkExtension {

namespace {

bool socketOwnerIsAllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The address of a diag message's side in our form, for the dump's family.
SocketAddress diagSide(int family, const __be32 (&address)[4], __be16 port)
{
    SocketAddress side;
    side.family = family;
    std::memcpy(side.bytes.data(), address, family == AF_INET ? 4 : 16);
    side.port = ntohs(port);
    return side;
}

// `wanted` as it appears on a socket of `family`: an IPv4 address seen by an IPv6 socket is
// v4-mapped.
SocketAddress ownerAddressInFamily(const SocketAddress& wanted, int family)
{
    if (wanted.family == family || family == AF_INET) {
        return wanted;
    }
    SocketAddress mapped;
    mapped.family = AF_INET6;
    mapped.port = wanted.port;
    mapped.bytes[10] = 0xff;
    mapped.bytes[11] = 0xff;
    std::memcpy(mapped.bytes.data() + 12, wanted.bytes.data(), 4);
    return mapped;
}

bool sameSocketHost(const SocketAddress& a, const SocketAddress& b)
{
    return a.family == b.family && a.bytes == b.bytes;
}

bool isWildcardHost(const SocketAddress& address)
{
    for (auto byte : address.bytes) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<pid_t> processHoldingSocketInode(std::uint64_t inode, const std::filesystem::path& procRoot)
{
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    std::filesystem::directory_iterator processes(procRoot, error);
    if (error) {
        return std::nullopt;
    }
    for (const auto& process : processes) {
        const std::string name = process.path().filename().string();
        if (!socketOwnerIsAllDigits(name) || name.size() > 9) {
            continue;
        }
        std::error_code fdError;
        std::filesystem::directory_iterator fds(process.path() / "fd", fdError);
        if (fdError) {
            // Gone meanwhile, or not ours to read.
            continue;
        }
        for (const auto& fd : fds) {
            std::error_code linkError;
            const auto target = std::filesystem::read_symlink(fd.path(), linkError);
            if (!linkError && target.native() == wanted) {
                return static_cast<pid_t>(std::stol(name));
            }
        }
    }
    return std::nullopt;
}

NEFlowMetaData flowMetaDataForProcess(std::optional<ProcessToken> token, const std::filesystem::path& procRoot,
                                      ApplicationIdentityIndex* identities)
{
    NEFlowMetaData metaData;
    if (token && identities) {
        metaData.sourceAppSigningIdentifier = identities->signingIdentifierFor(*token, procRoot);
    }
    metaData.sourceAppProcessToken = token;
    return metaData;
}

SocketOwnerLookup::SocketOwnerLookup(std::filesystem::path procRoot) : procRoot_(std::move(procRoot))
{
    // Without it every lookup answers none; the flows still work, without an owner.
    netlink_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

SocketOwnerLookup::~SocketOwnerLookup()
{
    if (netlink_ >= 0) {
        close(netlink_);
    }
}

std::uint64_t socketCookieOf(const std::uint32_t (&halves)[2])
{
    return std::uint64_t{halves[0]} | (std::uint64_t{halves[1]} << 32);
}

bool sameSocketHostAnyFamily(const SocketAddress& a, const SocketAddress& b)
{
    if (a.family == b.family) {
        return sameSocketHost(a, b);
    }
    const SocketAddress& v4 = a.family == AF_INET ? a : b;
    const SocketAddress& v6 = a.family == AF_INET ? b : a;
    return sameSocketHost(ownerAddressInFamily(v4, AF_INET6), v6);
}

std::optional<ProcessToken> SocketOwnerLookup::ownerOf(int protocol, const SocketAddress& local, const SocketAddress& remote,
                                                       std::optional<std::uint64_t>* cookie)
{
    const auto found = findSocket(protocol, local, remote);
    if (!found || found->inode == 0) {
        return std::nullopt;
    }
    if (cookie) {
        *cookie = found->cookie;
    }
    const auto pid = processHoldingSocketInode(found->inode, procRoot_);
    if (!pid) {
        return std::nullopt;
    }
    return ProcessToken::forProcess(*pid, procRoot_);
}

std::optional<SocketOwnerLookup::FoundSocket> SocketOwnerLookup::findSocket(int protocol, const SocketAddress& local,
                                                                            const SocketAddress& remote)
{
    std::lock_guard lock(mutex_);
    if (netlink_ < 0) {
        return std::nullopt;
    }
    // The pair's own family first, then dual-stack IPv6 sockets for an IPv4 pair.
    const int families[2] = {local.family, local.family == AF_INET ? AF_INET6 : -1};
    for (const int family : families) {
        if (family < 0) {
            break;
        }
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        message.request.sdiag_family = static_cast<__u8>(family);
        message.request.sdiag_protocol = static_cast<__u8>(protocol);
        message.request.idiag_states = ~0u;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(netlink_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
            return std::nullopt;
        }
        const SocketAddress wantedLocal = ownerAddressInFamily(local, family);
        const SocketAddress wantedRemote = ownerAddressInFamily(remote, family);
        std::optional<FoundSocket> best;
        int bestScore = -1;
        alignas(nlmsghdr) char buffer[32768];
        bool done = false;
        while (!done) {
            const ssize_t received = recv(netlink_, buffer, sizeof buffer, 0);
            if (received < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            int remaining = static_cast<int>(received);
            // The kernel's NLMSG_OK compares the header's unsigned length with an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
                 header = NLMSG_NEXT(header, remaining)) {
                if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    continue;
                }
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                const SocketAddress sockLocal = diagSide(family, diag->id.idiag_src, diag->id.idiag_sport);
                const SocketAddress sockRemote = diagSide(family, diag->id.idiag_dst, diag->id.idiag_dport);
                int score = -1;
                if (protocol == IPPROTO_TCP) {
                    if (sockLocal == wantedLocal && sockRemote == wantedRemote) {
                        score = 3;
                    }
                } else if (sockLocal.port == wantedLocal.port) {
                    // An unconnected UDP socket reports no remote side; a connected one must
                    // have sent to the flow's destination.
                    const bool hostMatches = sameSocketHost(sockLocal, wantedLocal) || isWildcardHost(sockLocal);
                    const bool remoteMatches = sockRemote == wantedRemote;
                    if (hostMatches && (remoteMatches || (isWildcardHost(sockRemote) && sockRemote.port == 0))) {
                        score = (sameSocketHost(sockLocal, wantedLocal) ? 2 : 0) + (remoteMatches ? 1 : 0);
                    }
                }
                if (score > bestScore) {
                    bestScore = score;
                    best = FoundSocket{diag->idiag_inode, socketCookieOf(diag->id.idiag_cookie)};
                }
            }
#pragma GCC diagnostic pop
        }
        if (best) {
            return best;
        }
    }
    return std::nullopt;
}

} // namespace Platform::NetworkExtension
