#pragma once
// A listener's endpoint that can travel inside a message (SCM_RIGHTS) and be connected to,
// as often as wanted, by whoever holds it. It is one end of a socket pair whose other end the
// listener watches: connecting sends a fresh socket over it. Once the listener is gone,
// connecting fails (the connection is invalid at once).
//
// Copies share the one descriptor; it closes with the last copy.

#include <memory>
#include <utility>

namespace Platform::XPC {

class Endpoint {
public:
    // An empty endpoint: connecting to it gives an invalid connection.
    Endpoint() = default;
    // Takes ownership of a descriptor of the endpoint kind; a negative one makes an empty endpoint.
    static Endpoint adopt(int fd);

    bool isEmpty() const noexcept { return !fd_; }
    // The descriptor, -1 when empty. Owned by the endpoint.
    int fileDescriptor() const noexcept { return fd_ ? *fd_ : -1; }

    friend bool operator==(const Endpoint& a, const Endpoint& b) noexcept { return a.fd_ == b.fd_; }

private:
    explicit Endpoint(std::shared_ptr<const int> fd) : fd_(std::move(fd)) {}
    std::shared_ptr<const int> fd_;
};

} // namespace Platform::XPC
