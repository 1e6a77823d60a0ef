#pragma once
// An IPv4 ICMP socket for one pinger: option calls, a send with a timeout, and a run-loop
// source that hands each received datagram, IPv4 header first, to a callback on the loop's
// thread. The Linux socket is raw where allowed, filtered in the kernel to echo replies that
// carry the pinger's fingerprint; otherwise an unprivileged datagram socket, whose header is
// rebuilt from what the kernel reports with each datagram.

#include "Platform/RunLoop.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace Platform {

class IcmpSocket {
public:
    using DataHandler = std::function<void(std::span<const std::uint8_t> datagram)>;
    // send() results.
    static constexpr int sent = 0;
    static constexpr int sendError = -1;
    static constexpr int sendTimeout = -2;

    virtual ~IcmpSocket() = default;

    // The option calls' return values: 0 or -1.
    virtual int setNoSigPipe() = 0;
    virtual int setTimeToLive(std::int64_t ttl) = 0;
    virtual int bindToInterface(unsigned index) = 0;

    // Adds the socket's source to `loop` (once); `onData` then runs there per datagram.
    virtual void schedule(const std::shared_ptr<RunLoop>& loop, DataHandler onData) = 0;

    // Sends one ICMP message to the IPv4 address; timeout in seconds (0: none).
    virtual int send(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 4>& address,
                     double timeout) = 0;

    // Removes the source and closes the socket; no callback runs after it returns on the
    // loop's thread. Idempotent; also done by the destructor.
    virtual void invalidate() = 0;
};

class IcmpSocketFactory {
public:
    virtual ~IcmpSocketFactory() = default;

    // A socket for the pinger with this identifier and fingerprint. std::system_error when
    // the system refuses every kind.
    virtual std::unique_ptr<IcmpSocket> makeSocket(std::uint16_t identifier,
                                                   const std::array<std::uint8_t, 4>& fingerprintPrefix) = 0;
    // 0 when no interface has that name.
    virtual unsigned interfaceIndex(const std::string& name) const = 0;

    static std::shared_ptr<IcmpSocketFactory> system();
};

} // namespace Platform
