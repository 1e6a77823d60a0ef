/*
 * Starts the relaying of one flow, or refuses the flow when there is no relay starter. start()
 * claims the session, then passes it with the flow, narrowed to TCP or UDP, to the starter;
 * SocketRelayStarter forwards both to TCPRelay or UDPRelay. The channel is set later through
 * setChannel() and read under the same mutex, while flow, config, id and starter are const and
 * need no lock.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TCPRelay.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/UDPRelay.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"

#include <cerrno>

namespace TransparentProxy {

const Platform::Error& connectionRefusedError()
{
    // The platform's ECONNREFUSED, whatever this system's errno numbering.
    static const Platform::Error error(std::string(Platform::NetworkExtension::NSPOSIXErrorDomain), 61);
    return error;
}

void SocketRelayStarter::startTCP(const std::shared_ptr<ProxySession>& session,
                                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow>& flow)
{
    TCPRelay::start(session, flow);
}

void SocketRelayStarter::startUDP(const std::shared_ptr<ProxySession>& session,
                                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow>& flow)
{
    UDPRelay::start(session, flow);
}

ProxySession::ProxySession(std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow> flow, ProxySessionConfig config,
                           std::uint64_t id, std::shared_ptr<ProxyRelayStarter> relayStarter)
    : flow_(std::move(flow)), config_(std::move(config)), id_(id), relayStarter_(std::move(relayStarter))
{
}

ProxySession::~ProxySession()
{
    if (auto log = proxyLogger()) {
        log->debug(logText({"(", std::to_string(id_), ") ProxySession deinit"}), 0, "ProxySession", "deinit");
    }
}

void ProxySession::start()
{
    // A session that already has a channel counts as started. Otherwise the atomic exchange lets
    // exactly one of several concurrent callers through: the first sees false and goes on, the
    // others see true and stop here.
    if (channel() || started_.exchange(true)) {
        if (auto log = proxyLogger()) {
            log->error(logText({"id: ", std::to_string(id_), " start() called on already started session"}), 0, "ProxySession", "start()");
        }
        return;
    }
    if (!relayStarter_) {
        // Nothing would ever serve the flow: the application is told at once.
        if (auto log = proxyLogger()) {
            log->error(logText({"id: ", std::to_string(id_), " No relay for the flow, refusing it"}), 0, "ProxySession", "start()");
        }
        terminateProxySession(id_, nullptr, *flow_);
        return;
    }
    if (auto tcp = std::dynamic_pointer_cast<Platform::NetworkExtension::NEAppProxyTCPFlow>(flow_)) {
        // shared_from_this() needs a session that a shared_ptr already owns, so start() cannot be
        // called from a constructor or on a session living on the stack.
        relayStarter_->startTCP(shared_from_this(), tcp);
    } else if (auto udp = std::dynamic_pointer_cast<Platform::NetworkExtension::NEAppProxyUDPFlow>(flow_)) {
        relayStarter_->startUDP(shared_from_this(), udp);
    }
}

void ProxySession::terminateProxySession(std::uint64_t id, const std::shared_ptr<NIOChannelProtocol>& channel,
                                         Platform::NetworkExtension::NEAppProxyFlow& flow)
{
    // Both directions are closed with the same error before the channel is looked at, so the
    // application gets its answer even when the channel is null or inactive.
    flow.closeReadWithError(connectionRefusedError());
    flow.closeWriteWithError(connectionRefusedError());
    if (channel && channel->isActive()) {
        // The callback captures the id by value and no session, so it stays valid if it runs after
        // the session is gone.
        channel->close([id](std::optional<std::string> failure) {
            if (!failure) {
                return;
            }
            if (auto log = proxyLogger()) {
                log->error(logText({"id: ", std::to_string(id), " Failed to close the channel: ", *failure}), 0, "ProxySession",
                           "terminateProxySession(id:channel:flow:)");
            }
        });
    }
}

std::shared_ptr<NIOChannelProtocol> ProxySession::channel() const
{
    std::lock_guard lock(channelMutex_);
    return channel_;
}

void ProxySession::setChannel(std::shared_ptr<NIOChannelProtocol> channel)
{
    std::lock_guard lock(channelMutex_);
    channel_ = std::move(channel);
}

} // namespace TransparentProxy
