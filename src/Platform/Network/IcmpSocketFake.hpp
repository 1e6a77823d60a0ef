#pragma once
// An in-memory ICMP socket factory for tests: records what is sent, answers the option calls
// and sends as scripted, refuses sockets on demand, and delivers scripted datagrams on the
// loop of the socket they are given to.

#include "Platform/Network/IcmpSocket.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

class FakeIcmpSocketFactory final : public IcmpSocketFactory, public std::enable_shared_from_this<FakeIcmpSocketFactory> {
public:
    struct Sent {
        std::size_t socket; // the socket's number, counted from 1 in creation order
        std::vector<std::uint8_t> message;
        std::array<std::uint8_t, 4> address;
        double timeout;
        int ttl;          // the socket's time to live then, -1 when never set
        unsigned boundTo; // the socket's interface index then, 0 when unbound
    };

    std::unique_ptr<IcmpSocket> makeSocket(std::uint16_t identifier,
                                           const std::array<std::uint8_t, 4>& fingerprintPrefix) override;
    unsigned interfaceIndex(const std::string& name) const override;

    // Scripting; from any thread.
    void refuseSockets(int error);            // 0 allows them again
    void failOption(const std::string& name, int result); // "noSigPipe", "ttl", "bind"; 0 clears
    void addInterface(const std::string& name, unsigned index);
    void queueSendResults(std::vector<int> results); // used in order, then `sent`
    // A hook run inside every send, after it was recorded (on the sender's thread).
    void onSend(std::function<void(const Sent&)> hook);

    // Delivers a datagram to the newest open scheduled socket (or the given one): false when
    // there is none. The callback runs later, on that socket's loop.
    bool deliver(std::vector<std::uint8_t> datagram, std::optional<std::size_t> socket = std::nullopt);

    std::vector<Sent> sent() const;
    std::size_t sentCount() const;
    std::size_t socketsMade() const;
    std::size_t openSockets() const;
    std::uint16_t lastIdentifier() const;

private:
    class Socket;
    struct SocketState {
        std::size_t number = 0;
        bool open = true;
        int ttl = -1;
        unsigned boundTo = 0;
        std::shared_ptr<RunLoop> loop;
        std::shared_ptr<IcmpSocket::DataHandler> handler;
    };

    mutable std::mutex mutex_;
    int refuse_ = 0;
    std::map<std::string, int> optionFailures_;
    std::map<std::string, unsigned> interfaces_;
    std::deque<int> sendResults_;
    std::function<void(const Sent&)> sendHook_;
    std::vector<Sent> sent_;
    std::map<std::size_t, std::shared_ptr<SocketState>> sockets_;
    std::size_t made_ = 0;
    std::uint16_t lastIdentifier_ = 0;
};

} // namespace Platform
