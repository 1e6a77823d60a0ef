#pragma once
// The relay of one UDP flow: one connected socket per destination the application addresses
// (after the outbound interceptor's redirection), replies written back as from the endpoint the
// application addressed. Everything runs on the session's event loop, so channel creation is a
// plain step there: no lock, nothing held across it.
//
// A datagram that cannot be sent (bad endpoint, no socket, full buffer) is dropped and logged at
// most once per window; the flow lives on. Channels close when idle and the least recently used
// one makes room when the per-flow cap is reached. The flow's end or a read error ends the relay.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/NIOChannel.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/RelaySockets.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace TransparentProxy {

class UDPRelay : public std::enable_shared_from_this<UDPRelay> {
public:
    static void start(const std::shared_ptr<ProxySession>& session,
                      const std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow>& flow);
    ~UDPRelay();
    UDPRelay(const UDPRelay&) = delete;
    UDPRelay& operator=(const UDPRelay&) = delete;

private:
    // A channel serves one destination for one endpoint the application addressed: replies must
    // name the latter even when two of them were redirected to one server.
    struct ChannelKey {
        Platform::NetworkExtension::NWHostEndpoint target;
        Platform::NetworkExtension::NWHostEndpoint original;
        friend bool operator==(const ChannelKey&, const ChannelKey&) = default;
    };
    struct ChannelKeyHash {
        std::size_t operator()(const ChannelKey& key) const noexcept;
    };
    struct Channel {
        explicit Channel(asio::io_context& context) : socket(context) {}
        ChannelKey key;
        asio::ip::udp::socket socket;
        std::shared_ptr<NIOChannel> handle;
        Platform::Clock::TimePoint lastActivity;
        std::vector<std::uint8_t> buffer;
    };

    UDPRelay(std::shared_ptr<ProxySession> session, std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow> flow);

    template <class Body>
    void onLoop(Body body);

    void readFlow();
    void onBatch(std::optional<std::vector<Platform::NetworkExtension::Data>> datagrams,
                 std::optional<std::vector<Platform::NetworkExtension::NWEndpoint>> endpoints, std::optional<Platform::Error> error);
    void sendDatagram(const Platform::NetworkExtension::Data& datagram, const Platform::NetworkExtension::NWEndpoint& endpoint);
    std::shared_ptr<Channel> openChannel(const ChannelKey& key, const asio::ip::udp::endpoint& destination, bool bypass,
                                         std::string& failure);
    void receive(const std::shared_ptr<Channel>& channel);
    void onReceived(const std::shared_ptr<Channel>& channel, const std::error_code& error, std::size_t size);
    // The close's failure, if any.
    std::optional<std::string> closeChannel(const std::shared_ptr<Channel>& channel);
    void evictLeastRecentlyUsed();
    void scheduleIdleSweep();
    void sweepIdleChannels();
    void drop(const char* function, const std::string& text);
    void end(const std::optional<Platform::Error>& flowError);

    const std::shared_ptr<ProxySession> session_;
    const std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow> flow_;
    const std::uint64_t id_;
    std::unordered_map<ChannelKey, std::shared_ptr<Channel>, ChannelKeyHash> channels_;
    int flowReadCount_ = 0;
    std::size_t repliesInFlight_ = 0;
    bool finished_ = false;
    std::shared_ptr<Platform::Clock> timerClock_;
    std::optional<Platform::Clock::TimerId> sweepTimer_;
    RelayLogLimiter dropLog_;
};

} // namespace TransparentProxy
