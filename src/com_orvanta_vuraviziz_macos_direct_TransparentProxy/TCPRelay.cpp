/*
 * Carries one TCP flow between an application and its destination as a chain of callbacks on the
 * session's event loop. begin() connects at once or, for port 53, reads a query first;
 * onConnected() then picks how bytes travel. Either pump() splices between two sockets, one chain
 * per direction, or readFlow(), writeSocket(), readSocket() and onFlowWritten() pass chunks
 * through the flow. Both ways share phase_: finishOrderly() and abort() set it to finished while
 * other callbacks may still be queued, so resumed steps check it before they touch the flow or the
 * sockets.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TCPRelay.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/RelaySockets.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/socket_base.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace TransparentProxy {

namespace {

namespace NE = Platform::NetworkExtension;

// Length of buffer_, so one socket read hands the flow at most 65536 bytes as a single chunk.
constexpr std::size_t tcpRelayReadSize = 64 * 1024;
// Used twice: as the capacity asked for each pipe and as the most one splice out of a socket may
// take. With a smaller pipe splice just moves less, and pump() counts what really moved.
constexpr int tcpRelayPipeSize = 1024 * 1024;
// Transfers before a busy relay lets the loop's other work run.
constexpr int tcpRelayPumpTurns = 16;

// A descriptor handed across loops: closed unless someone took it.
struct HandedSocket {
    explicit HandedSocket(int fd) : fd(fd) {}
    ~HandedSocket()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A copy would hold the same descriptor number, and the second destructor would close it
    // again, perhaps after the number had been reused.
    HandedSocket(const HandedSocket&) = delete;
    HandedSocket& operator=(const HandedSocket&) = delete;
    // Leaves -1 behind, so the destructor skips the descriptor and the caller has to close it.
    int take() { return std::exchange(fd, -1); }
    int fd;
};

std::string tcpRelayId(std::uint64_t id) { return std::to_string(id); }

} // namespace

// The constructor only stores things; work starts in begin(), because shared_from_this() needs a
// shared_ptr that already owns the relay. After this call the pending callbacks hold the relay,
// and it is destroyed when the last of them is gone.
void TCPRelay::start(const std::shared_ptr<ProxySession>& session, const std::shared_ptr<NE::NEAppProxyTCPFlow>& flow)
{
    std::shared_ptr<TCPRelay> relay(new TCPRelay(session, flow));
    relay->onLoop([relay] { relay->begin(); });
}

// The session parameter is empty once moved from, so the later initialisers read session_, which
// is declared first and therefore set first.
TCPRelay::TCPRelay(std::shared_ptr<ProxySession> session, std::shared_ptr<NE::NEAppProxyTCPFlow> flow)
    : session_(std::move(session)),
      flow_(std::move(flow)),
      id_(session_->id()),
      socket_(session_->config().eventLoop()),
      buffer_(tcpRelayReadSize),
      application_(session_->config().eventLoop())
{
}

TCPRelay::~TCPRelay()
{
    // The asio sockets close themselves, but the pipe ends are plain descriptors that nothing else
    // would release.
    closePipes();
    relayLog(RelayLogLevel::debug, "TCPChannelWriter", "deinit", logText({"(", tcpRelayId(id_), ") TCPChannelWriter deinit"}));
}

// Queues the body even when called on the loop thread, so it runs after the current handler has
// returned. A flow completion that fires inside the call that started it therefore cannot re-enter
// the relay halfway through a step.
template <class Body>
void TCPRelay::onLoop(Body body)
{
    asio::post(session_->config().eventLoop(), std::move(body));
}

void TCPRelay::begin()
{
    // Only an endpoint with a host and port can be dialled; for another kind the flow is refused
    // before a socket is opened.
    const auto remote = flow_->remoteEndpoint().asHostEndpoint();
    if (!remote) {
        relayLog(RelayLogLevel::error, "TCPChannelWriter", "start()",
                 logText({"(", tcpRelayId(id_), ") flow.remoteEndpoint is not an NWHostEndpoint"}));
        abort(connectionRefusedError(), false);
        return;
    }
    remote_ = *remote;
    isDns_ = remote_.port == "53";
    if (isDns_) {
        // The query decides whether the socket must leave outside the tunnel.
        readFlow();
        return;
    }
    connect(false);
}

// Opens, configures and perhaps binds the server socket, then starts the connect and its time-out.
// Every failure before that point ends the flow through failChannel, so the caller has nothing to
// check.
void TCPRelay::connect(bool bypassRequest)
{
    phase_ = Phase::connecting;
    const auto& config = session_->config();
    const auto failChannel = [&](const std::string& reason, const Platform::Error& flowError) {
        relayLog(RelayLogLevel::error, "ProxySession", "createTCPChannel(_:forBypassing:channelCallback:)",
                 logText({"id: ", tcpRelayId(id_), " Unable to create channel: ", reason, ", dropping the flow."}));
        abort(flowError, false);
    };
    // No name lookup happens here: a host that is not a numeric address ends the flow.
    const auto address = relayNumericAddress(remote_.hostname);
    const auto port = relayPortNumber(remote_.port);
    if (!address || !port) {
        failChannel("badEndpoint(\"" + remote_.description() + " is no numeric address and port\")", connectionRefusedError());
        return;
    }
    const asio::ip::tcp::endpoint destination(*address, *port);
    // Binding is wanted by the query's answer or by the configuration, but keptBySystem overrides
    // both. For example, with proxyToBindIp false and bypassRequest true the socket is bound,
    // unless keptBySystem is set and returns true for this address.
    const bool bound = (bypassRequest || config.proxyToBindIp) && !(config.socketPolicy.keptBySystem && config.socketPolicy.keptBySystem(*address));
    // One error variable runs through open, options and bind. Each step is skipped once it is set,
    // so the first failure is the one reported below, with the option's name when failedOption
    // holds one.
    std::error_code error;
    socket_.open(destination.protocol(), error);
    if (!error) {
        socket_.set_option(asio::socket_base::reuse_address(true), error);
    }
    std::string failedOption;
    if (!error) {
        error = applyRelaySocketOptions(socket_.native_handle(), config.socketPolicy, bound, failedOption);
    }
    std::string bindText;
    if (!error && bound) {
        const auto bindAddress = relayBindAddress(config, *address);
        if (!bindAddress) {
            closeSocket(false);
            failChannel("no address of the interface for " + remote_.description(), connectionRefusedError());
            return;
        }
        bindText = bindAddress->to_string();
        // Port 0 lets the kernel choose the source port; only the source address is fixed.
        socket_.bind(asio::ip::tcp::endpoint(*bindAddress, 0), error);
    }
    if (error) {
        closeSocket(false);
        failChannel((failedOption.empty() ? "" : failedOption + ": ") + relaySocketErrorText(error), connectionRefusedError());
        return;
    }
    relayLog(RelayLogLevel::debug, "TCPChannelFactory", "bindSourceAddressAndConnect(_:endpoint:)",
             logText({"id: ", tcpRelayId(id_), " New TCP socket - endpoint: ", remote_.description(), " with bindIp: ", bindText}));

    timerClock_ = Platform::Clock::current();
    const std::weak_ptr<TCPRelay> weak = weak_from_this();
    // The timer holds the relay weakly, so a long time-out does not keep a finished relay alive.
    // Its action is posted to the loop because phase_ and the socket belong to that thread.
    connectTimer_ = timerClock_->schedule(timerClock_->now() + config.socketPolicy.connectTimeout, [weak] {
        if (auto self = weak.lock()) {
            self->onLoop([self] {
                // The connect may have completed between the timer firing and this running;
                // cancelling then would abort the relay's ordinary reads.
                if (self->phase_ == Phase::connecting) {
                    // Cancelling makes the connect complete with a plain aborted error; this flag
                    // lets onConnected() report a time-out instead.
                    self->connectTimedOut_ = true;
                    std::error_code ignored;
                    self->socket_.cancel(ignored);
                }
            });
        }
    });
    socket_.async_connect(destination, [self = shared_from_this()](const std::error_code& result) { self->onConnected(result); });
}

void TCPRelay::cancelConnectTimer()
{
    if (connectTimer_ && timerClock_) {
        timerClock_->cancel(*connectTimer_);
    }
    connectTimer_.reset();
}

// Settles the connect. Failure closes the flow with a matching error; success publishes a channel
// through which the session can close the relay, then starts the transfer.
void TCPRelay::onConnected(const std::error_code& error)
{
    cancelConnectTimer();
    if (phase_ == Phase::finished) {
        return;
    }
    // The flag counts even without an error: a successful completion may already be queued when
    // the timer cancels, and cancelling cannot change its result.
    if (error || connectTimedOut_) {
        const bool timedOut = connectTimedOut_;
        const std::string reason = timedOut ? std::string("connection timed out") : error.message();
        relayLog(RelayLogLevel::error, "ProxySession", "createTCPChannel(_:forBypassing:channelCallback:)",
                 logText({"id: ", tcpRelayId(id_), " Unable to create channel: ", reason, ", dropping the flow."}));
        abort(timedOut ? connectionTimedOutError() : flowErrorForSocketError(error), false);
        return;
    }
    phase_ = Phase::relaying;
    const std::weak_ptr<TCPRelay> weak = weak_from_this();
    // The closer answers false when the relay is gone, and true when the close has been queued.
    // The channel does not own the relay, which owns the channel, so no reference cycle forms.
    channel_ = std::make_shared<NIOChannel>([weak](NIOChannel::CloseCompletion completion) {
        auto self = weak.lock();
        if (!self) {
            return false;
        }
        self->onLoop([self, completion = std::move(completion)] {
            // Stands when the relay finished before this ran. Otherwise abort() replaces it with
            // the socket's close error, or with nothing when the close succeeded.
            std::optional<std::string> failure(NIOChannel::alreadyClosed);
            if (self->phase_ != Phase::finished) {
                failure = self->abort(connectionRefusedError(), true);
            }
            if (completion) {
                completion(std::move(failure));
            }
        });
        return true;
    });
    session_->setChannel(channel_);
    if (!isDns_) {
        flow_->takeApplicationSocket([self = shared_from_this()](int descriptor) {
            // If the loop drops the posted step without running it, the holder's destructor still
            // closes the descriptor. It is shared because the descriptor may have only one owner
            // however often the callback is copied.
            auto handed = std::make_shared<HandedSocket>(descriptor);
            self->onLoop([self, handed] { self->onApplicationSocket(handed->take()); });
        });
        return;
    }
    // Reading starts before the query is written, so the two directions run independently from
    // here on.
    readSocket();
    if (firstChunk_) {
        writeSocket(std::move(firstChunk_));
    } else {
        readFlow();
    }
}

// Decides between splicing and passing chunks through the flow. A negative descriptor means no
// connection was handed over, and the flow's own reads and writes are used.
void TCPRelay::onApplicationSocket(int descriptor)
{
    // The relay may have ended while the hand-over was queued; the descriptor is still owned here
    // and would leak.
    if (phase_ == Phase::finished) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return;
    }
    std::error_code error;
    if (descriptor >= 0) {
        const auto protocol = socket_.local_endpoint(error).protocol();
        if (!error) {
            application_.assign(protocol, descriptor, error);
        }
        if (error) {
            ::close(descriptor);
        }
    }
    bool spliced = descriptor >= 0 && !error;
    // One failed pipe2 clears spliced and skips the rest, so splicing starts with both pipes or
    // not at all. closePipes() then removes a first pipe that did open.
    for (auto* direction : {&upload_, &download_}) {
        if (spliced && ::pipe2(direction->pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            spliced = false;
        }
        if (spliced) {
            // A larger pipe moves more per call; the default is used when this is refused.
            ::fcntl(direction->pipe[1], F_SETPIPE_SZ, tcpRelayPipeSize);
        }
    }
    if (!spliced && application_.is_open()) {
        // Handed over but not spliceable: nothing can carry the flow any more.
        closePipes();
        abort(connectionResetError(), true);
        return;
    }
    if (!spliced) {
        // The flow keeps its connection: bytes go through it.
        closePipes();
        readSocket();
        readFlow();
        return;
    }
    // SPLICE_F_NONBLOCK covers only the pipe end. Without non-blocking sockets a splice could
    // stall the loop thread, and pump() relies on EAGAIN to know when to wait.
    application_.non_blocking(true, error);
    socket_.non_blocking(true, error);
    // Each side's bytes go on as soon as they arrive, as the sender wrote them: waiting to fill a
    // segment would hold a small request or answer for a round trip no end asked for.
    application_.set_option(asio::ip::tcp::no_delay(true), error);
    socket_.set_option(asio::ip::tcp::no_delay(true), error);
    // This call can already end the relay; the second one then returns at its phase check.
    pump(upload_, application_, socket_);
    pump(download_, socket_, application_);
}

// Runs one direction as a cycle: fill the pipe from the source, then drain it fully before filling
// again. It leaves by waiting for readiness, by queueing itself again or by ending. The captured
// references point to members, which the captured self keeps alive.
void TCPRelay::pump(SpliceDirection& direction, asio::ip::tcp::socket& from, asio::ip::tcp::socket& to)
{
    bool turnedAround = false;
    // A turn is one splice attempt. When each drain empties the pipe, 16 turns make eight fills
    // and eight drains.
    for (int turn = 0; turn < tcpRelayPumpTurns; ++turn) {
        if (phase_ == Phase::finished) {
            return;
        }
        // Draining comes first, so EAGAIN is never ambiguous: here the pipe holds bytes and the
        // destination must be full, while below the pipe is empty and the source has nothing.
        if (direction.buffered > 0) {
            const ssize_t moved = ::splice(direction.pipe[0], nullptr, to.native_handle(), nullptr, direction.buffered,
                                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (moved > 0) {
                direction.buffered -= static_cast<std::size_t>(moved);
                // Set when the previous delivery was the other direction's. After a request went
                // up, the first answer bytes coming down set it; later calls carrying more of the
                // same answer do not. A relay's very first delivery counts too, as lastDelivered_
                // starts null.
                turnedAround = turnedAround || lastDelivered_ != &direction;
                lastDelivered_ = &direction;
                continue;
            }
            if (moved < 0 && errno == EINTR) {
                continue;
            }
            if (moved < 0 && errno == EAGAIN) {
                to.async_wait(asio::socket_base::wait_write, [self = shared_from_this(), &direction, &from, &to](const std::error_code& error) {
                    if (!error) {
                        self->pump(direction, from, to);
                    }
                });
                return;
            }
            // A result of 0 leaves errno unset, so EPIPE stands in for it.
            const std::error_code failure(moved < 0 ? errno : EPIPE, std::system_category());
            relayLog(RelayLogLevel::error, "TCPChannelWriter", "writeToChannel(data:channel:)",
                     logText({"(", tcpRelayId(id_), ") Error while relaying TCP data: ", failure.message()}));
            abort(flowErrorForSocketError(failure), true);
            return;
        }
        // Reached only with an empty pipe, so the half-close cannot overtake bytes the source sent
        // before its end.
        if (direction.sourceEnded) {
            if (!direction.ended) {
                direction.ended = true;
                std::error_code ignored;
                to.shutdown(asio::socket_base::shutdown_send, ignored);
                // Whichever direction ends second closes the whole relay.
                if (upload_.ended && download_.ended) {
                    finishOrderly();
                }
            }
            return;
        }
        const ssize_t moved = ::splice(from.native_handle(), nullptr, direction.pipe[1], nullptr, static_cast<std::size_t>(tcpRelayPipeSize),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved > 0) {
            direction.buffered += static_cast<std::size_t>(moved);
            continue;
        }
        // Zero from a socket is its end of data. The next turn finds the pipe empty and passes the
        // end on.
        if (moved == 0) {
            direction.sourceEnded = true;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            if (turnedAround) {
                // A request or answer went through whole: the other side's reply usually follows
                // within microseconds, sooner than a halted vCPU wakes. One-way bulk never asks.
                EventLoopGroup::pollBeforeBlocking();
            }
            // If the relay closes the sockets meanwhile, the wait completes with an error and this
            // chain simply stops.
            from.async_wait(asio::socket_base::wait_read, [self = shared_from_this(), &direction, &from, &to](const std::error_code& error) {
                if (!error) {
                    self->pump(direction, from, to);
                }
            });
            return;
        }
        const std::error_code failure(errno, std::system_category());
        relayLog(RelayLogLevel::error, "InboundHandler", "errorCaught(context:error:)",
                 logText({"id: ", tcpRelayId(id_), " Error in InboundHandler: ", failure.message()}));
        abort(flowErrorForSocketError(failure), true);
        return;
    }
    // Busy both ways: the rest of the loop runs before this direction goes on.
    onLoop([self = shared_from_this(), &direction, &from, &to] { self->pump(direction, from, to); });
}

// Each closed end becomes -1, so the repeated calls from closeSocket() and the destructor do not
// close a number that may since belong to something else.
void TCPRelay::closePipes()
{
    for (auto* direction : {&upload_, &download_}) {
        for (int& end : direction->pipe) {
            if (end >= 0) {
                ::close(end);
                end = -1;
            }
        }
    }
}

// Issued again only after the previous chunk was written to the socket. A slow server therefore
// slows the application, and at most one upload chunk is held.
void TCPRelay::readFlow()
{
    ++flowReadCount_;
    flow_->readDataWithCompletionHandler([self = shared_from_this()](std::optional<NE::Data> data, std::optional<Platform::Error> error) {
        self->onLoop([self, data = std::move(data), error = std::move(error)]() mutable {
            self->onFlowRead(std::move(data), std::move(error));
        });
    });
}

// Leaves bypassRequest as the caller set it when there is no interceptor or it gives no answer.
void TCPRelay::recordQuery(const NE::Data& chunk, bool& bypassRequest)
{
    const auto& interceptor = session_->config().outboundDataInterceptor;
    if (!interceptor) {
        return;
    }
    if (const auto answer = interceptor(chunk, remote_)) {
        // A TCP connection always goes to its own destination; only the binding can change.
        bypassRequest = answer->needsBypassing;
    }
}

// Handles one result of readFlow(): an error ends both directions, missing or empty data ends the
// upload, and a chunk is either kept for the connect or written on.
void TCPRelay::onFlowRead(std::optional<NE::Data> data, std::optional<Platform::Error> error)
{
    if (phase_ == Phase::finished) {
        return;
    }
    if (error) {
        relayLog(RelayLogLevel::error, "TCPChannelWriter", "handleReadError(error:)",
                 logText({"(", tcpRelayId(id_), ") Error occurred during TCP flow.readData(): ", error->localizedDescription()}));
        // Also a read that was already pending: waiting on would leave the relay with no step in
        // flight and nothing to end it.
        abort(error, true);
        return;
    }
    if (!data || data->empty()) {
        relayLog(RelayLogLevel::debug, "TCPChannelWriter", "handleReadError(error:)", logText({"(", tcpRelayId(id_), ") End of data"}));
        if (phase_ == Phase::starting) {
            // A DNS flow that ended before its query: nothing to relay.
            finishOrderly();
            return;
        }
        endUpload();
        return;
    }
    auto chunk = std::make_shared<NE::Data>(std::move(*data));
    if (phase_ == Phase::starting) {
        bool bypassRequest = false;
        recordQuery(*chunk, bypassRequest);
        // Held until onConnected() writes it. No further flow read is issued before then, so no
        // later chunk can overtake the query.
        firstChunk_ = std::move(chunk);
        connect(bypassRequest);
        return;
    }
    if (isDns_) {
        // Later queries on the same connection are remembered so their answers can be matched.
        bool ignored = false;
        recordQuery(*chunk, ignored);
    }
    writeSocket(std::move(chunk));
}

// async_write completes once the whole chunk is sent or an error occurs. The captured chunk keeps
// the bytes in place until then.
void TCPRelay::writeSocket(std::shared_ptr<NE::Data> chunk)
{
    asio::async_write(socket_, asio::buffer(*chunk),
                      [self = shared_from_this(), chunk](const std::error_code& error, std::size_t) {
                          if (self->phase_ == Phase::finished) {
                              return;
                          }
                          if (error) {
                              relayLog(RelayLogLevel::error, "TCPChannelWriter", "writeToChannel(data:channel:)",
                                       logText({"(", tcpRelayId(self->id_), ") Error while sending TCP data through the socket: ",
                                                error.message()}));
                              self->abort(flowErrorForSocketError(error), true);
                              return;
                          }
                          self->readFlow();
                      });
}

// Only one read may be pending, since all of them fill buffer_. The next starts from
// onSocketRead(), or from onFlowWritten() when downloadPaused_ says that none was issued.
void TCPRelay::readSocket()
{
    socketReadPending_ = true;
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& error, std::size_t size) {
        self->onSocketRead(error, size);
    });
}

void TCPRelay::onSocketRead(const std::error_code& error, std::size_t size)
{
    socketReadPending_ = false;
    if (phase_ == Phase::finished) {
        return;
    }
    if (size > 0) {
        // Copied out because the next read overwrites buffer_ while the flow may still hold this
        // chunk.
        NE::Data chunk(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
        if (const auto& interceptor = session_->config().inboundDataInterceptor) {
            // Before the application sees the answer, so its next connection finds what it taught.
            interceptor(chunk, remote_);
        }
        flowBytesInFlight_ += size;
        flow_->writeData(std::move(chunk), [self = shared_from_this(), size](std::optional<Platform::Error> result) {
            self->onLoop([self, size, result = std::move(result)] { self->onFlowWritten(size, result); });
        });
    }
    if (error == asio::error::eof) {
        serverEnded_ = true;
        // With writes still unacknowledged the end is left to onFlowWritten(), so the application
        // gets the last bytes before its end of data.
        if (flowBytesInFlight_ == 0) {
            endDownload();
        }
        return;
    }
    if (error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        relayLog(RelayLogLevel::error, "InboundHandler", "errorCaught(context:error:)",
                 logText({"id: ", tcpRelayId(id_), " Error in InboundHandler: ", error.message()}));
        abort(flowErrorForSocketError(error), false);
        return;
    }
    // With a mark of 131072, for example, two unacknowledged chunks of 65536 reach it and reading
    // pauses. One acknowledgement brings the count to 65536 and onFlowWritten() resumes.
    if (flowBytesInFlight_ < session_->config().socketPolicy.downloadHighWaterMark) {
        readSocket();
    } else {
        downloadPaused_ = true;
    }
}

void TCPRelay::onFlowWritten(std::size_t size, const std::optional<Platform::Error>& error)
{
    flowBytesInFlight_ -= size;
    if (phase_ == Phase::finished) {
        return;
    }
    if (error) {
        relayLog(RelayLogLevel::error, "TCPInboundHandler", "handleWriteError(context:error:)",
                 logText({"(", tcpRelayId(id_), ") Error occurred when writing TCP data to the flow: ", error->localizedDescription()}));
        abort(error, true);
        return;
    }
    if (downloadPaused_ && flowBytesInFlight_ < session_->config().socketPolicy.downloadHighWaterMark) {
        downloadPaused_ = false;
        readSocket();
    }
    // downloadEnded_ keeps the flow's write side from being closed a second time.
    if (serverEnded_ && flowBytesInFlight_ == 0 && !downloadEnded_) {
        endDownload();
    }
}

// Half-closes towards the server, so its remaining answer can still arrive. The relay finishes
// here only if the download ended earlier.
void TCPRelay::endUpload()
{
    uploadEnded_ = true;
    std::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_send, ignored);
    if (downloadEnded_) {
        finishOrderly();
    }
}

void TCPRelay::endDownload()
{
    downloadEnded_ = true;
    // The application reads its end of data; its own sending may go on.
    flow_->closeWriteWithError(std::nullopt);
    if (uploadEnded_) {
        finishOrderly();
    }
}

void TCPRelay::finishOrderly()
{
    // Set before anything is closed, so completions caused by the closing find the relay finished.
    phase_ = Phase::finished;
    cancelConnectTimer();
    flow_->closeReadWithError(std::nullopt);
    // True for spliced flows, whose ends are tracked in SpliceDirection, and for a query flow that
    // ended early. After endDownload() the write side is already closed.
    if (!downloadEnded_) {
        flow_->closeWriteWithError(std::nullopt);
    }
    closeSocket(false);
}

// Ends both directions at once without waiting for bytes in flight. The flow gets the given error
// on both sides.
std::optional<std::string> TCPRelay::abort(const std::optional<Platform::Error>& flowError, bool resetSocket)
{
    phase_ = Phase::finished;
    cancelConnectTimer();
    flow_->closeReadWithError(flowError);
    flow_->closeWriteWithError(flowError);
    return closeSocket(resetSocket);
}

// Releases the sockets and pipes in whatever state they are. A repeated call finds nothing open
// and returns no error; only a failed close of the server socket is reported.
std::optional<std::string> TCPRelay::closeSocket(bool reset)
{
    if (channel_) {
        channel_->markClosed();
    }
    if (application_.is_open()) {
        std::error_code ignored;
        // The application's connection gets the same zero linger as the server's, so it sees a
        // reset instead of a normal end that would make cut-off data look complete.
        if (reset) {
            application_.set_option(asio::socket_base::linger(true, 0), ignored);
        }
        application_.close(ignored);
    }
    closePipes();
    if (!socket_.is_open()) {
        return std::nullopt;
    }
    std::error_code ignored;
    if (reset) {
        // Linger 0: the server sees a reset, as the application's side ended.
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    std::error_code error;
    socket_.close(error);
    if (error) {
        return error.message();
    }
    return std::nullopt;
}

} // namespace TransparentProxy
