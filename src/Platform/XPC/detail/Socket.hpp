#pragma once
// Socket plumbing shared by connections and listeners.

#include "Platform/XPC/Endpoint.hpp"
#include "Platform/XPC/PeerIdentity.hpp"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::XPC {

struct ConnectionOptions;
class Connection;

namespace detail {

// How long a peer may leave our frames unread, and how much may wait for it.
struct SendLimits {
    // Frames wait while the socket takes no byte for this long: then the peer is cut off.
    std::chrono::milliseconds stallLimit = std::chrono::seconds(5);
    // Bytes waiting beyond this cut the peer off at once: a peer that reads nothing must not make
    // us hold everything we ever sent it.
    std::size_t maxQueuedBytes = 16 * 1024 * 1024;
};

// One connected stream socket. A frame is written whole and in order, never waiting for the
// peer: what the socket does not take at once waits in the channel's queue, and a writer of the
// channel's own sends it as the peer reads. A peer that leaves it unread past the limits is cut
// off (the socket is shut down, so the reader ends the connection) and the stall handler hears why.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(int fd, PeerIdentity peer, SendLimits limits = {}) : fd_(fd), peer_(std::move(peer)), limits_(limits) {}
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int fd() const noexcept { return fd_; }
    const PeerIdentity& peer() const noexcept { return peer_; }

    // Header and body in order, the descriptors with the first byte. Returns at once; false when
    // the channel is closed or failed. `end`, when given, gets the frame's end as an offset into
    // the stream (see takenByPeer()).
    bool writeFrame(std::string_view body, const std::vector<Endpoint>& endpoints, std::uint64_t* end = nullptr);
    // For a caller already holding writeLock().
    bool writeFrameLocked(std::string_view body, const std::vector<Endpoint>& endpoints,
                          std::uint64_t* end = nullptr);
    std::unique_lock<std::mutex> writeLock() { return std::unique_lock<std::mutex>(writeMutex_); }
    // Wakes the reader and fails later writes; the descriptor closes with the channel.
    void shutdown() noexcept;

    // Told once, off any caller's thread or on the writing one, when the peer was cut off, with the
    // channel's lock held and before its socket is shut.
    void setStallHandler(std::function<void(const std::string& why)> handler);
    // Bytes waiting for the peer (diagnostics and tests).
    std::size_t queuedBytes() const;
    // What the peer has read of the stream, as far as the socket tells (SIOCOUTQ): whether the
    // frame ending at `frameEnd` was taken whole, and a figure that grows whenever the peer reads.
    struct Reading {
        bool taken = false;
        std::uint64_t progress = 0;
    };
    Reading peerReading(std::uint64_t frameEnd);
    // Waits, at most `timeout`, until fewer than `bytes` wait for the peer or the channel failed.
    void waitQueuedBelow(std::size_t bytes, std::chrono::milliseconds timeout);

private:
    struct Pending {
        std::string bytes;
        std::size_t sent = 0;
        std::vector<Endpoint> endpoints; // go with the first byte, kept open until then
        std::uint64_t end = 0;           // offset in the stream
        std::size_t charged = 0;         // what the socket counts for the part sent (with overhead)
    };
    // A frame sent whole that the peer may not have read yet.
    struct Sent {
        std::uint64_t end;
        std::size_t charged;
    };
    std::size_t unreadInSocket() const;

    // Sends what the socket takes now; false when the socket failed.
    bool flushLocked();
    void startWriterLocked();
    void writerLoop();
    void cutOffLocked(const std::string& why);

    int fd_;
    PeerIdentity peer_;
    SendLimits limits_;
    mutable std::mutex writeMutex_;
    std::condition_variable drained_;
    std::deque<Pending> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t enqueuedTotal_ = 0;
    std::uint64_t writtenTotal_ = 0;
    // Frames sent whole and not known read, oldest first, and what they and the front frame's
    // sent part count in the socket: the oldest was read once less than the rest is unread.
    std::deque<Sent> unread_;
    std::size_t chargedTotal_ = 0;
    std::uint64_t takenEnd_ = 0;
    std::size_t lastUnread_ = 0;
    std::uint64_t readings_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
    bool writerRunning_ = false;
    bool failed_ = false;
    std::function<void(const std::string&)> stallHandler_;
};

// Sends `count` descriptors (and one byte) in one datagram or segment without waiting; false on
// failure, also when the receiving side has not taken what it was sent before.
bool sendDescriptors(int socketFd, const int* fds, std::size_t count);

// An accepted connection around a connected socket (owned from here on).
std::shared_ptr<Connection> makeAcceptedConnection(int fd, PeerIdentity peer, const ConnectionOptions& options);
// Tells the peer of an accepted, never resumed connection that it is refused, and closes it;
// none of its handlers run.
void refuseAcceptedConnection(const std::shared_ptr<Connection>& connection);

} // namespace detail
} // namespace Platform::XPC
