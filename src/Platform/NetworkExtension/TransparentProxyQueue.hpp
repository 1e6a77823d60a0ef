#pragma once
// The first packet of every new flow the table offers, read from an NFQUEUE queue so the flow
// source can decide it once; the verdict's mark says what was decided, and the packet goes through
// the chain that queued it again with that mark, where the table records it in the connection's
// mark, so the flow's later packets never come here.
//
// The queue fails open: while no process is bound to it (the proxy is gone) or while it is full,
// the kernel lets packets through unchanged and they follow the normal routes.
//
// The rule that queues is written over netlink rather than by nft: kernels without the native
// queue expression still have the xtables NFQUEUE target, which nft's text cannot name.

#include "Platform/NetworkExtension/SocketOwnerLookup.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Platform::NetworkExtension::TproxyDetail {

struct QueuedPacket {
    std::uint32_t id = 0;
    std::uint32_t mark = 0;
    // IPPROTO_TCP or IPPROTO_UDP; anything else is let through before it is handed out.
    int protocol = 0;
    SocketAddress source;
    SocketAddress destination;
};

// The addresses and ports of an IPv4 or IPv6 packet that starts with its network header; none for
// other protocols, fragments after the first, or a packet cut short.
std::optional<QueuedPacket> parseQueuedPacket(std::span<const std::uint8_t> packet);

class TproxyQueue {
public:
    // Binds queue `number` in the calling thread's network namespace (needs CAP_NET_ADMIN); none
    // and `error` set when the kernel refuses.
    static std::unique_ptr<TproxyQueue> open(std::uint16_t number, std::string& error);
    ~TproxyQueue();
    TproxyQueue(const TproxyQueue&) = delete;
    TproxyQueue& operator=(const TproxyQueue&) = delete;

    int descriptor() const noexcept { return fd_; }
    // Reads every packet waiting (never blocks): each TCP or UDP packet goes to `handle`, which
    // must answer it with verdict() now or later; others are let through at once.
    void drain(const std::function<void(const QueuedPacket&)>& handle);
    // Lets the packet go on with `mark` as its mark, through the chain that queued it once more
    // (the route is looked up again when the mark changed). That chain must let a packet with
    // such a mark pass without queueing it again.
    bool verdict(std::uint32_t id, std::uint32_t mark);

private:
    TproxyQueue(int fd, std::uint16_t number) : fd_(fd), number_(number) {}
    bool send(std::uint32_t id, std::uint32_t code, std::optional<std::uint32_t> mark);

    int fd_ = -1;
    std::uint16_t number_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// Forgets the kernel's connection-tracking entries of flows whose socket is gone, so a new socket
// on the same port is a new flow, decided afresh, rather than one that inherits the old decision.
class ConntrackEraser {
public:
    // In the calling thread's network namespace (needs CAP_NET_ADMIN); none when refused.
    static std::unique_ptr<ConntrackEraser> open();
    ~ConntrackEraser();
    ConntrackEraser(const ConntrackEraser&) = delete;
    ConntrackEraser& operator=(const ConntrackEraser&) = delete;

    // Deletes the entry whose original direction is `source` to `destination` (same family) for
    // `protocol`; false when the kernel has none or refused. Never blocks for long: the answer is
    // awaited for at most a few milliseconds.
    bool erase(int protocol, const SocketAddress& source, const SocketAddress& destination);

    // Deletes every entry whose connection mark carries `value` under `mask` (any family and
    // protocol): flows decided by a proxy that is gone lose their decision. False when refused.
    bool eraseMarked(std::uint32_t value, std::uint32_t mask);

private:
    explicit ConntrackEraser(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

// Appends to `chain` of the inet table `table` a rule that queues every packet reaching it to
// queue `number`, letting it through when no one listens. Empty on success, otherwise what the
// kernel said. Runs in the calling thread's network namespace.
std::string appendTproxyQueueRule(const std::string& table, const std::string& chain, std::uint16_t number);

// A socket's cgroup v2 ancestor at `level` (the root is 0) being the cgroup with `id`.
struct TproxyCgroupMatch {
    std::uint32_t level = 0;
    std::uint64_t id = 0;
    friend bool operator==(const TproxyCgroupMatch&, const TproxyCgroupMatch&) = default;
};

// Replaces the rules of `chain` of the inet table `table`, in one transaction, with one rule per
// match that accepts the packets of such sockets. Written over netlink with the ids themselves:
// nft's text names a cgroup by a path it resolves under its own /sys/fs/cgroup. Empty on
// success, otherwise what the kernel said. Runs in the calling thread's network namespace.
std::string replaceTproxyCgroupRules(const std::string& table, const std::string& chain, const std::vector<TproxyCgroupMatch>& matches);

} // namespace Platform::NetworkExtension::TproxyDetail
