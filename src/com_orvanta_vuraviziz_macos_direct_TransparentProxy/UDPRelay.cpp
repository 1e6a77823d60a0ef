/*
 * Carries the datagrams of one flow between the application and the network. A batch read from the
 * flow goes out through connected sockets, opened on first use and kept in a map; each socket's
 * receive loop writes the answers back. The next flow read starts only after the batch is done.
 * Callbacks from the flow and the clock are posted to the session's event loop, so the map, the
 * reply counter and the finished flag need no lock. Pending reads, receives and writes keep the
 * relay alive, while the timer and the channel handles refer to it weakly.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/UDPRelay.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace TransparentProxy {

namespace {

namespace NE = Platform::NetworkExtension;

// 65536 bytes, more than the 16-bit length field of a UDP header can express, so a received
// datagram is not cut short.
constexpr std::size_t udpRelayDatagramSize = 64 * 1024;
// Replies the flow has not yet acknowledged; beyond it replies are dropped as a full socket
// buffer would drop them.
constexpr std::size_t udpRelayRepliesInFlightLimit = 512;

std::string udpRelayId(std::uint64_t id) { return std::to_string(id); }

} // namespace

// Mixes the two endpoints unevenly, so a key and its mirror image normally land apart. Equal keys
// must hash alike, which holds because both hashes cover the same two fields that equality
// compares.
std::size_t UDPRelay::ChannelKeyHash::operator()(const ChannelKey& key) const noexcept
{
    const std::size_t target = std::hash<NE::NWHostEndpoint>{}(key.target);
    return target ^ (std::hash<NE::NWHostEndpoint>{}(key.original) + 0x9e3779b97f4a7c15ULL + (target << 6) + (target >> 2));
}

void UDPRelay::start(const std::shared_ptr<ProxySession>& session, const std::shared_ptr<NE::NEAppProxyUDPFlow>& flow)
{
    // The constructor is private, which rules out make_shared. The relay must be owned by a
    // shared_ptr before the first read, since readFlow calls shared_from_this.
    std::shared_ptr<UDPRelay> relay(new UDPRelay(session, flow));
    relay->onLoop([relay] { relay->readFlow(); });
}

UDPRelay::UDPRelay(std::shared_ptr<ProxySession> session, std::shared_ptr<NE::NEAppProxyUDPFlow> flow)
    : session_(std::move(session)), flow_(std::move(flow)), id_(session_->id())
{
}

UDPRelay::~UDPRelay()
{
    relayLog(RelayLogLevel::debug, "UDPChannelWriter", "deinit", logText({"(", udpRelayId(id_), ") UDPChannelWriter deinit"}));
}

template <class Body>
void UDPRelay::onLoop(Body body)
{
    // post never runs the body inside the call, so the caller finishes its own step before the
    // body touches the relay's state.
    asio::post(session_->config().eventLoop(), std::move(body));
}

// Has one read outstanding at a time: onBatch calls it again only after sending the whole batch,
// so the application's datagrams are taken no faster than they are handled. The completion holds
// the relay, which keeps it alive while the flow is silent.
void UDPRelay::readFlow()
{
    ++flowReadCount_;
    flow_->readDatagramsWithCompletionHandler(
        [self = shared_from_this()](std::optional<std::vector<NE::Data>> datagrams, std::optional<std::vector<NE::NWEndpoint>> endpoints,
                                    std::optional<Platform::Error> error) {
            self->onLoop([self, datagrams = std::move(datagrams), endpoints = std::move(endpoints), error = std::move(error)]() mutable {
                self->onBatch(std::move(datagrams), std::move(endpoints), std::move(error));
            });
        });
}

void UDPRelay::onBatch(std::optional<std::vector<NE::Data>> datagrams, std::optional<std::vector<NE::NWEndpoint>> endpoints,
                       std::optional<Platform::Error> error)
{
    // A batch posted before the relay ended can still arrive here; it must neither open sockets
    // nor start another read.
    if (finished_) {
        return;
    }
    if (error) {
        relayLog(RelayLogLevel::error, "UDPChannelWriter", "handleReadError(error:)",
                 logText({"(", udpRelayId(id_), ") Error occurred during UDP flow.readDatagrams(): ", error->localizedDescription()}));
        // A read already pending included: with no read of ours in flight the relay would wait forever.
        end(error);
        return;
    }
    if (!datagrams || !endpoints || datagrams->empty() || endpoints->empty()) {
        relayLog(RelayLogLevel::debug, "UDPChannelWriter", "handleReadError(error:)", logText({"(", udpRelayId(id_), ") End of data"}));
        end(std::nullopt);
        return;
    }
    // The two lists are matched by position, so only the common length can be sent: with three
    // datagrams and two endpoints, the first two go out.
    const std::size_t count = std::min(datagrams->size(), endpoints->size());
    for (std::size_t index = 0; index < count && !finished_; ++index) {
        sendDatagram((*datagrams)[index], (*endpoints)[index]);
    }
    if (!finished_) {
        readFlow();
    }
}

void UDPRelay::sendDatagram(const NE::Data& datagram, const NE::NWEndpoint& endpoint)
{
    const auto* host = endpoint.hostEndpoint();
    if (!host) {
        drop("createDatagram(data:endpoint:callback:)",
             logText({"(", udpRelayId(id_), ") datagram creation failed - NWEndpoint is not a NWHostEndpoint"}));
        return;
    }
    // Without an interceptor, or when it gives no answer, the datagram goes where the application
    // addressed it. needsBypassing and newEndpoint are independent: an answer may ask for one,
    // both or neither.
    NE::NWHostEndpoint target = *host;
    bool bypass = false;
    if (const auto& interceptor = session_->config().outboundDataInterceptor) {
        if (auto answer = interceptor(datagram, *host)) {
            bypass = answer->needsBypassing;
            if (answer->newEndpoint) {
                target = *answer->newEndpoint;
            }
        }
    }
    // Two addressed endpoints A and B redirected to one server R give the keys {R, A} and {R, B},
    // hence two sockets; that is how an answer from R finds its way back as A or B.
    const ChannelKey key{target, *host};
    std::shared_ptr<Channel> channel;
    if (auto found = channels_.find(key); found != channels_.end()) {
        channel = found->second;
    } else {
        // Port and address are checked only for a new channel; a key already in the map passed
        // these checks when its channel was opened. Names are not resolved here, so the host has
        // to be numeric.
        const auto port = relayPortNumber(target.port);
        if (!port) {
            drop("createDatagram(data:endpoint:callback:)",
                 logText({"(", udpRelayId(id_), ") datagram creation failed - invalid NWEndpoint port: ", target.port}));
            return;
        }
        const auto address = relayNumericAddress(target.hostname);
        if (!address) {
            drop("createDatagram(data:endpoint:callback:)",
                 logText({"(", udpRelayId(id_), ") datagram creation failed: ", target.hostname, " is no numeric address"}));
            return;
        }
        std::string failure;
        channel = openChannel(key, asio::ip::udp::endpoint(*address, *port), bypass, failure);
        if (!channel) {
            drop("createUDPChannel(_:forBypassing:originalRemoteEndpoint:channelCallback:)",
                 logText({"id: ", udpRelayId(id_), " Unable to create channel: ", failure, ", dropping the datagram."}));
            return;
        }
    }
    channel->lastActivity = Platform::Clock::current()->now();
    std::error_code error;
    channel->socket.send(asio::buffer(datagram), 0, error);
    if (error) {
        drop("writeToChannel(datas:endpoints:)",
             logText({"(", udpRelayId(id_), ") Error while sending UDP datagram through the socket: ", error.message()}));
    }
}

// Makes room, sets up the socket, then registers the channel and starts its receive loop. On
// failure it returns null with the reason in failure; the new channel never reached the map, and
// its socket closes with the last reference.
std::shared_ptr<UDPRelay::Channel> UDPRelay::openChannel(const ChannelKey& key, const asio::ip::udp::endpoint& destination, bool bypass,
                                                        std::string& failure)
{
    const auto& config = session_->config();
    // A destination for which keptBySystem answers true stays unbound even when a bypass or
    // proxyToBindIp asks for binding.
    const bool bound = (bypass || config.proxyToBindIp) 
                       && !(config.socketPolicy.keptBySystem && config.socketPolicy.keptBySystem(destination.address()));
    // The cap counts as at least one. With a setting of 0 the first destination still gets a
    // channel, and a second destination replaces it.
    if (channels_.size() >= std::max<std::size_t>(config.socketPolicy.udpChannelsPerFlow, 1)) {
        evictLeastRecentlyUsed();
    }
    auto channel = std::make_shared<Channel>(config.eventLoop());
    channel->key = key;
    // From here on a step runs only if the ones before it succeeded, and a single check at the end
    // reports the first error. Options come before bind and connect, so they already apply when
    // the socket gets its address and route.
    std::error_code error;
    std::string failedOption;
    channel->socket.open(destination.protocol(), error);
    if (!error) {
        error = applyRelaySocketOptions(channel->socket.native_handle(), config.socketPolicy, bound, failedOption);
    }
    std::string bindText = "nil";
    if (!error && bound) {
        const auto bindAddress = relayBindAddress(config, destination.address());
        if (!bindAddress) {
            failure = "no address of the interface for " + key.target.description();
            return nullptr;
        }
        bindText = bindAddress->to_string();
        // Port 0 lets the system choose a free local port.
        channel->socket.bind(asio::ip::udp::endpoint(*bindAddress, 0), error);
    }
    if (!error) {
        // Connected: the kernel delivers only what the destination sends.
        channel->socket.connect(destination, error);
    }
    if (!error) {
        // The synchronous send runs on the event loop; a full socket buffer must give an error,
        // and so a dropped datagram, instead of stalling the loop.
        channel->socket.non_blocking(true, error);
    }
    if (error) {
        failure = (failedOption.empty() ? "" : failedOption + ": ") + relaySocketErrorText(error);
        return nullptr;
    }
    const auto local = flow_->localEndpoint();
    relayLog(RelayLogLevel::debug, "UDPChannelFactory", "bindSourceAddress(_:)",
             logText({"flow: ", udpRelayId(id_), " ", flow_->metaData().sourceAppSigningIdentifier, " New UDP socket with bindIp: ",
                      bindText, " and localEndpoint: ", local ? local->description() : std::string("N/A")}));
    channel->buffer.resize(udpRelayDatagramSize);
    // The channel owns the handle and the handle owns this callback, so a strong reference to the
    // channel would form a cycle and neither would be freed. The callback returns false when the
    // relay is gone, and true once the close has been posted.
    const std::weak_ptr<UDPRelay> weak = weak_from_this();
    const std::weak_ptr<Channel> weakChannel = channel;
    channel->handle = std::make_shared<NIOChannel>([weak, weakChannel](NIOChannel::CloseCompletion completion) {
        auto self = weak.lock();
        if (!self) {
            return false;
        }
        self->onLoop([self, weakChannel, completion = std::move(completion)] {
            // Stands as the result unless the channel still exists with an open socket; a close
            // that succeeds replaces it with no failure.
            std::optional<std::string> failure(NIOChannel::alreadyClosed);
            if (auto strong = weakChannel.lock(); strong && strong->socket.is_open()) {
                failure = self->closeChannel(strong);
            }
            if (completion) {
                completion(std::move(failure));
            }
        });
        return true;
    });
    session_->setChannel(channel->handle);
    channels_.emplace(key, channel);
    receive(channel);
    // One timer serves all channels of the relay, so a further channel starts none while a sweep
    // is pending.
    if (!sweepTimer_) {
        scheduleIdleSweep();
    }
    return channel;
}

void UDPRelay::receive(const std::shared_ptr<Channel>& channel)
{
    // The handler holds the channel, so the buffer outlives the operation. Only one receive may be
    // pending per channel, because they would share that buffer.
    channel->socket.async_receive(asio::buffer(channel->buffer),
                                  [self = shared_from_this(), channel](const std::error_code& error, std::size_t size) {
                                      self->onReceived(channel, error, size);
                                  });
}

void UDPRelay::onReceived(const std::shared_ptr<Channel>& channel, const std::error_code& error, std::size_t size)
{
    // A receive that completed just before its socket was closed is still delivered, without an
    // error; its datagram is discarded here.
    if (finished_ || !channel->socket.is_open()) {
        return;
    }
    if (error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (error == asio::error::connection_refused) {
            // The destination's port-unreachable answer to an earlier datagram: the channel stays.
            drop("errorCaught(context:error:)", logText({"id: ", udpRelayId(id_), " Error in InboundHandler: ", error.message()}));
            receive(channel);
            return;
        }
        relayLog(RelayLogLevel::error, "InboundHandler", "errorCaught(context:error:)",
                 logText({"id: ", udpRelayId(id_), " Error in InboundHandler: ", error.message()}));
        // Any other error costs this channel alone. The flow goes on, and the next datagram with
        // the same key opens a new channel.
        closeChannel(channel);
        return;
    }
    channel->lastActivity = Platform::Clock::current()->now();
    // Copied out, because the next receive writes into the same buffer while the flow may still be
    // taking this reply.
    NE::Data datagram(channel->buffer.begin(), channel->buffer.begin() + static_cast<std::ptrdiff_t>(size));
    if (const auto& interceptor = session_->config().inboundDataInterceptor) {
        // Before the application sees the answer, so its next flow finds what it taught.
        interceptor(datagram, channel->key.target);
    }
    // The count covers all channels of the flow. With 512 writes unacknowledged the next reply is
    // dropped, but the channel keeps receiving, so it recovers as soon as a write completes.
    if (repliesInFlight_ >= udpRelayRepliesInFlightLimit) {
        drop("channelRead(context:data:)", logText({"(", udpRelayId(id_), ") The flow is not taking replies, dropping one"}));
    } else {
        ++repliesInFlight_;
        // Names the endpoint the application addressed, not the one that answered; after a
        // redirection the two differ.
        flow_->writeDatagrams({std::move(datagram)}, {NE::NWEndpoint(channel->key.original)},
                              [self = shared_from_this()](std::optional<Platform::Error> result) {
                                  self->onLoop([self, result = std::move(result)] {
                                      --self->repliesInFlight_;
                                      if (result && !self->finished_) {
                                          self->drop("handleWriteError(context:error:)",
                                                     logText({"(", udpRelayId(self->id_),
                                                              ") Error occurred when writing UDP data to the flow: ",
                                                              result->localizedDescription()}));
                                      }
                                  });
                              });
    }
    receive(channel);
}

std::optional<std::string> UDPRelay::closeChannel(const std::shared_ptr<Channel>& channel)
{
    channel->handle->markClosed();
    std::error_code error;
    channel->socket.close(error);
    // The entry goes only if it still holds this very channel: a newer one opened under the same
    // key must stay.
    if (auto found = channels_.find(channel->key); found != channels_.end() && found->second == channel) {
        channels_.erase(found);
    }
    if (error) {
        return error.message();
    }
    return std::nullopt;
}

void UDPRelay::evictLeastRecentlyUsed()
{
    const auto oldest = std::min_element(channels_.begin(), channels_.end(), [](const auto& lhs, const auto& rhs) {
        return lhs.second->lastActivity < rhs.second->lastActivity;
    });
    if (oldest != channels_.end()) {
        // A copy of the pointer, not a reference into the map: closeChannel erases the entry and
        // goes on using the channel.
        const auto channel = oldest->second;
        closeChannel(channel);
    }
}

void UDPRelay::scheduleIdleSweep()
{
    if (channels_.empty() || finished_) {
        sweepTimer_.reset();
        return;
    }
    // Remembered because a timer id means something only to the clock that issued it; end cancels
    // through this one.
    timerClock_ = Platform::Clock::current();
    auto oldest = channels_.begin()->second->lastActivity;
    for (const auto& entry : channels_) {
        oldest = std::min(oldest, entry.second->lastActivity);
    }
    const std::weak_ptr<UDPRelay> weak = weak_from_this();
    // Set for the channel that falls idle first. Traffic does not move the timer; if that channel
    // was used meanwhile, the sweep closes nothing and sets a new time.
    sweepTimer_ = timerClock_->schedule(oldest + session_->config().socketPolicy.udpChannelIdleTimeout, [weak] {
        if (auto self = weak.lock()) {
            self->onLoop([self] { self->sweepIdleChannels(); });
        }
    });
}

void UDPRelay::sweepIdleChannels()
{
    sweepTimer_.reset();
    if (finished_) {
        return;
    }
    const auto now = Platform::Clock::current()->now();
    const auto timeout = session_->config().socketPolicy.udpChannelIdleTimeout;
    // Collected first, since closeChannel erases from the map being walked. With a timeout of 60
    // s, a sweep at second 70 closes a channel last used at 10 and keeps one last used at 40,
    // which is due at 100.
    std::vector<std::shared_ptr<Channel>> idle;
    for (const auto& entry : channels_) {
        if (now - entry.second->lastActivity >= timeout) {
            idle.push_back(entry.second);
        }
    }
    for (const auto& channel : idle) {
        closeChannel(channel);
    }
    scheduleIdleSweep();
}

void UDPRelay::drop(const char* function, const std::string& text)
{
    // One limiter serves every kind of drop in this relay, so a burst of one kind can also hold
    // back the line for another.
    if (const auto suffix = dropLog_.admit()) {
        relayLog(RelayLogLevel::error, "UDPChannelWriter", function, text + *suffix);
    }
}

void UDPRelay::end(const std::optional<Platform::Error>& flowError)
{
    // Set before anything is closed, so that handlers still queued on the loop see it and do
    // nothing further.
    finished_ = true;
    if (sweepTimer_ && timerClock_) {
        timerClock_->cancel(*sweepTimer_);
    }
    sweepTimer_.reset();
    // Emptied before the sockets close. Closing cancels their pending receives, whose handlers
    // then release the last references to channels and relay.
    auto channels = std::move(channels_);
    channels_.clear();
    for (const auto& entry : channels) {
        entry.second->handle->markClosed();
        std::error_code ignored;
        entry.second->socket.close(ignored);
    }
    flow_->closeReadWithError(flowError);
    flow_->closeWriteWithError(flowError);
}

} // namespace TransparentProxy
