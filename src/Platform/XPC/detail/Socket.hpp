#pragma once
// Socket plumbing shared by connections and listeners.

#include "Platform/XPC/Endpoint.hpp"
#include "Platform/XPC/PeerIdentity.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::XPC {

struct ConnectionOptions;
class Connection;

namespace detail {

// One connected stream socket: writes whole frames (with descriptors) under a lock.
class Channel {
public:
    Channel(int fd, PeerIdentity peer) : fd_(fd), peer_(std::move(peer)) {}
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int fd() const noexcept { return fd_; }
    const PeerIdentity& peer() const noexcept { return peer_; }

    // Header and body in order, the descriptors with the first byte. False when the socket fails.
    bool writeFrame(std::string_view body, const std::vector<Endpoint>& endpoints);
    // For a caller already holding writeLock().
    bool writeFrameLocked(std::string_view body, const std::vector<Endpoint>& endpoints);
    std::unique_lock<std::mutex> writeLock() { return std::unique_lock<std::mutex>(writeMutex_); }
    // Wakes the reader and fails later writes; the descriptor closes with the channel.
    void shutdown() noexcept;

private:
    int fd_;
    PeerIdentity peer_;
    std::mutex writeMutex_;
};

// Sends `count` descriptors (and one byte) in one datagram or segment; false on failure.
bool sendDescriptors(int socketFd, const int* fds, std::size_t count);

// An accepted connection around a connected socket (owned from here on).
std::shared_ptr<Connection> makeAcceptedConnection(int fd, PeerIdentity peer, const ConnectionOptions& options);
// Tells the peer of an accepted, never resumed connection that it is refused, and closes it;
// none of its handlers run.
void refuseAcceptedConnection(const std::shared_ptr<Connection>& connection);

} // namespace detail
} // namespace Platform::XPC
