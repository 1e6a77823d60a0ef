/*
 * Opens an ICMP socket, raw if permitted and datagram otherwise, and gives both kinds the same
 * behaviour. The factory does the set-up that differs: a kernel filter for the raw kind, a bound
 * identifier and per-packet details for the datagram kind. After that a socket sends on the
 * caller's thread, while the run loop calls back for each arriving message until the socket is
 * invalidated. The handler sees an IPv4 header in front of the ICMP message in either case, so it
 * needs no knowledge of the kind.
 */
#include "Platform/Network/IcmpSocket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#ifndef SO_BINDTOIFINDEX
#define SO_BINDTOIFINDEX 62
#endif

namespace Platform {

namespace {

class LinuxIcmpSocket final : public IcmpSocket {
public:
    // The buffer is left uninitialised: zeroing 64 KiB for every socket also faults in all its
    // pages, which costs a starting pinger more than its first probes.
    LinuxIcmpSocket(int descriptor, bool raw)
        : descriptor_(descriptor), raw_(raw), buffer_(new std::uint8_t[bufferSize])
    {
    }
    ~LinuxIcmpSocket() override { invalidate(); }
    // A copy would close the same descriptor a second time.
    LinuxIcmpSocket(const LinuxIcmpSocket&) = delete;
    LinuxIcmpSocket& operator=(const LinuxIcmpSocket&) = delete;

    // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
    int setNoSigPipe() override { return descriptor_ >= 0 ? 0 : -1; }

    int setTimeToLive(std::int64_t ttl) override
    {
        // The check comes before the narrowing to int, and it also keeps out -1, which Linux takes
        // as a return to the default.
        if (ttl < 0 || ttl > 255) {
            return -1;
        }
        const int value = static_cast<int>(ttl);
        return ::setsockopt(descriptor_, IPPROTO_IP, IP_TTL, &value, sizeof value);
    }

    int bindToInterface(unsigned index) override
    {
        // To the kernel, index 0 means removing the binding, so it is refused here rather than
        // reported as a successful bind.
        if (index == 0) {
            return -1;
        }
        // By index, in the socket's own namespace: a name would be looked up in the caller's.
        const int value = static_cast<int>(index);
        if (::setsockopt(descriptor_, SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) == 0) {
            return 0;
        }
        // Only a kernel that doesn't know the option leads to the lookup by name below; any other
        // failure, such as a missing interface, is final.
        if (errno != ENOPROTOOPT) {
            return -1;
        }
        char name[IF_NAMESIZE] = {};
        if (::if_indextoname(index, name) == nullptr) {
            return -1;
        }
        return ::setsockopt(descriptor_, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name)));
    }

    void schedule(const std::shared_ptr<RunLoop>& loop, DataHandler onData) override
    {
        // A second call is ignored, so the first handler stays in place for the life of the
        // socket.
        if (descriptor_ < 0 || loop_) {
            return;
        }
        onData_ = std::make_shared<DataHandler>(std::move(onData));
        loop_ = loop;
        // The source captures a bare `this`, which is why invalidate() has to remove it before the
        // object goes away.
        source_ = loop->addDescriptorSource(descriptor_, [this] { drain(); });
    }

    int send(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 4>& address, double timeout) override
    {
        if (descriptor_ < 0) {
            return sendError;
        }
        // The option is set only when the timeout changes. The initial 0 matches a new socket's
        // default of no timeout, so a first send with 0 makes no extra call.
        if (timeout != timeout_) {
            timeval tv{};
            // A zero timeval means wait without limit, and that is what zero, negative and
            // non-finite timeouts become. 1.5 gives 1 second and 500000 microseconds.
            if (std::isfinite(timeout) && timeout > 0) {
                // Keeps the conversion to time_t within range for huge values.
                const double capped = std::min(timeout, 1e9);
                tv.tv_sec = static_cast<time_t>(capped);
                tv.tv_usec = static_cast<suseconds_t>((capped - static_cast<double>(tv.tv_sec)) * 1e6);
            }
            if (::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
                return sendError;
            }
            timeout_ = timeout;
        }
        // Connected to its destination: the kernel then hands this socket only that host's
        // messages, without cloning every ICMP packet for it and running its filter.
        if (!connectedTo_ || *connectedTo_ != address) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            std::memcpy(&to.sin_addr, address.data(), 4);
            if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                // Forgetting the address makes the next send connect again, even to the earlier
                // destination.
                connectedTo_.reset();
                return sendError;
            }
            connectedTo_ = address;
        }
        const auto n = ::send(descriptor_, message.data(), message.size(), MSG_NOSIGNAL);
        if (n < 0) {
            // An expired SO_SNDTIMEO is reported as EAGAIN, so it can be told apart from a real
            // failure.
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? sendTimeout : sendError;
        }
        return static_cast<std::size_t>(n) == message.size() ? sent : sendError;
    }

    void invalidate() override
    {
        // The source goes before the descriptor is closed: the number may be reused at once, and
        // the loop would then be watching somebody else's file.
        if (loop_) {
            loop_->removeSource(source_);
            loop_.reset();
        }
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
        onData_ = nullptr;
    }

private:
    // One datagram a call: the loop calls again while more are queued, which saves the read
    // that would only find the queue empty.
    void drain()
    {
        if (descriptor_ < 0) {
            return;
        }
        std::size_t length = 0;
        if (raw_) {
            // The descriptor itself is blocking, so MSG_DONTWAIT keeps a wake-up without data from
            // stalling the loop. A raw socket delivers the IPv4 header along with the message.
            const auto n = ::recv(descriptor_, buffer_.get(), bufferSize, MSG_DONTWAIT);
            if (n < 0) {
                return;
            }
            length = static_cast<std::size_t>(n);
        } else if (!receiveDatagram(length)) {
            return;
        }
        // The callback may invalidate this socket; keep the handler alive for its call (shared,
        // so that costs no copy of the handler).
        auto handler = onData_;
        if (handler && *handler) {
            (*handler)(std::span<const std::uint8_t>(buffer_.get(), length));
        }
    }

    // Reads one datagram-socket message behind a rebuilt 20-byte IPv4 header.
    bool receiveDatagram(std::size_t& length)
    {
        sockaddr_in from{};
        // The message lands 20 bytes in, leaving room to write the header in front of it without
        // moving anything.
        iovec iov{buffer_.get() + 20, bufferSize - 20};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const auto n = ::recvmsg(descriptor_, &msg, MSG_DONTWAIT);
        if (n < 0) {
            return false;
        }
        // These stay zero when the kernel supplies no matching control message.
        std::uint8_t ttl = 0;
        std::uint8_t tos = 0;
        in_addr destination{};
        for (auto* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP) {
                continue;
            }
            // The kernel passes the time to live as an int but the type of service as a single
            // byte, hence the different copy sizes.
            if (c->cmsg_type == IP_TTL) {
                int v;
                std::memcpy(&v, CMSG_DATA(c), sizeof v);
                ttl = static_cast<std::uint8_t>(v);
            } else if (c->cmsg_type == IP_TOS) {
                std::memcpy(&tos, CMSG_DATA(c), 1);
            } else if (c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = info.ipi_addr;
            }
        }
        auto* h = buffer_.get();
        std::memset(h, 0, 20);
        // Version 4 and a header length of five 32-bit words, which is 20 bytes.
        h[0] = 0x45;
        h[1] = tos;
        // A 64-byte message gives 84, stored as 0 and 84. The largest read, 65516 bytes, would
        // give 65536 and wrap to 0 in 16 bits, so it is capped at 65535. The fields not set here,
        // the checksum among them, stay zero.
        const auto total = static_cast<std::uint16_t>(std::min<std::size_t>(20 + static_cast<std::size_t>(n), 65535));
        h[2] = static_cast<std::uint8_t>(total >> 8);
        h[3] = static_cast<std::uint8_t>(total);
        h[8] = ttl;
        h[9] = IPPROTO_ICMP;
        std::memcpy(h + 12, &from.sin_addr, 4);
        std::memcpy(h + 16, &destination, 4);
        length = 20 + static_cast<std::size_t>(n);
        return true;
    }

    int descriptor_;
    // Decides in drain() whether received data already has its IPv4 header.
    bool raw_;
    static constexpr std::size_t bufferSize = 65536;
    std::unique_ptr<std::uint8_t[]> buffer_;
    double timeout_ = 0;
    // The current connected destination; empty before the first send and after a failed connect.
    std::optional<std::array<std::uint8_t, 4>> connectedTo_;
    // Set exactly while the source is registered, so it also serves as the "scheduled" flag.
    std::shared_ptr<RunLoop> loop_;
    RunLoop::SourceId source_ = 0;
    std::shared_ptr<DataHandler> onData_;
};

int setIcmpIntOption(int fd, int level, int option, int value) { return ::setsockopt(fd, level, option, &value, sizeof value); }

class LinuxIcmpSocketFactory final : public IcmpSocketFactory {
public:
    // Only a refusal for lack of permission leads on to the datagram kind; other errors, such as
    // running out of descriptors, are thrown. The datagram kind doesn't use the fingerprint: the
    // kernel picks its replies by the bound identifier.
    std::unique_ptr<IcmpSocket> makeSocket(std::uint16_t identifier,
                                           const std::array<std::uint8_t, 4>& fingerprintPrefix) override
    {
        int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            if (attachFilter(fd, fingerprintPrefix) != 0) {
                // Saved first, because close() may overwrite errno.
                const int error = errno;
                ::close(fd);
                throw std::system_error(error, std::generic_category(), "ICMP socket: filter");
            }
            return std::make_unique<LinuxIcmpSocket>(fd, true);
        }
        if (errno != EPERM && errno != EACCES) {
            throw std::system_error(errno, std::generic_category(), "ICMP socket");
        }
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "ICMP datagram socket");
        }
        // Bound with the identifier as port: the kernel would otherwise put its own in every request.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(identifier);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            setIcmpIntOption(fd, IPPROTO_IP, IP_PKTINFO, 1) != 0 || setIcmpIntOption(fd, IPPROTO_IP, IP_RECVTTL, 1) != 0 ||
            setIcmpIntOption(fd, IPPROTO_IP, IP_RECVTOS, 1) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "ICMP datagram socket: set-up");
        }
        return std::make_unique<LinuxIcmpSocket>(fd, false);
    }

    unsigned interfaceIndex(const std::string& name) const override
    {
        // IF_NAMESIZE counts the terminator, so a name of that length can't exist. An embedded
        // null would cut the lookup short, and "eth0" followed by a null and more text would
        // wrongly find "eth0".
        if (name.empty() || name.size() >= IF_NAMESIZE || name.find('\0') != std::string::npos) {
            return 0;
        }
        return ::if_nametoindex(name.c_str());
    }

private:
    // A raw socket sees every ICMP message of the host, its own requests to local addresses
    // first: only echo replies with this pinger's fingerprint reach user space.
    static int attachFilter(int fd, const std::array<std::uint8_t, 4>& prefix)
    {
        // BPF word loads turn network order into a host integer, so the first byte must be the
        // highest: 0x12, 0x34, 0x56, 0x78 becomes 0x12345678.
        const std::uint32_t word = (static_cast<std::uint32_t>(prefix[0]) << 24) | (static_cast<std::uint32_t>(prefix[1]) << 16) |
                                   (static_cast<std::uint32_t>(prefix[2]) << 8) | prefix[3];
        // Jump distances count from the following instruction: a wrong type skips 3 and a wrong
        // word skips 1, both landing on the final "return 0", which drops the packet. Offset 8 is
        // just past the ICMP echo header. A load beyond the end of a short packet drops it too.
        // Adding an instruction means adjusting these distances.
        sock_filter code[] = {
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),               // x = IPv4 header length
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                // ICMP type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),         // echo reply
            BPF_STMT(BPF_LD | BPF_W | BPF_IND, 8),                // first fingerprint word
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, word, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0x40000),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
            return -1;
        }
        // What arrived before the filter was attached.
        std::uint8_t scratch[2048];
        // Runs until the queue is empty and recv() fails. The filter is already active, so nothing
        // unwanted can refill the queue meanwhile; longer messages are cut to the scratch size,
        // which doesn't matter for discarded data.
        while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
        }
        return 0;
    }
};

} // namespace

std::shared_ptr<IcmpSocketFactory> IcmpSocketFactory::system()
{
    // Created once, on first use, and shared by all callers; the factory holds no state of its
    // own.
    static const auto factory = std::make_shared<LinuxIcmpSocketFactory>();
    return factory;
}

} // namespace Platform
