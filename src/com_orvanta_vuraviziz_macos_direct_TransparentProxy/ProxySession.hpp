#pragma once
// One opened flow that the proxy relays. The session hands the flow to its relay step (the TCP
// or UDP relay), which keeps the session alive for as long as it relays.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/NIOChannelProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySessionConfig.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace TransparentProxy {

class ProxySession;

// Builds the relay of a started session for its flow's kind.
class ProxyRelayStarter {
public:
    virtual ~ProxyRelayStarter() = default;
    virtual void startTCP(const std::shared_ptr<ProxySession>& session,
                          const std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow>& flow) = 0;
    virtual void startUDP(const std::shared_ptr<ProxySession>& session,
                          const std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow>& flow) = 0;
};

// Relays over sockets of the session's event loop: the TCP relay or the UDP relay.
class SocketRelayStarter final : public ProxyRelayStarter {
public:
    void startTCP(const std::shared_ptr<ProxySession>& session,
                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow>& flow) override;
    void startUDP(const std::shared_ptr<ProxySession>& session,
                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow>& flow) override;
};

class ProxySession : public std::enable_shared_from_this<ProxySession> {
public:
    ProxySession(std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow> flow, ProxySessionConfig config, std::uint64_t id,
                 std::shared_ptr<ProxyRelayStarter> relayStarter);
    ~ProxySession();
    ProxySession(const ProxySession&) = delete;
    ProxySession& operator=(const ProxySession&) = delete;

    // Hands the flow to the relay for its kind, once; a second call only logs. Without a relay
    // starter the flow is refused (connectionRefusedError).
    void start();

    // Closes the flow for reading and writing with connectionRefusedError, then the channel
    // when it is given and active.
    static void terminateProxySession(std::uint64_t id, const std::shared_ptr<NIOChannelProtocol>& channel,
                                      Platform::NetworkExtension::NEAppProxyFlow& flow);

    const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow() const noexcept { return flow_; }
    const ProxySessionConfig& config() const noexcept { return config_; }
    std::uint64_t id() const noexcept { return id_; }

    std::shared_ptr<NIOChannelProtocol> channel() const;
    void setChannel(std::shared_ptr<NIOChannelProtocol> channel);

private:
    const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow> flow_;
    const ProxySessionConfig config_;
    const std::uint64_t id_;
    const std::shared_ptr<ProxyRelayStarter> relayStarter_;
    mutable std::mutex channelMutex_;
    std::shared_ptr<NIOChannelProtocol> channel_;
    std::atomic<bool> started_{false};
};

} // namespace TransparentProxy
