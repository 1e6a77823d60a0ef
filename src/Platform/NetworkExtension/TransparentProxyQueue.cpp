/*
 * Talks to the kernel's netfilter subsystems over raw netlink to receive queued packets and answer
 * them, to delete connection-tracking entries and to write nftables rules. Each request is
 * assembled in a NetlinkWriter, sent as one datagram by sendNetlink and, where an answer is
 * wanted, matched to its acknowledgement by sequence number. On the queue side, open() binds and
 * configures the socket, drain() turns its messages into parsed packets for the handler, and
 * verdict() sends the decision back on the same socket. The queue and the eraser each keep one
 * socket for their lifetime, while the two rule functions open and close one per call and submit
 * their changes as an nftables batch.
 */
#include "Platform/NetworkExtension/TransparentProxyQueue.hpp"

#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nf_tables_compat.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_NFQUEUE.h>
#include <linux/netlink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform::NetworkExtension::TproxyDetail {

namespace {

// Bytes of each packet the kernel copies to the queue socket. The longest IPv4 header is 60 bytes,
// so the ports end at byte 64 at the latest, and the rest leaves room for IPv6 extension headers.
// A packet whose ports lie beyond the copy is treated by parseQueuedPacket as cut short.
constexpr std::size_t kQueueCopyRange = 256;
// Packets that may wait for a verdict at the same time; past this the fail-open flag set in open()
// lets further ones through.
constexpr std::uint32_t kQueueMaxLength = 8192;

// One netlink request being written: messages, each with its nfgenmsg, and nested attributes.
class NetlinkWriter {
public:
    // Starts a message at the next 4-byte boundary, so several can follow one another in one
    // buffer, as the nftables batches do. The length field stays 0 until end() fills it in, so
    // every begin() needs its end() before the next begin(). The resource id is given in host
    // order and converted here.
    void begin(std::uint16_t type, std::uint16_t flags, std::uint8_t family, std::uint16_t resourceId, std::uint32_t sequence)
    {
        align();
        messageStart_ = bytes_.size();
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        header.nlmsg_seq = sequence;
        append(&header, sizeof header);
        nfgenmsg generic{};
        generic.nfgen_family = family;
        generic.version = NFNETLINK_V0;
        generic.res_id = htons(resourceId);
        append(&generic, sizeof generic);
    }
    void end()
    {
        // Relies on nlmsg_len being the first field of nlmsghdr, so the 32-bit total can be
        // written straight over the start of the message. It is stored by offset because the
        // vector may have moved its storage since begin().
        const auto length = static_cast<std::uint32_t>(bytes_.size() - messageStart_);
        std::memcpy(bytes_.data() + messageStart_, &length, sizeof length);
        align();
    }
    void attribute(std::uint16_t type, const void* data, std::size_t size)
    {
        nlattr header{};
        header.nla_type = type;
        // The length covers header and data but not the padding that follows. The string "target"
        // takes 7 bytes with its terminator, so nla_len is 11 while the attribute fills 12 bytes
        // of the buffer.
        header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
        append(&header, sizeof header);
        append(data, size);
        align();
    }
    // The terminating null is part of the data sent, hence the extra byte.
    void attribute(std::uint16_t type, const std::string& text) { attribute(type, text.c_str(), text.size() + 1); }
    void attributeBe32(std::uint16_t type, std::uint32_t value)
    {
        const std::uint32_t big = htonl(value);
        attribute(type, &big, sizeof big);
    }
    // Writes only the header of a container attribute and returns its offset, which nestEnd()
    // needs to fill in the length. What is appended between the two calls becomes its content, so
    // nests must be closed innermost first. An offset is used rather than a pointer, since
    // appending can reallocate the buffer.
    std::size_t nestStart(std::uint16_t type)
    {
        const std::size_t start = bytes_.size();
        nlattr header{};
        header.nla_type = static_cast<std::uint16_t>(type | NLA_F_NESTED);
        append(&header, sizeof header);
        return start;
    }
    void nestEnd(std::size_t start)
    {
        // The size runs from the container's own header to the current end, padding of the inner
        // attributes included. nla_len is the first field of nlattr, so the two bytes go exactly
        // at the start.
        const auto length = static_cast<std::uint16_t>(bytes_.size() - start);
        std::memcpy(bytes_.data() + start, &length, sizeof length);
    }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

private:
    void append(const void* data, std::size_t size)
    {
        const auto* from = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), from, from + size);
    }
    void align() { bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0); }

    std::vector<std::uint8_t> bytes_;
    // Offset of the message being written, set by begin() and read by end() to compute the length.
    std::size_t messageStart_ = 0;
};

// Gives a netlink socket bound with port id 0, which has the kernel choose a unique one, or -1
// with errno set. The socket belongs to the network namespace the calling thread is in at this
// moment and stays there even if the thread moves later. The caller owns the descriptor.
int openNetfilterSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the whole buffer as one datagram to port id 0, the kernel itself. An interrupted call is
// repeated; a failure returns false with errno left for the caller to report.
bool sendNetlink(int fd, const std::vector<std::uint8_t>& bytes)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    while (true) {
        const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent) == bytes.size();
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Waits for the acknowledgement of request `sequence`; 0 or the kernel's errno. Packets that are
// not answers (a queue's packets arrive on the same socket) are skipped.
int awaitAck(int fd, std::uint32_t sequence)
{
    std::vector<std::uint8_t> buffer(16384);
    // Bounds the number of receives, not the time: a stream of unrelated messages cannot keep the
    // loop going forever. How long a single receive may wait depends on the timeout the caller has
    // set on the socket, and its expiry is returned as EAGAIN.
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Signed on purpose, because NLMSG_NEXT subtracts the aligned length. A last message of 18
        // bytes is stepped over as 20 and leaves -2, which NLMSG_OK rejects, where an unsigned
        // value would wrap to a huge one.
        int remaining = static_cast<int>(received);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_seq == sequence
                && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // The kernel reports a negative errno here, and an acknowledgement is the same
                // message with 0, so the negation yields 0 for success.
                return -error->error;
            }
        }
    }
    return ETIMEDOUT;
}

// Waits for the answers to requests `first` to `last` of one batch: 0 once each was acknowledged,
// otherwise the first error the kernel reported (the batch then changed nothing) or ETIMEDOUT.
int awaitBatchAcks(int fd, std::uint32_t first, std::uint32_t last)
{
    timeval wait{};
    // The two seconds apply to each receive and start again after every datagram, so they limit
    // the silence between answers rather than the whole wait.
    wait.tv_sec = 2;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<std::uint8_t> buffer(16384);
    // One slot per request, indexed by sequence minus `first`. For requests 2 to 5 there are four
    // slots, and the answer to request 4 lands in slot 2.
    std::vector<bool> acknowledged(last - first + 1, false);
    std::size_t pending = acknowledged.size();
    while (pending > 0) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
        }
        int remaining = static_cast<int>(received);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type != NLMSG_ERROR || header->nlmsg_seq < first || header->nlmsg_seq > last
                || header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                continue;
            }
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            if (error->error != 0) {
                return -error->error;
            }
            // A repeated answer for the same request must not lower the count twice, or the loop
            // would end with another request still unanswered.
            if (!acknowledged[header->nlmsg_seq - first]) {
                acknowledged[header->nlmsg_seq - first] = true;
                --pending;
            }
        }
    }
    return 0;
}

// Reads a big-endian 16-bit value byte by byte, so neither alignment nor the host's byte order
// matters: 0x01 0xbb gives 443. The caller must have checked that both bytes exist.
std::uint16_t readU16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

} // namespace

// Works on the raw bytes and checks the size before each read, since the copy may end anywhere.
// Addresses stay in network order while ports are converted to host order. The id and mark are
// left at 0 for drain() to fill in.
std::optional<QueuedPacket> parseQueuedPacket(std::span<const std::uint8_t> packet)
{
    if (packet.empty()) {
        return std::nullopt;
    }
    QueuedPacket parsed;
    std::size_t transport = 0;
    const int version = packet[0] >> 4;
    if (version == 4) {
        if (packet.size() < 20) {
            return std::nullopt;
        }
        // The low four bits count 32-bit words: a first byte of 0x45 means version 4 and 5 words,
        // so the transport header starts at byte 20. Larger values mean options, which are skipped
        // by using this length.
        const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        // Only the first fragment carries ports.
        const std::uint16_t fragmentOffset = readU16(&packet[6]) & 0x1fff;
        if (headerLength < 20 || fragmentOffset != 0) {
            return std::nullopt;
        }
        parsed.protocol = packet[9];
        parsed.source.family = parsed.destination.family = AF_INET;
        std::memcpy(parsed.source.bytes.data(), &packet[12], 4);
        std::memcpy(parsed.destination.bytes.data(), &packet[16], 4);
        transport = headerLength;
    } else if (version == 6) {
        if (packet.size() < 40) {
            return std::nullopt;
        }
        parsed.source.family = parsed.destination.family = AF_INET6;
        std::memcpy(parsed.source.bytes.data(), &packet[8], 16);
        std::memcpy(parsed.destination.bytes.data(), &packet[24], 16);
        int next = packet[6];
        std::size_t offset = 40;
        // Hop-by-hop, routing, destination options and fragment headers come before the
        // transport header.
        while ((next == 0 || next == 43 || next == 44 || next == 60) && offset + 8 <= packet.size()) {
            if (next == 44) {
                // Only the first fragment carries ports; a later one belongs to a flow decided on
                // the first (conntrack reassembles before the queue, so none arrives here then).
                if ((readU16(&packet[offset + 2]) >> 3) != 0) {
                    return std::nullopt;
                }
                next = packet[offset];
                offset += 8;
                continue;
            }
            next = packet[offset];
            // The length byte counts units of 8 bytes beyond the first 8: 0 means 8 bytes and 2
            // means 24. The fragment header has no such byte and is always 8 long, which is why it
            // is handled apart.
            offset += (static_cast<std::size_t>(packet[offset + 1]) + 1) * 8;
        }
        parsed.protocol = next;
        transport = offset;
    } else {
        return std::nullopt;
    }
    // TCP and UDP both begin with source and destination port, so four bytes of the transport
    // header are enough for either.
    if ((parsed.protocol != IPPROTO_TCP && parsed.protocol != IPPROTO_UDP) || transport + 4 > packet.size()) {
        return std::nullopt;
    }
    parsed.source.port = readU16(&packet[transport]);
    parsed.destination.port = readU16(&packet[transport + 2]);
    return parsed;
}

std::unique_ptr<TproxyQueue> TproxyQueue::open(std::uint16_t number, std::string& error)
{
    const int fd = openNetfilterSocket();
    if (fd < 0) {
        error = std::string("netfilter netlink socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Shared exit for the steps after the socket exists: it records the message, closes the
    // descriptor and yields null. It may be used only until the TproxyQueue is constructed, as the
    // object owns the descriptor from then on.
    const auto fail = [&](const char* what, int code) -> std::unique_ptr<TproxyQueue> {
        error = std::string(what) + ": " + std::strerror(code);
        ::close(fd);
        return nullptr;
    };
    const std::uint16_t configType = (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_CONFIG;
    NetlinkWriter bind;
    // The queue number travels as the message's resource id. The two requests use sequences 1 and
    // 2 so that each awaitAck call recognises its own answer.
    bind.begin(configType, NLM_F_ACK, AF_UNSPEC, number, 1);
    nfqnl_msg_config_cmd command{};
    command.command = NFQNL_CFG_CMD_BIND;
    bind.attribute(NFQA_CFG_CMD, &command, sizeof command);
    bind.end();
    if (!sendNetlink(fd, bind.bytes())) {
        return fail("binding the queue", errno);
    }
    if (const int code = awaitAck(fd, 1); code != 0) {
        return fail("binding the queue", code);
    }
    NetlinkWriter configure;
    configure.begin(configType, NLM_F_ACK, AF_UNSPEC, number, 2);
    nfqnl_msg_config_params params{};
    params.copy_range = htonl(kQueueCopyRange);
    // The kernel is asked for packet contents and not just metadata; without them drain() would
    // have no payload to parse.
    params.copy_mode = NFQNL_COPY_PACKET;
    configure.attribute(NFQA_CFG_PARAMS, &params, sizeof params);
    configure.attributeBe32(NFQA_CFG_QUEUE_MAXLEN, kQueueMaxLength);
    // Fail open when full; segments are never needed, only the headers are read.
    const std::uint32_t flags = NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO;
    configure.attributeBe32(NFQA_CFG_FLAGS, flags);
    // The mask names the flags this request changes and the flags attribute gives their values;
    // with the same bits in both, these two are switched on and others are left alone.
    configure.attributeBe32(NFQA_CFG_MASK, flags);
    configure.end();
    if (!sendNetlink(fd, configure.bytes())) {
        return fail("configuring the queue", errno);
    }
    if (const int code = awaitAck(fd, 2); code != 0) {
        return fail("configuring the queue", code);
    }
    // A lost packet message would leave its packet queued for good; the kernel lets it through
    // instead (fail open) when the socket cannot take it, so no ENOBUFS is wanted.
    const int one = 1;
    setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
    const int size = 4 * 1024 * 1024;
    // A larger receive buffer absorbs bursts of new flows between two calls of drain(). The result
    // is not checked, because the queue also works with a smaller one.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    auto queue = std::unique_ptr<TproxyQueue>(new TproxyQueue(fd, number));
    // Allocated once and reused by every drain(), so receiving does not allocate for each
    // datagram.
    queue->buffer_.resize(256 * 1024);
    return queue;
}

TproxyQueue::~TproxyQueue()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Receives into the shared buffer_, walks the messages of each datagram and hands over what
// parses. The handler may call verdict() directly, as that writes through its own buffer, but must
// not call drain() again, which would overwrite the messages still being walked. The packet passed
// is a local of the loop, so a handler that answers later has to copy it or at least its id.
void TproxyQueue::drain(const std::function<void(const QueuedPacket&)>& handle)
{
    // At most 64 receives per call, so a steady flow of packets cannot hold the caller here. What
    // is left stays in the socket, which remains readable for the next call.
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t received = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        int remaining = static_cast<int>(received);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type != ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET)) {
                continue;
            }
            // The attributes follow the netlink header and the nfgenmsg; the end comes from the
            // message's own length, which NLMSG_OK has already checked against the bytes received.
            const auto* begin = static_cast<const std::uint8_t*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(nfgenmsg));
            const auto* end = reinterpret_cast<const std::uint8_t*>(header) + header->nlmsg_len;
            std::optional<std::uint32_t> id;
            std::uint32_t mark = 0;
            std::span<const std::uint8_t> payload;
            for (const auto* at = begin; at + NLA_HDRLEN <= end;) {
                nlattr attribute{};
                std::memcpy(&attribute, at, sizeof attribute);
                // A length below the header size would never advance the loop, and one past the
                // end would read beyond the message, so either ends the walk. Attributes found
                // before it are still used.
                if (attribute.nla_len < NLA_HDRLEN || at + attribute.nla_len > end) {
                    break;
                }
                const auto* data = at + NLA_HDRLEN;
                const std::size_t size = attribute.nla_len - NLA_HDRLEN;
                // The top bits of the type are flags for nesting and byte order and are masked off
                // before comparing.
                switch (attribute.nla_type & NLA_TYPE_MASK) {
                case NFQA_PACKET_HDR:
                    if (size >= sizeof(nfqnl_msg_packet_hdr)) {
                        nfqnl_msg_packet_hdr packetHeader{};
                        std::memcpy(&packetHeader, data, sizeof packetHeader);
                        id = ntohl(packetHeader.packet_id);
                    }
                    break;
                case NFQA_MARK:
                    if (size >= 4) {
                        std::uint32_t big = 0;
                        std::memcpy(&big, data, 4);
                        mark = ntohl(big);
                    }
                    break;
                // The span points into buffer_ and is valid only until the next receive;
                // parseQueuedPacket copies the addresses out of it.
                case NFQA_PAYLOAD: payload = std::span<const std::uint8_t>(data, size); break;
                default: break;
                }
                at += NLA_ALIGN(attribute.nla_len);
            }
            // Without an id there is nothing a verdict could refer to.
            if (!id) {
                continue;
            }
            auto packet = parseQueuedPacket(payload);
            if (!packet) {
                // Packets that carry no usable ports are accepted at once with their mark
                // untouched. Repeating them instead would send them through the queueing chain
                // again without a decision to recognise them by.
                send(*id, NF_ACCEPT, std::nullopt);
                continue;
            }
            packet->id = *id;
            packet->mark = mark;
            handle(*packet);
        }
    }
}

bool TproxyQueue::verdict(std::uint32_t id, std::uint32_t mark)
{
    // Repeated rather than accepted: the chain then keeps the decision in the connection's mark,
    // with no base chain of its own that every later packet would meet too.
    return send(id, NF_REPEAT, mark);
}

// Builds and sends one verdict for the packet `id`. A mark of 0 is sent as a real value, whereas
// nullopt leaves the attribute out and the packet's mark as it was. No acknowledgement is
// requested, so true means the message was handed over, and nothing has to be awaited among the
// packets arriving on this socket.
bool TproxyQueue::send(std::uint32_t id, std::uint32_t code, std::optional<std::uint32_t> mark)
{
    NetlinkWriter message;
    message.begin((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_VERDICT, 0, AF_UNSPEC, number_, 0);
    nfqnl_msg_verdict_hdr verdict{};
    verdict.verdict = htonl(code);
    verdict.id = htonl(id);
    message.attribute(NFQA_VERDICT_HDR, &verdict, sizeof verdict);
    if (mark) {
        message.attributeBe32(NFQA_MARK, *mark);
    }
    message.end();
    return sendNetlink(fd_, message.bytes());
}

std::unique_ptr<ConntrackEraser> ConntrackEraser::open()
{
    const int fd = openNetfilterSocket();
    if (fd < 0) {
        return nullptr;
    }
    // The kernel answers at once; a bound keeps a lost answer from holding the caller.
    timeval wait{};
    wait.tv_usec = 20000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return std::unique_ptr<ConntrackEraser>(new ConntrackEraser(fd));
}

ConntrackEraser::~ConntrackEraser()
{
    ::close(fd_);
}

bool ConntrackEraser::erase(int protocol, const SocketAddress& source, const SocketAddress& destination)
{
    // Rejected before a sequence number is used or anything is sent: one tuple cannot mix address
    // families, and the attributes below describe only protocols with ports.
    if (source.family != destination.family || (source.family != AF_INET && source.family != AF_INET6)
        || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) {
        return false;
    }
    const bool v4 = source.family == AF_INET;
    // Every request gets a new number, so an answer that arrives after its wait has expired is not
    // mistaken for the answer to a later request.
    const std::uint32_t sequence = ++sequence_;
    NetlinkWriter writer;
    writer.begin(static_cast<std::uint16_t>((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE), NLM_F_ACK,
                 static_cast<std::uint8_t>(source.family), 0, sequence);
    // The tuple consists of two nests, addresses and then protocol with ports, and each must be
    // closed before the outer one so that the lengths add up. Addresses are copied as they are,
    // already in network order, while the ports are converted from host order.
    const auto tuple = writer.nestStart(CTA_TUPLE_ORIG);
    const auto addresses = writer.nestStart(CTA_TUPLE_IP);
    const std::size_t length = v4 ? 4 : 16;
    writer.attribute(v4 ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, source.bytes.data(), length);
    writer.attribute(v4 ? CTA_IP_V4_DST : CTA_IP_V6_DST, destination.bytes.data(), length);
    writer.nestEnd(addresses);
    const auto ports = writer.nestStart(CTA_TUPLE_PROTO);
    const auto number = static_cast<std::uint8_t>(protocol);
    writer.attribute(CTA_PROTO_NUM, &number, sizeof number);
    const std::uint16_t sourcePort = htons(source.port);
    const std::uint16_t destinationPort = htons(destination.port);
    writer.attribute(CTA_PROTO_SRC_PORT, &sourcePort, sizeof sourcePort);
    writer.attribute(CTA_PROTO_DST_PORT, &destinationPort, sizeof destinationPort);
    writer.nestEnd(ports);
    writer.nestEnd(tuple);
    writer.end();
    return sendNetlink(fd_, writer.bytes()) && awaitAck(fd_, sequence) == 0;
}

bool ConntrackEraser::eraseMarked(std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t sequence = ++sequence_;
    NetlinkWriter writer;
    // No tuple: the kernel deletes every entry the mark filter admits.
    writer.begin(static_cast<std::uint16_t>((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE), NLM_F_ACK, AF_UNSPEC, 0, sequence);
    // An entry qualifies when its mark, reduced to the mask's bits, equals the value. With value
    // 0x10 and mask 0xf0, a mark of 0x13 is deleted and 0x23 is kept.
    writer.attributeBe32(CTA_MARK, value);
    writer.attributeBe32(CTA_MARK_MASK, mask);
    writer.end();
    if (!sendNetlink(fd_, writer.bytes())) {
        return false;
    }
    // A large table takes the kernel a while; the answer is awaited longer than for one entry.
    timeval wait{};
    wait.tv_sec = 2;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const int code = awaitAck(fd_, sequence);
    // Back to the 20 ms set in open(); otherwise a later erase() with a lost answer would hold its
    // caller for two seconds.
    wait.tv_sec = 0;
    wait.tv_usec = 20000;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // ENOENT means that no entry matched, which leaves the table in the wanted state and so counts
    // as success.
    return code == 0 || code == ENOENT;
}

std::string appendTproxyQueueRule(const std::string& table, const std::string& chain, std::uint16_t number)
{
    const int fd = openNetfilterSocket();
    if (fd < 0) {
        return std::string("netfilter netlink socket: ") + std::strerror(errno);
    }
    NetlinkWriter batch;
    // nftables accepts rule changes only between a batch begin and a batch end message, whose
    // resource id names the subsystem. Only the rule in the middle asks for an acknowledgement, so
    // sequence 2 is the one awaited.
    batch.begin(NFNL_MSG_BATCH_BEGIN, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES, 1);
    batch.end();
    batch.begin((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWRULE, NLM_F_CREATE | NLM_F_APPEND | NLM_F_ACK, NFPROTO_INET, 0, 2);
    batch.attribute(NFTA_RULE_TABLE, table);
    batch.attribute(NFTA_RULE_CHAIN, chain);
    const auto expressions = batch.nestStart(NFTA_RULE_EXPRESSIONS);
    const auto element = batch.nestStart(NFTA_LIST_ELEM);
    batch.attribute(NFTA_EXPR_NAME, std::string("target"));
    const auto data = batch.nestStart(NFTA_EXPR_DATA);
    batch.attribute(NFTA_TARGET_NAME, std::string("NFQUEUE"));
    // The revision tells the kernel which layout the target's data has; 3 goes with xt_NFQ_info_v3
    // and the two must change together.
    batch.attributeBe32(NFTA_TARGET_REV, 3);
    // Sized with the alignment xtables expects of target data and zeroed first, so any padding
    // after the structure is defined.
    std::uint8_t info[XT_ALIGN(sizeof(xt_NFQ_info_v3))] = {};
    xt_NFQ_info_v3 queue{};
    queue.queuenum = number;
    // One queue in total means that packets are not spread over a range: all go to `number`.
    queue.queues_total = 1;
    // Lets packets through while no process is bound to the queue; without this flag they would be
    // dropped.
    queue.flags = NFQ_FLAG_BYPASS;
    std::memcpy(info, &queue, sizeof queue);
    batch.attribute(NFTA_TARGET_INFO, info, sizeof info);
    batch.nestEnd(data);
    batch.nestEnd(element);
    batch.nestEnd(expressions);
    batch.end();
    batch.begin(NFNL_MSG_BATCH_END, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES, 3);
    batch.end();
    std::string failure;
    if (!sendNetlink(fd, batch.bytes())) {
        failure = std::string("adding the queue rule: ") + std::strerror(errno);
    } else if (const int code = awaitAck(fd, 2); code != 0) {
        failure = std::string("adding the queue rule: ") + std::strerror(code);
    }
    ::close(fd);
    return failure;
}

// Sends the deletion of the old rules and the new rules as one transaction, so packets meet either
// the old set or the new one and never a half-filled chain. With no matches only the deletion is
// sent and the chain ends up empty.
std::string replaceTproxyCgroupRules(const std::string& table, const std::string& chain, const std::vector<TproxyCgroupMatch>& matches)
{
    const int fd = openNetfilterSocket();
    if (fd < 0) {
        return std::string("netfilter netlink socket: ") + std::strerror(errno);
    }
    std::uint32_t sequence = 1;
    NetlinkWriter batch;
    batch.begin(NFNL_MSG_BATCH_BEGIN, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES, sequence++);
    batch.end();
    // A chain and no handle: every rule of the chain.
    batch.begin((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_DELRULE, NLM_F_ACK, NFPROTO_INET, 0, sequence++);
    batch.attribute(NFTA_RULE_TABLE, table);
    batch.attribute(NFTA_RULE_CHAIN, chain);
    batch.end();
    for (const auto& match : matches) {
        batch.begin((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWRULE, NLM_F_CREATE | NLM_F_APPEND | NLM_F_ACK, NFPROTO_INET, 0, sequence++);
        batch.attribute(NFTA_RULE_TABLE, table);
        batch.attribute(NFTA_RULE_CHAIN, chain);
        // The expressions of a rule run in order and share registers: the first loads the socket's
        // cgroup id into register 1, the second compares it, the third accepts. A failed
        // comparison ends this rule and the packet goes on to the next.
        const auto expressions = batch.nestStart(NFTA_RULE_EXPRESSIONS);
        {
            const auto element = batch.nestStart(NFTA_LIST_ELEM);
            batch.attribute(NFTA_EXPR_NAME, std::string("socket"));
            const auto data = batch.nestStart(NFTA_EXPR_DATA);
            batch.attributeBe32(NFTA_SOCKET_KEY, NFT_SOCKET_CGROUPV2);
            batch.attributeBe32(NFTA_SOCKET_DREG, NFT_REG_1);
            // Selects which ancestor of the socket's cgroup is loaded. For a socket in /a/b/c,
            // level 2 loads the id of /a/b, so one rule covers everything below that cgroup.
            batch.attributeBe32(NFTA_SOCKET_LEVEL, match.level);
            batch.nestEnd(data);
            batch.nestEnd(element);
        }
        {
            const auto element = batch.nestStart(NFTA_LIST_ELEM);
            batch.attribute(NFTA_EXPR_NAME, std::string("cmp"));
            const auto data = batch.nestStart(NFTA_EXPR_DATA);
            batch.attributeBe32(NFTA_CMP_SREG, NFT_REG_1);
            batch.attributeBe32(NFTA_CMP_OP, NFT_CMP_EQ);
            const auto value = batch.nestStart(NFTA_CMP_DATA);
            // The kernel stores the id in host order.
            batch.attribute(NFTA_DATA_VALUE, &match.id, sizeof match.id);
            batch.nestEnd(value);
            batch.nestEnd(data);
            batch.nestEnd(element);
        }
        {
            const auto element = batch.nestStart(NFTA_LIST_ELEM);
            batch.attribute(NFTA_EXPR_NAME, std::string("immediate"));
            const auto data = batch.nestStart(NFTA_EXPR_DATA);
            batch.attributeBe32(NFTA_IMMEDIATE_DREG, NFT_REG_VERDICT);
            const auto immediate = batch.nestStart(NFTA_IMMEDIATE_DATA);
            const auto verdict = batch.nestStart(NFTA_DATA_VERDICT);
            batch.attributeBe32(NFTA_VERDICT_CODE, NF_ACCEPT);
            batch.nestEnd(verdict);
            batch.nestEnd(immediate);
            batch.nestEnd(data);
            batch.nestEnd(element);
        }
        batch.nestEnd(expressions);
        batch.end();
    }
    // Taken before the batch end message, which asks for no acknowledgement. With three matches
    // the deletion is 2, the rules are 3 to 5 and the end is 6, so answers 2 to 5 are awaited;
    // with none, only 2.
    const std::uint32_t last = sequence - 1;
    batch.begin(NFNL_MSG_BATCH_END, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES, sequence);
    batch.end();
    std::string failure;
    if (!sendNetlink(fd, batch.bytes())) {
        failure = std::string("replacing the exempt cgroup rules: ") + std::strerror(errno);
    } else if (const int code = awaitBatchAcks(fd, 2, last); code != 0) {
        failure = std::string("replacing the exempt cgroup rules: ") + std::strerror(code);
    }
    ::close(fd);
    return failure;
}

} // namespace Platform::NetworkExtension::TproxyDetail
