/*
 * Carries intercepted TCP and UDP flows between an application and whoever reads them: the
 * provider, or a direct relay when the flow was declined. A flow belongs to one TproxyLoop thread
 * and keeps its state there without locks; the provider's calls post to that loop, and if it has
 * stopped, their completions run on the global queue with an error. A flow must be opened before
 * it is read or written. UDP datagrams from the source and from the answering sockets meet in one
 * queue that a waiting read empties, and answers leave through one socket per address the
 * application talks to. The answering sockets draw on a descriptor budget shared under a mutex.
 */
#include "Platform/NetworkExtension/TransparentProxyFlows.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <utility>
#include <cstring>

namespace Platform::NetworkExtension::TproxyDetail {

namespace {

// One TCP read takes at most this much, and each direction of a direct TCP relay holds one buffer
// of this size.
constexpr std::size_t kTproxyReadChunk = 64 * 1024;
// Above the largest UDP payload (65507 bytes over IPv4), so a receive into a buffer of this size
// never cuts a datagram short. It is also the distance between slots in the receive area.
constexpr std::size_t kTproxyDatagramLimit = 65536;
// Datagrams handed over in one read.
constexpr std::size_t kTproxyDatagramBatch = 64;
// Datagrams taken from an answering socket in one system call, and calls per wake-up (so the
// loop's other flows get their turn).
constexpr std::size_t kTproxyReceiveBatch = 32;
// With 32 datagrams a call, one wake-up takes at most 4 * 32 = 128 from a socket before the loop
// turns to other work.
constexpr int kTproxyReceiveRounds = 4;
// An answering socket takes all of an application's datagrams to one destination: room for
// bursts while its loop waits for a core.
constexpr int kTproxyReplyReceiveBuffer = 4 * 1024 * 1024;

// Where a flow loop's thread receives a batch of datagrams: made on first use, so only the
// threads that receive hold one; pages are taken only as datagrams land in them.
std::uint8_t* tproxyReceiveArea()
{
    // One area of 32 * 65536 bytes (2 MiB) serves every flow on the thread, so its contents hold
    // only until the next drain: datagrams must be copied out before anything else receives.
    thread_local std::unique_ptr<std::uint8_t[]> area;
    if (!area) {
        // Plain new leaves the bytes uninitialised. A zeroing allocation would write to all the
        // pages and make the whole area resident at once.
        area.reset(new std::uint8_t[kTproxyReceiveBatch * kTproxyDatagramLimit]);
    }
    return area.get();
}

// Used when a loop refuses work: the caller still gets its completion, and gets it later on
// another thread rather than from inside its own call.
void tproxyRunOnGlobalQueue(std::function<void()> fn)
{
    DispatchQueue::global().async([fn = std::move(fn)] { fn(); });
}

// Abortive close: the peer sees a reset, not an orderly end.
void resetTproxySocket(asio::ip::tcp::socket& socket)
{
    if (!socket.is_open()) {
        return;
    }
    std::error_code ignored;
    // Lingering for zero seconds makes close throw away unsent data and send a reset. It has to be
    // set before the close.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

} // namespace

// ---- loop

std::shared_ptr<TproxyLoop> TproxyLoop::make(const std::filesystem::path& networkNamespace, std::string& error)
{
    std::shared_ptr<TproxyLoop> loop(new TproxyLoop());
    // Without this work guard, run would return as soon as the loop had nothing to do, and the
    // thread would end before its first flow.
    loop->work_.emplace(loop->context_.get_executor());
    // The reactor's descriptors are made now rather than by the first flow the loop is given, so
    // the source's descriptors stay the same whichever loops its flows land on.
    { asio::steady_timer warm(loop->context_); }
    // The new thread reports through this promise whether it reached its namespace. make waits for
    // the answer, so a caller gets either a loop that is ready or an error text.
    std::promise<std::string> entered;
    auto enteredResult = entered.get_future();
    // The thread holds the loop while it runs, so the loop never goes from under it.
    loop->thread_ = std::thread([loop, networkNamespace, &entered]() mutable {
        // Pipes to nft and ip must not kill the process when they close early.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        if (!networkNamespace.empty()) {
            const int fd = open(networkNamespace.c_str(), O_RDONLY | O_CLOEXEC);
            // setns moves only the calling thread, which is why it happens here and not in make.
            // Sockets this thread opens afterwards belong to the namespace entered.
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                // The reason is read before close, which could overwrite errno.
                const std::string reason = std::strerror(errno);
                if (fd >= 0) {
                    close(fd);
                }
                entered.set_value("cannot enter network namespace " + networkNamespace.string() + ": " + reason);
                loop.reset();
                return;
            }
            close(fd);
        }
        entered.set_value({});
        // An exception from a handler leaves run, but the handlers still queued stay in the
        // context, and run may be called again without a restart. A normal return means that the
        // work guard is gone and nothing is outstanding, so the thread ends.
        while (true) {
            try {
                loop->context_.run();
                break;
            } catch (...) {
                // A completion that throws must not take the loop down with it.
            }
        }
        // This may drop the last reference, in which case the loop's destructor runs on this very
        // thread.
        loop.reset();
    });
    error = enteredResult.get();
    if (!error.empty()) {
        // The thread has given up its reference and is returning, so the join is short. Afterwards
        // the destructor finds nothing to join.
        loop->thread_.join();
        loop->stopped_ = true;
        return nullptr;
    }
    return loop;
}

TproxyLoop::~TproxyLoop()
{
    // A thread cannot join itself: when the loop's own thread released the last reference, it is
    // detached and ends by itself right after.
    if (thread_.joinable()) {
        if (inLoopThread()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

// Returns false once the loop is shut down; fn is then never run, and the caller must answer any
// completion some other way. The lock covers both the check and the post, so accepted work is
// queued before shutdown can drop the work guard, and it still runs.
bool TproxyLoop::post(std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return false;
    }
    asio::post(context_, std::move(fn));
    return true;
}

// Refuses new work, lets accepted work finish and waits for the thread. The context is not stopped
// by force, so a socket wait or timer still pending keeps run, and with it this join, going: flows
// have to be ended first. Called from the loop's own thread it does not wait.
void TproxyLoop::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    work_.reset();
    if (thread_.joinable() && !inLoopThread()) {
        thread_.join();
    }
}

// ---- helpers

NWHostEndpoint hostEndpointOf(const asio::ip::address& address, std::uint16_t port)
{
    return NWHostEndpoint{address.to_string(), std::to_string(port)};
}

// Takes numeric addresses only and never looks up a name. The port must be one to five characters,
// all of them digits, and at most 65535: "443" passes, while "", "80x" and "65536" give nullopt.
std::optional<asio::ip::udp::endpoint> udpEndpointOf(const NWHostEndpoint& endpoint)
{
    std::error_code error;
    const auto address = asio::ip::make_address(endpoint.hostname, error);
    if (error || endpoint.port.empty() || endpoint.port.size() > 5) {
        return std::nullopt;
    }
    unsigned port = 0;
    const auto* end = endpoint.port.data() + endpoint.port.size();
    const auto parsed = std::from_chars(endpoint.port.data(), end, port);
    if (parsed.ec != std::errc() || parsed.ptr != end || port > 65535) {
        return std::nullopt;
    }
    return asio::ip::udp::endpoint(address, static_cast<std::uint16_t>(port));
}

// Setting the mark needs a network privilege, and false means the socket carries none. Callers
// then give the socket up, since unmarked traffic would be intercepted again.
bool markTproxySocket(int fd, std::uint32_t mark)
{
    const int value = static_cast<int>(mark);
    return setsockopt(fd, SOL_SOCKET, SO_MARK, &value, sizeof value) == 0;
}

// Has to come before bind: without the option the kernel refuses to bind an address that this host
// does not have.
bool makeSocketTransparent(int fd, bool ipv6)
{
    const int one = 1;
    if (ipv6) {
        return setsockopt(fd, SOL_IPV6, IPV6_TRANSPARENT, &one, sizeof one) == 0;
    }
    return setsockopt(fd, SOL_IP, IP_TRANSPARENT, &one, sizeof one) == 0;
}

// Folds system errors into the codes a provider sees; whatever is not listed becomes internal. The
// end of a TCP stream is not handled here, because the read path turns it into empty data first.
Error flowErrorForSocketError(const std::error_code& error)
{
    using Code = NEAppProxyFlowErrorCode;
    if (error == asio::error::connection_reset || error == asio::error::broken_pipe) {
        return makeFlowError(Code::peerReset);
    }
    if (error == asio::error::timed_out) {
        return makeFlowError(Code::timedOut);
    }
    if (error == asio::error::operation_aborted) {
        return makeFlowError(Code::aborted);
    }
    if (error == asio::error::connection_refused) {
        return makeFlowError(Code::refused);
    }
    if (error == asio::error::host_unreachable || error == asio::error::network_unreachable) {
        return makeFlowError(Code::hostUnreachable);
    }
    if (error == asio::error::not_connected || error == asio::error::bad_descriptor || error == asio::error::shut_down) {
        return makeFlowError(Code::notConnected);
    }
    if (error == asio::error::message_size) {
        return makeFlowError(Code::datagramTooLarge);
    }
    return makeFlowError(Code::internal);
}

// ---- TCP flow

TproxyTCPFlow::TproxyTCPFlow(const std::shared_ptr<TproxyLoop>& loop, asio::ip::tcp::socket socket, NWHostEndpoint remoteEndpoint)
    : loop_(loop), socket_(std::move(socket)), remoteEndpoint_(std::move(remoteEndpoint))
{
}

// Makes a flow whose connection has not been accepted yet, so it can be offered beforehand.
// socket_ stays closed and an open waits in pendingOpen_ until attachSocket brings the connection
// or abandon gives it up.
TproxyTCPFlow::TproxyTCPFlow(const std::shared_ptr<TproxyLoop>& loop, NWHostEndpoint remoteEndpoint)
    : loop_(loop), socket_(loop->context()), remoteEndpoint_(std::move(remoteEndpoint)), awaitingSocket_(true)
{
}

// Must run on the loop, as it changes the flow without posting. After abandon, or a second time,
// it does nothing, and the socket passed in is closed when the argument is destroyed.
void TproxyTCPFlow::attachSocket(asio::ip::tcp::socket socket)
{
    if (!awaitingSocket_) {
        return;
    }
    awaitingSocket_ = false;
    socket_ = std::move(socket);
    // The waiting open is taken out of the flow before it is called, so it cannot be answered
    // twice.
    if (auto completion = std::exchange(pendingOpen_, std::nullopt)) {
        opened_ = true;
        (*completion)(std::nullopt);
    }
}

// Ends the wait for a connection that will not come: a waiting open fails with notConnected, and
// so does a later one, because socket_ was never opened. For a flow that has its socket this does
// nothing. Must run on the loop.
void TproxyTCPFlow::abandon()
{
    if (!awaitingSocket_) {
        return;
    }
    awaitingSocket_ = false;
    readClosed_ = writeClosed_ = true;
    if (auto completion = std::exchange(pendingOpen_, std::nullopt)) {
        (*completion)(makeFlowError(NEAppProxyFlowErrorCode::notConnected));
    }
}

// Exactly one of the two functions runs: fn on the loop, or stopped on the global queue when the
// loop takes no more work. That is how a completion gets its answer during shutdown too.
void TproxyTCPFlow::onLoop(std::function<void()> fn, std::function<void()> stopped)
{
    if (!loop_->post(std::move(fn))) {
        tproxyRunOnGlobalQueue(std::move(stopped));
    }
}

// Gives the connection away while nobody has opened the flow; once opened or already taken the
// answer is nullopt. It does not post, so it must be called on the loop. taken_ then keeps
// endFromSource from resetting a connection that now belongs to someone else.
std::optional<asio::ip::tcp::socket> TproxyTCPFlow::takeSocket()
{
    if (opened_ || taken_) {
        return std::nullopt;
    }
    taken_ = true;
    return std::move(socket_);
}

void TproxyTCPFlow::openWithLocalEndpoint(std::optional<NWHostEndpoint>, FlowCompletion completion)
{
    auto self = shared_from_this();
    onLoop(
        [self, completion] {
            // The first open waits here for attachSocket or abandon. A second one made meanwhile
            // falls through to the check below and fails with notConnected, since there is no open
            // socket yet.
            if (self->awaitingSocket_ && !self->opened_ && !self->pendingOpen_) {
                self->pendingOpen_ = completion;
                return;
            }
            if (self->opened_ || self->taken_ || !self->socket_.is_open()) {
                completion(makeFlowError(self->opened_ ? NEAppProxyFlowErrorCode::invalidArgument
                                                       : NEAppProxyFlowErrorCode::notConnected));
                return;
            }
            self->opened_ = true;
            completion(std::nullopt);
        },
        [completion] { completion(makeFlowError(NEAppProxyFlowErrorCode::notConnected)); });
}

// One read may be pending at a time; another gets readAlreadyPending. The end of the application's
// stream arrives as empty data without an error. It does not set readClosed_, so the socket stays
// open until closeReadWithError is called as well.
void TproxyTCPFlow::readDataWithCompletionHandler(ReadCompletion completion)
{
    auto self = shared_from_this();
    onLoop(
        [self, completion] {
            if (!self->opened_ || self->readClosed_ || !self->socket_.is_open()) {
                completion(std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::notConnected));
                return;
            }
            if (self->reading_) {
                completion(std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::readAlreadyPending));
                return;
            }
            self->reading_ = true;
            // The callback holds the buffer too, since it must stay in place until the read is
            // done.
            auto buffer = std::make_shared<Data>(kTproxyReadChunk);
            self->socket_.async_read_some(asio::buffer(*buffer), [self, buffer, completion](std::error_code error, std::size_t count) {
                self->reading_ = false;
                if (error == asio::error::eof) {
                    completion(Data{}, std::nullopt);
                } else if (error) {
                    completion(std::nullopt, flowErrorForSocketError(error));
                } else {
                    buffer->resize(count);
                    completion(std::move(*buffer), std::nullopt);
                }
                // A close may have been waiting for this read: finishIfDone does not close the
                // socket while reading_ is set.
                self->finishIfDone();
            });
        },
        [completion] { completion(std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::notConnected)); });
}

// Writes go out in the order they reach the loop, one at a time, since two async_write calls at
// once could mix their bytes. The completion comes when the kernel has taken all of that data, so
// waiting for it before the next write keeps the queue short. The queue itself has no limit.
void TproxyTCPFlow::writeData(Data data, FlowCompletion completion)
{
    auto self = shared_from_this();
    auto shared = std::make_shared<Data>(std::move(data));
    onLoop(
        [self, shared, completion] {
            if (!self->opened_ || self->writeClosed_ || !self->socket_.is_open()) {
                completion(makeFlowError(NEAppProxyFlowErrorCode::notConnected));
                return;
            }
            self->writes_.push_back(PendingWrite{std::move(*shared), completion});
            if (!self->writing_) {
                self->writeNext();
            }
        },
        [completion] { completion(makeFlowError(NEAppProxyFlowErrorCode::notConnected)); });
}

// Hands the bare descriptor to the completion, which must close it from then on, or -1 when that
// is not possible. The flow must be open, with no read or write pending and neither side closed.
// Afterwards both sides count as closed, so later reads and writes fail with notConnected.
void TproxyTCPFlow::takeApplicationSocket(SocketCompletion completion)
{
    auto self = shared_from_this();
    onLoop(
        [self, completion] {
            const bool untouched = self->opened_ && !self->taken_ && !self->reading_ && !self->writing_ && self->writes_.empty()
                                   && !self->readClosed_ && !self->writeClosed_ && self->socket_.is_open();
            if (!untouched) {
                completion(-1);
                return;
            }
            std::error_code error;
            const int descriptor = self->socket_.release(error);
            if (error) {
                completion(-1);
                return;
            }
            self->taken_ = true;
            self->readClosed_ = self->writeClosed_ = true;
            completion(descriptor);
        },
        [completion] { completion(-1); });
}

// Sends the front of the queue and calls itself until the queue is empty. Call it only when no
// write is under way. The data stays in the deque while it is sent: push_back on a deque does not
// move existing elements, so new writes may be queued meanwhile.
void TproxyTCPFlow::writeNext()
{
    if (writes_.empty()) {
        writing_ = false;
        finishIfDone();
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(writes_.front().data), [self](std::error_code error, std::size_t) {
        // reset has already emptied the queue and answered this write with aborted, so no
        // completion is left to call.
        if (self->writes_.empty()) {
            self->writing_ = false;
            return;
        }
        auto done = std::move(self->writes_.front());
        self->writes_.pop_front();
        if (error) {
            const Error failure = flowErrorForSocketError(error);
            done.completion(failure);
            // After a failed write the stream has a gap, so the writes queued behind it fail with
            // the same error instead of being tried.
            self->failWrites(failure);
            self->writing_ = false;
            return;
        }
        done.completion(std::nullopt);
        self->writeNext();
    });
}

void TproxyTCPFlow::failWrites(const Error& error)
{
    // The list is moved out before the completions run, so none of them sees a half-failed queue.
    auto failed = std::move(writes_);
    writes_.clear();
    for (auto& write : failed) {
        write.completion(error);
    }
}

// The error is not passed on, because TCP has no way to tell the sender why its data is no longer
// read. The socket closes once the write side is closed too and no read is pending.
void TproxyTCPFlow::closeReadWithError(std::optional<Error>)
{
    auto self = shared_from_this();
    onLoop(
        [self] {
            if (self->readClosed_) {
                return;
            }
            self->readClosed_ = true;
            std::error_code ignored;
            if (self->socket_.is_open()) {
                // A pending read sees its end; the application's further data is discarded.
                self->socket_.shutdown(asio::socket_base::shutdown_receive, ignored);
            }
            self->finishIfDone();
        },
        [] {});
}

// Without an error, writes already queued still go out before the application sees the end. With
// an error the connection is reset at once, in both directions, and queued writes fail with
// aborted. The first call decides: a later one finds writeClosed_ set and changes nothing.
void TproxyTCPFlow::closeWriteWithError(std::optional<Error> error)
{
    auto self = shared_from_this();
    const bool failed = error.has_value();
    onLoop(
        [self, failed] {
            if (self->writeClosed_) {
                return;
            }
            self->writeClosed_ = true;
            if (failed) {
                self->reset();
                return;
            }
            self->finishIfDone();
        },
        [] {});
}

// Called after each step that could complete a close. With two writes queued at
// closeWriteWithError it returns early; writeNext calls it again once the queue is empty, and then
// the end is sent. sentEnd_ keeps that to one time. The socket itself closes when both sides are
// closed and no read is pending.
void TproxyTCPFlow::finishIfDone()
{
    if (!socket_.is_open() || writing_ || !writes_.empty()) {
        return;
    }
    std::error_code ignored;
    if (writeClosed_ && !sentEnd_) {
        sentEnd_ = true;
        socket_.shutdown(asio::socket_base::shutdown_send, ignored);
    }
    if (writeClosed_ && readClosed_ && !reading_) {
        socket_.close(ignored);
    }
}

void TproxyTCPFlow::reset()
{
    readClosed_ = true;
    writeClosed_ = true;
    // Closed before the writes are failed: failWrites frees their data, which a write still under
    // way would otherwise go on reading.
    resetTproxySocket(socket_);
    failWrites(makeFlowError(NEAppProxyFlowErrorCode::aborted));
}

// Must run on the loop. abandon comes first so that an open still waiting for its connection is
// answered; after that, a socket the flow still owns is reset.
void TproxyTCPFlow::endFromSource()
{
    abandon();
    if (!taken_) {
        reset();
    }
}

// ---- UDP flow

TproxyUDPFlow::TproxyUDPFlow(const std::shared_ptr<TproxyLoop>& loop, asio::ip::udp::endpoint application, std::uint32_t mark,
                             std::size_t queueLimit, std::chrono::milliseconds idleTimeout, std::function<void()> onFinished,
                             Orphaned onOrphaned)
    : loop_(loop),
      application_(application),
      idle_(loop->context()),
      idleTimeout_(idleTimeout),
      localEndpoint_(hostEndpointOf(application.address(), application.port())),
      mark_(mark),
      queueLimit_(queueLimit),
      onFinished_(std::move(onFinished)),
      onOrphaned_(std::move(onOrphaned))
{
}

void TproxyUDPFlow::onLoop(std::function<void()> fn, std::function<void()> stopped)
{
    if (!loop_->post(std::move(fn))) {
        tproxyRunOnGlobalQueue(std::move(stopped));
    }
}

// Kept apart from the constructor because the timer's callback needs a weak reference to the flow,
// and that exists only once a shared_ptr owns it.
void TproxyUDPFlow::startIdleTimer()
{
    auto self = shared_from_this();
    loop_->post([self] { self->armIdle(); });
}

// May be called from any thread. If the loop has stopped the datagrams are dropped, as UDP allows.
void TproxyUDPFlow::deliverFromSource(Datagrams datagrams)
{
    auto self = shared_from_this();
    loop_->post([self, datagrams = std::move(datagrams)]() mutable {
        for (auto& [datagram, destination] : datagrams) {
            // Asked here on the loop, because the flow can end between the post and this moment.
            // Its datagrams then go to onOrphaned_ with their destination instead of being lost.
            if (self->finished()) {
                if (self->onOrphaned_) {
                    self->onOrphaned_(std::move(datagram), destination);
                }
                continue;
            }
            self->deliver(std::move(datagram), destination);
        }
    });
}

// Makes answering sockets ahead of the first answer, so the application's datagrams to these
// destinations reach the flow through them. done runs exactly once: on the loop after the sockets
// are made, or on the calling thread if the loop has stopped. A socket that cannot be made does
// not hold it back.
void TproxyUDPFlow::prepareDestinations(std::vector<asio::ip::udp::endpoint> destinations, std::function<void()> done)
{
    auto self = shared_from_this();
    const bool posted = loop_->post([self, destinations = std::move(destinations), done] {
        if (!self->finished()) {
            for (const auto& destination : destinations) {
                // Without it the datagrams come through the listener, as before the flow's first answer.
                std::error_code ignored;
                self->replySocket(destination, ignored);
            }
        }
        done();
    });
    if (!posted) {
        done();
    }
}

// The way to end the flow from another thread; code already on the loop can call endFromSource.
void TproxyUDPFlow::end()
{
    auto self = shared_from_this();
    loop_->post([self] { self->endFromSource(); });
}

// The timer is not moved for every datagram; only lastActivity_ is. When it fires, the deadline is
// worked out anew: with a timeout of 60 s, armed at 0 and with a datagram at 50, it fires at 60
// and is armed again for 110. The callback holds the flow weakly, so the timer alone does not keep
// it alive.
void TproxyUDPFlow::armIdle()
{
    if (finished()) {
        return;
    }
    idle_.expires_at(lastActivity_ + idleTimeout_);
    std::weak_ptr<TproxyUDPFlow> weak = weak_from_this();
    idle_.async_wait([weak](std::error_code error) {
        auto self = weak.lock();
        if (error || !self || self->finished()) {
            return;
        }
        if (std::chrono::steady_clock::now() >= self->lastActivity_ + self->idleTimeout_) {
            // Nobody sends either way: the application is done with the socket, or gone.
            self->endFromSource();
            return;
        }
        self->armIdle();
    });
}

// Must run on the loop. A datagram that finds the queue full is dropped and does not count as
// activity, so a flow whose provider stopped reading can still time out.
void TproxyUDPFlow::deliver(Data datagram, const asio::ip::udp::endpoint& destination)
{
    if (readClosed_ || ended_ || queue_.size() >= queueLimit_) {
        return;
    }
    lastActivity_ = std::chrono::steady_clock::now();
    queue_.emplace_back(std::move(datagram), hostEndpointOf(destination.address(), destination.port()));
    deliverQueued();
}

// Answers the waiting read if there is something to give or the flow has ended; otherwise both
// wait. At most 64 datagrams go into one answer: of 100 queued, the first read gets 64 and the
// next 36. Entry i of one list belongs to entry i of the other.
void TproxyUDPFlow::deliverQueued()
{
    if (!pendingRead_ || (queue_.empty() && !ended_)) {
        return;
    }
    // Taken out before it is called: a read answered here is used up, and the next one needs the
    // slot free.
    auto completion = std::move(*pendingRead_);
    pendingRead_.reset();
    std::vector<Data> datagrams;
    std::vector<NWEndpoint> endpoints;
    while (!queue_.empty() && datagrams.size() < kTproxyDatagramBatch) {
        datagrams.push_back(std::move(queue_.front().first));
        endpoints.push_back(std::move(queue_.front().second));
        queue_.pop_front();
    }
    // Empty lists are the flow's end.
    completion(std::move(datagrams), std::move(endpoints), std::nullopt);
    // Sockets left unread while the queue was full: the kernel held their datagrams meanwhile.
    if (!pausedReplies_.empty() && queue_.size() < queueLimit_ && !finished()) {
        // Sockets are held weakly here, since roomForReply may have closed one while it was
        // paused. Such an entry is skipped.
        auto paused = std::move(pausedReplies_);
        pausedReplies_.clear();
        for (auto& [weakReply, from] : paused) {
            if (auto reply = weakReply.lock(); reply && reply->socket.is_open()) {
                receiveOnReply(reply, from);
            }
        }
    }
}

void TproxyUDPFlow::openWithLocalEndpoint(std::optional<NWHostEndpoint>, FlowCompletion completion)
{
    auto self = shared_from_this();
    onLoop(
        [self, completion] {
            if (self->opened_ || self->finished()) {
                completion(makeFlowError(self->opened_ ? NEAppProxyFlowErrorCode::invalidArgument
                                                       : NEAppProxyFlowErrorCode::notConnected));
                return;
            }
            self->opened_ = true;
            completion(std::nullopt);
        },
        [completion] { completion(makeFlowError(NEAppProxyFlowErrorCode::notConnected)); });
}

void TproxyUDPFlow::readDatagramsWithCompletionHandler(ReadDatagramsCompletion completion)
{
    auto self = shared_from_this();
    onLoop(
        [self, completion] {
            if (!self->opened_ || self->readClosed_) {
                completion(std::nullopt, std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::notConnected));
                return;
            }
            if (self->pendingRead_) {
                completion(std::nullopt, std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::readAlreadyPending));
                return;
            }
            // A queued datagram is handed over at once, so a read that stays pending means the
            // queue is empty.
            self->pendingRead_ = completion;
            self->deliverQueued();
        },
        [completion] { completion(std::nullopt, std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::notConnected)); });
}

// endpoints[i] is the address datagram i appears to come from, and it picks the answering socket.
// One bad entry does not stop the rest: the others are still sent, and the completion gets the
// last failure met.
void TproxyUDPFlow::writeDatagrams(std::vector<Data> datagrams, std::vector<NWEndpoint> sentByEndpoints, FlowCompletion completion)
{
    auto self = shared_from_this();
    auto batch = std::make_shared<std::pair<std::vector<Data>, std::vector<NWEndpoint>>>(std::move(datagrams), std::move(sentByEndpoints));
    onLoop(
        [self, batch, completion] {
            if (!self->opened_ || self->writeClosed_) {
                completion(makeFlowError(NEAppProxyFlowErrorCode::notConnected));
                return;
            }
            auto& [datas, endpoints] = *batch;
            if (datas.size() != endpoints.size()) {
                completion(makeFlowError(NEAppProxyFlowErrorCode::invalidArgument));
                return;
            }
            std::optional<Error> failure;
            self->lastActivity_ = std::chrono::steady_clock::now();
            for (std::size_t index = 0; index < datas.size(); ++index) {
                const auto* host = endpoints[index].hostEndpoint();
                const auto from = host ? udpEndpointOf(*host) : std::nullopt;
                // The answering socket is connected to the application's address, so both must be
                // of the same family.
                if (!from || from->protocol() != self->application_.protocol()) {
                    failure = makeFlowError(NEAppProxyFlowErrorCode::invalidArgument);
                    continue;
                }
                // A size between the real UDP maximum and this limit gets as far as send, fails
                // there with message_size and is reported with the same code.
                if (datas[index].size() > kTproxyDatagramLimit) {
                    failure = makeFlowError(NEAppProxyFlowErrorCode::datagramTooLarge);
                    continue;
                }
                std::error_code error;
                auto reply = self->replySocket(*from, error);
                if (reply) {
                    // Non-blocking: a datagram the socket buffer cannot take is lost, as on the wire.
                    reply->socket.send(asio::buffer(datas[index]), 0, error);
                }
                // On a connected UDP socket, connection_refused is the ICMP answer to an earlier
                // datagram. Neither it nor a full buffer is reported as a failure of the flow.
                if (error && error != asio::error::would_block && error != asio::error::connection_refused) {
                    failure = flowErrorForSocketError(error);
                }
            }
            completion(failure);
        },
        [completion] { completion(makeFlowError(NEAppProxyFlowErrorCode::notConnected)); });
}

std::shared_ptr<TproxyUserBudget> TproxyUserBudget::forDescriptorLimit(std::size_t limit, std::size_t perUser)
{
    // Listeners, the queue, owner lookups and the log need descriptors too, most of all when
    // flows hold many: without them what the proxy cannot take would not reach the kernel.
    constexpr std::size_t kLeastReserved = 64;
    // With a limit of 1024 the reserve is 128, the pool 896 and one user's default share 112. With
    // 256 the reserve is the least one, 64, leaving 192 and a share of 24. A limit of 64 or less
    // leaves a pool of 0, and nothing can be taken.
    const std::size_t reserve = std::max(kLeastReserved, limit / 8);
    const std::size_t pool = limit > reserve ? limit - reserve : 0;
    return std::make_shared<TproxyUserBudget>(perUser != 0 ? perUser : pool / 8, pool);
}

// Takes all of count or nothing. A caller that gets true owes a matching give.
bool TproxyUserBudget::take(std::optional<uid_t> user, std::size_t count)
{
    std::lock_guard lock(mutex_);
    auto& held = held_[key(user)];
    // Written as a subtraction so that held + count cannot overflow, and with min so that the
    // difference cannot go below zero. With a share of 112 and 110 held, 2 more fit and 3 are
    // refused. The pool of all users is checked the same way.
    if (count > perUser_ - std::min(held, perUser_) || count > total_ - std::min(heldByAll_, total_)) {
        if (held == 0) {
            // The lookup above made an entry for a user who holds nothing; it is removed so that
            // refused users do not fill the map.
            held_.erase(key(user));
        }
        return false;
    }
    held += count;
    heldByAll_ += count;
    return true;
}

void TproxyUserBudget::give(std::optional<uid_t> user, std::size_t count)
{
    std::lock_guard lock(mutex_);
    const auto found = held_.find(key(user));
    if (found == held_.end()) {
        return;
    }
    // Giving back more than the user holds counts only up to what is held. The total falls by the
    // same amount, so it stays the sum of the users' shares.
    const auto given = std::min(found->second, count);
    found->second -= given;
    heldByAll_ -= given;
    if (found->second == 0) {
        held_.erase(found);
    }
}

std::size_t TproxyUserBudget::held(std::optional<uid_t> user) const
{
    std::lock_guard lock(mutex_);
    const auto found = held_.find(key(user));
    return found == held_.end() ? 0 : found->second;
}

std::size_t TproxyUserBudget::heldByAll() const
{
    std::lock_guard lock(mutex_);
    return heldByAll_;
}

// Without a budget there is no limit. When the budget refuses, this flow gives up its own least
// recently used answering socket; with none to give up the answer is false. Sockets of other flows
// are left alone, because they belong to their flows' loops.
bool TproxyUDPFlow::roomForReply()
{
    if (!replyBudget_ || replyBudget_->take(metaData_.sourceAppUserId)) {
        return true;
    }
    if (replies_.empty()) {
        return false;
    }
    auto oldest = replies_.begin();
    for (auto entry = replies_.begin(); entry != replies_.end(); ++entry) {
        if (entry->second->lastUsed < oldest->second->lastUsed) {
            oldest = entry;
        }
    }
    // Its destination's next datagrams come through the listener again, and a socket is made
    // for it then.
    closeReply(*oldest->second);
    replies_.erase(oldest);
    // This can still be refused: the budget is shared, and another flow may have taken the
    // descriptor just given back.
    return replyBudget_->take(metaData_.sourceAppUserId);
}

// Gives the share back even if the socket was already closed. The caller must also erase the entry
// from replies_, since finish gives back one share for every entry still there.
void TproxyUDPFlow::closeReply(ReplySocket& reply)
{
    if (reply.socket.is_open()) {
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(reply.socket.native_handle(), &unspecified, sizeof unspecified);
        std::error_code ignored;
        reply.socket.close(ignored);
    }
    if (replyBudget_) {
        replyBudget_->give(metaData_.sourceAppUserId);
    }
}

// Finds or makes the socket that speaks for one address the application talks to. A hit renews its
// place in the order roomForReply uses; replyUses_ is a counter, so that order does not depend on
// the clock. On failure the answer is null and error holds the reason. Must run on the loop.
std::shared_ptr<TproxyUDPFlow::ReplySocket> TproxyUDPFlow::replySocket(const asio::ip::udp::endpoint& from, std::error_code& error)
{
    if (const auto found = replies_.find(from); found != replies_.end()) {
        found->second->lastUsed = ++replyUses_;
        return found->second;
    }
    if (!roomForReply()) {
        error = std::make_error_code(std::errc::no_buffer_space);
        return nullptr;
    }
    // The budget's share is given back when the socket cannot be made.
    struct Share {
        TproxyUDPFlow& flow;
        bool kept = false;
        ~Share()
        {
            if (!kept && flow.replyBudget_) {
                flow.replyBudget_->give(flow.metaData_.sourceAppUserId);
            }
        }
    } share{*this};
    auto reply = std::make_shared<ReplySocket>(loop_->context());
    reply->lastUsed = ++replyUses_;
    const bool ipv6 = from.address().is_v6();
    reply->socket.open(from.protocol(), error);
    if (error) {
        return nullptr;
    }
    reply->socket.non_blocking(true, error);
    const int fd = reply->socket.native_handle();
    const int one = 1;
    // Bound to an address this host does not have: the application's answer must come from the
    // address it sent to. Other flows may answer from the same address.
    if (!makeSocketTransparent(fd, ipv6) || !markTproxySocket(fd, mark_)
        || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        // The checks above stop at the first call that fails, so errno is still that call's.
        error = std::error_code(errno, std::system_category());
        return nullptr;
    }
    reply->socket.bind(from, error);
    if (!error) {
        // Connected, so it only ever takes the application's datagrams to this address.
        reply->socket.connect(application_, error);
    }
    if (error) {
        return nullptr;
    }
    // Beyond the system's usual cap where allowed (CAP_NET_ADMIN); the usual size otherwise.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kTproxyReplyReceiveBuffer, sizeof kTproxyReplyReceiveBuffer) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kTproxyReplyReceiveBuffer, sizeof kTproxyReplyReceiveBuffer);
    }
    replies_.emplace(from, reply);
    // From here the entry in replies_ stands for the share, and closeReply or finish gives it
    // back. An earlier return leaves kept false, and the destructor does it.
    share.kept = true;
    receiveOnReply(reply, from);
    return reply;
}

// Waits until the socket is readable without reading, because drainReply takes whole batches
// itself. The pending wait holds the flow and the flow holds the socket, so a flow with answering
// sockets lives until finish closes them. One wait at a time: it is renewed after a drain, or
// later by deliverQueued if the queue was full.
void TproxyUDPFlow::receiveOnReply(const std::shared_ptr<ReplySocket>& reply, asio::ip::udp::endpoint from)
{
    auto self = shared_from_this();
    std::weak_ptr<ReplySocket> weakReply = reply;
    reply->socket.async_wait(asio::socket_base::wait_read, [self, weakReply, from](std::error_code error) {
        auto reply = weakReply.lock();
        if (!reply || !reply->socket.is_open() || error) {
            return;
        }
        if (self->drainReply(*reply, from)) {
            self->receiveOnReply(reply, from);
        } else {
            self->pausedReplies_.emplace_back(reply, from);
        }
    });
}

// Returns true if the socket should be waited on again, false if the queue is full and the socket
// must pause. Waiting on a full queue would wake the loop again and again for datagrams it cannot
// take.
bool TproxyUDPFlow::drainReply(ReplySocket& reply, const asio::ip::udp::endpoint& from)
{
    const int fd = reply.socket.native_handle();
    std::uint8_t* area = tproxyReceiveArea();
    const NWEndpoint endpoint = hostEndpointOf(from.address(), from.port());
    bool took = false;
    for (int round = 0; round < kTproxyReceiveRounds; ++round) {
        // No more than the queue has room for: the rest waits in the socket.
        const bool taking = !readClosed_ && !ended_;
        // With a limit of 512 and 500 queued, room is 12. Once the read side is closed the socket
        // is still emptied, with its datagrams discarded, or it would stay readable and keep
        // waking the loop.
        const std::size_t room = taking ? std::min(kTproxyReceiveBatch, queueLimit_ - std::min(queueLimit_, queue_.size()))
                                        : kTproxyReceiveBatch;
        if (room == 0) {
            break;
        }
        mmsghdr messages[kTproxyReceiveBatch] = {};
        iovec vectors[kTproxyReceiveBatch];
        for (std::size_t index = 0; index < room; ++index) {
            vectors[index] = iovec{area + index * kTproxyDatagramLimit, kTproxyDatagramLimit};
            messages[index].msg_hdr.msg_iov = &vectors[index];
            messages[index].msg_hdr.msg_iovlen = 1;
        }
        const int received = recvmmsg(fd, messages, static_cast<unsigned>(room), MSG_DONTWAIT, nullptr);
        if (received < 0) {
            // The ICMP error an earlier answer drew is reported once; the socket goes on.
            if (errno == EINTR || errno == ECONNREFUSED) {
                continue;
            }
            break;
        }
        // The connected socket bound to the address the application talks to takes its datagrams
        // there, the first one included once it was made before the flow's decision let it through.
        for (int index = 0; index < received && taking; ++index) {
            const auto* start = area + static_cast<std::size_t>(index) * kTproxyDatagramLimit;
            queue_.emplace_back(Data(start, start + messages[index].msg_len), endpoint);
        }
        took = took || (received > 0 && taking);
        // A batch that is not full means the socket had no more to give for now, which saves a
        // system call that would find nothing.
        if (static_cast<std::size_t>(received) < room) {
            break;
        }
    }
    if (took) {
        lastActivity_ = std::chrono::steady_clock::now();
        deliverQueued();
    }
    // Asked after deliverQueued, which may just have made room for more.
    return readClosed_ || ended_ || queue_.size() < queueLimit_;
}

// Drops what is queued and fails a waiting read with notConnected, unlike endFromSource, which
// answers it with empty lists. The flow finishes when the write side is closed too.
void TproxyUDPFlow::closeReadWithError(std::optional<Error>)
{
    auto self = shared_from_this();
    onLoop(
        [self] {
            if (self->readClosed_) {
                return;
            }
            self->readClosed_ = true;
            self->queue_.clear();
            if (self->pendingRead_) {
                auto completion = std::move(*self->pendingRead_);
                self->pendingRead_.reset();
                completion(std::nullopt, std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::notConnected));
            }
            self->finishIfDone();
        },
        [] {});
}

void TproxyUDPFlow::closeWriteWithError(std::optional<Error>)
{
    auto self = shared_from_this();
    onLoop(
        [self] {
            // Nothing has to be flushed first: writeDatagrams sends at once and keeps no queue.
            self->writeClosed_ = true;
            self->finishIfDone();
        },
        [] {});
}

void TproxyUDPFlow::finishIfDone()
{
    if (readClosed_ && writeClosed_) {
        finish(true);
    }
}

// Runs once per flow, on the loop. With provider true, datagrams still unread in the answering
// sockets are passed to onOrphaned_; otherwise they go with the sockets.
void TproxyUDPFlow::finish(bool provider)
{
    if (finished()) {
        return;
    }
    // Set before the cleanup, so whatever reaches the flow from here on sees it as finished.
    finished_.store(true, std::memory_order_release);
    idle_.cancel();
    pausedReplies_.clear();
    for (auto& [from, reply] : replies_) {
        // Disconnected before it is closed: a copy of the descriptor held elsewhere for a moment
        // (a child between fork and exec) keeps the socket alive after our close, and while still
        // connected to the application's address it would take the first datagram of the port's
        // next flow to this address, which then dies with it.
        if (reply->socket.is_open()) {
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            ::connect(reply->socket.native_handle(), &unspecified, sizeof unspecified);
            // What the application sent after the provider closed the flow is its next flow's.
            while (provider && onOrphaned_) {
                Data datagram(kTproxyDatagramLimit);
                const ssize_t count = ::recv(reply->socket.native_handle(), datagram.data(), datagram.size(), MSG_DONTWAIT);
                // A pending ICMP error is reported once and hides the datagrams behind it, so the
                // loop goes on reading.
                if (count < 0 && errno == ECONNREFUSED) {
                    continue;
                }
                if (count < 0) {
                    break;
                }
                datagram.resize(static_cast<std::size_t>(count));
                onOrphaned_(std::move(datagram), from);
            }
        }
        std::error_code ignored;
        reply->socket.close(ignored);
    }
    if (replyBudget_) {
        // One share per socket still in the map, hence before the map is cleared. Sockets closed
        // by roomForReply were erased there and are not counted again.
        replyBudget_->give(metaData_.sourceAppUserId, replies_.size());
    }
    replies_.clear();
    if (onFinished_) {
        // Moved out so that it is called once, and so that whatever it captured is released when
        // this call is over.
        auto onFinished = std::move(onFinished_);
        onFinished_ = nullptr;
        onFinished();
    }
}

// Must run on the loop. ended_ is set before deliverQueued, because that is what lets a waiting
// read be answered with empty lists when nothing is queued. Later reads get notConnected. Calling
// it again is harmless, as finish returns at once.
void TproxyUDPFlow::endFromSource()
{
    ended_ = true;
    deliverQueued();
    readClosed_ = true;
    writeClosed_ = true;
    finish();
}

// ---- direct relays

namespace {

// Relays a declined TCP flow between the application (index 0) and its destination (index 1). Each
// direction has its own buffer and alternates between one read and one write, so a slow receiver
// holds back the sender instead of filling memory. Pending operations keep the object alive; when
// both sockets are closed the last callback releases it.
class TproxyTcpSplice final : public TproxyEndable, public std::enable_shared_from_this<TproxyTcpSplice> {
public:
    TproxyTcpSplice(asio::ip::tcp::socket application, asio::ip::tcp::socket destination)
        : sockets_{std::move(application), std::move(destination)}
    {
        buffers_[0].resize(kTproxyReadChunk);
        buffers_[1].resize(kTproxyReadChunk);
    }

    void connect(const asio::ip::tcp::endpoint& destination)
    {
        auto self = shared_from_this();
        sockets_[1].async_connect(destination, [self](std::error_code error) {
            if (error) {
                // The application learns that the destination did not answer, as it would have.
                self->abort();
                return;
            }
            // Reading starts only now: what the application sent before the connection stood has
            // waited in the kernel.
            self->pump(0);
            self->pump(1);
        });
    }

    void endFromSource() override { abort(); }

private:
    void pump(int from)
    {
        auto self = shared_from_this();
        const int to = 1 - from;
        sockets_[from].async_read_some(asio::buffer(buffers_[from]), [self, from, to](std::error_code error, std::size_t count) {
            // One side has finished sending. The end is passed on and the other direction
            // continues, so a client that closes its sending half after a request still gets the
            // whole answer. The second end closes both sockets.
            if (error == asio::error::eof) {
                std::error_code ignored;
                self->sockets_[to].shutdown(asio::socket_base::shutdown_send, ignored);
                if (++self->finishedDirections_ == 2) {
                    self->closeBoth();
                }
                return;
            }
            if (error) {
                self->abort();
                return;
            }
            asio::async_write(self->sockets_[to], asio::buffer(self->buffers_[from].data(), count),
                              [self, from](std::error_code writeError, std::size_t) {
                                  if (writeError) {
                                      self->abort();
                                      return;
                                  }
                                  // The next read reuses the buffer, so it must wait until the
                                  // write has sent all of it.
                                  self->pump(from);
                              });
        });
    }

    void closeBoth()
    {
        std::error_code ignored;
        sockets_[0].close(ignored);
        sockets_[1].close(ignored);
    }

    // An error in either direction resets both connections. The operations this cancels come back
    // here with an error of their own, and find the sockets already closed.
    void abort()
    {
        resetTproxySocket(sockets_[0]);
        resetTproxySocket(sockets_[1]);
    }

    asio::ip::tcp::socket sockets_[2];
    Data buffers_[2];
    int finishedDirections_ = 0;
};

// Relays a declined UDP flow by acting as its provider: it opens, reads, writes and closes the
// flow through the same calls. One unconnected socket serves all destinations, and the sender of
// each answer becomes the address the application sees it come from.
class TproxyUdpRelay final : public TproxyEndable, public std::enable_shared_from_this<TproxyUdpRelay> {
public:
    TproxyUdpRelay(asio::io_context& context, std::shared_ptr<TproxyUDPFlow> flow, std::chrono::milliseconds idleTimeout)
        : flow_(std::move(flow)), socket_(context), idle_(context), idleTimeout_(idleTimeout)
    {
        buffer_.resize(kTproxyDatagramLimit);
    }

    // Call before start. The mark is set before anything can be sent. Port 0 lets the kernel
    // choose the port, which then stays the same towards every destination for as long as the
    // relay lives.
    bool open(std::uint32_t mark)
    {
        std::error_code error;
        const auto protocol = flow_->application().protocol();
        socket_.open(protocol, error);
        if (error || !markTproxySocket(socket_.native_handle(), mark)) {
            return false;
        }
        socket_.bind(asio::ip::udp::endpoint(protocol, 0), error);
        return !error;
    }

    void start()
    {
        auto self = shared_from_this();
        flow_->openWithLocalEndpoint(std::nullopt, [self](std::optional<Error> error) {
            if (error) {
                self->end();
                return;
            }
            self->readFromFlow();
            self->receive();
            self->armIdle();
        });
    }

    void endFromSource() override { end(); }

private:
    void readFromFlow()
    {
        auto self = shared_from_this();
        flow_->readDatagramsWithCompletionHandler([self](std::optional<std::vector<Data>> datagrams,
                                                         std::optional<std::vector<NWEndpoint>> endpoints,
                                                         std::optional<Error> error) {
            // An empty list is the flow's end. It can also be end itself that failed this read by
            // closing the flow; the second call to end then returns at once.
            if (error || !datagrams || !endpoints || datagrams->empty() || self->ended_) {
                self->end();
                return;
            }
            self->lastActivity_ = std::chrono::steady_clock::now();
            for (std::size_t index = 0; index < datagrams->size() && index < endpoints->size(); ++index) {
                const auto* host = (*endpoints)[index].hostEndpoint();
                const auto destination = host ? udpEndpointOf(*host) : std::nullopt;
                if (!destination) {
                    continue;
                }
                std::error_code ignored;
                // A datagram that cannot be sent is lost, as it would be on the network, and the
                // relay goes on.
                self->socket_.send_to(asio::buffer((*datagrams)[index]), *destination, 0, ignored);
            }
            self->readFromFlow();
        });
    }

    void receive()
    {
        auto self = shared_from_this();
        // buffer_ and sender_ can be members because one receive is pending at a time, and both
        // are copied before the next one starts.
        socket_.async_receive_from(asio::buffer(buffer_), sender_, [self](std::error_code error, std::size_t count) {
            if (self->ended_ || error == asio::error::operation_aborted) {
                return;
            }
            // An error other than a cancelled operation, such as an ICMP report from one
            // destination, does not end the relay, since others may still answer.
            if (!error) {
                self->lastActivity_ = std::chrono::steady_clock::now();
                self->flow_->writeDatagrams({Data(self->buffer_.begin(), self->buffer_.begin() + static_cast<std::ptrdiff_t>(count))},
                                            {hostEndpointOf(self->sender_.address(), self->sender_.port())},
                                            [](std::optional<Error>) {});
            }
            self->receive();
        });
    }

    void armIdle()
    {
        auto self = shared_from_this();
        idle_.expires_at(lastActivity_ + idleTimeout_);
        // Works like the flow's own timer, but the callback holds the relay itself, so end has to
        // cancel it for the relay to be released.
        idle_.async_wait([self](std::error_code error) {
            if (error || self->ended_) {
                return;
            }
            if (std::chrono::steady_clock::now() >= self->lastActivity_ + self->idleTimeout_) {
                self->end();
                return;
            }
            self->armIdle();
        });
    }

    void end()
    {
        if (ended_) {
            return;
        }
        ended_ = true;
        std::error_code ignored;
        socket_.close(ignored);
        idle_.cancel();
        // Closing both sides finishes the flow. It also drops the read the flow is holding, whose
        // completion refers back to this relay; without that the two would keep each other alive.
        flow_->closeReadWithError(std::nullopt);
        flow_->closeWriteWithError(std::nullopt);
    }

    std::shared_ptr<TproxyUDPFlow> flow_;
    asio::ip::udp::socket socket_;
    asio::steady_timer idle_;
    const std::chrono::milliseconds idleTimeout_;
    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
    Data buffer_;
    asio::ip::udp::endpoint sender_;
    bool ended_ = false;
};

} // namespace

// Takes over the application's socket whatever happens: on failure it is reset and the result is
// null. The pointer returned serves to end the relay early; the relay's own callbacks keep it
// alive.
std::shared_ptr<TproxyEndable> startTcpPassthrough(asio::io_context& context, asio::ip::tcp::socket application,
                                                   const asio::ip::tcp::endpoint& destination, std::uint32_t mark)
{
    asio::ip::tcp::socket outbound(context);
    std::error_code error;
    outbound.open(destination.protocol(), error);
    // Marked before the connect, so that the very first packet already carries the mark.
    if (error || !markTproxySocket(outbound.native_handle(), mark)) {
        resetTproxySocket(application);
        return nullptr;
    }
    auto splice = std::make_shared<TproxyTcpSplice>(std::move(application), std::move(outbound));
    splice->connect(destination);
    return splice;
}

// If the socket cannot be opened or marked, the flow is ended and the result is null. Otherwise
// the relay keeps itself alive through its callbacks, and the pointer returned serves to end it
// early.
std::shared_ptr<TproxyEndable> startUdpPassthrough(std::shared_ptr<TproxyUDPFlow> flow, std::uint32_t mark,
                                                   std::chrono::milliseconds idleTimeout)
{
    // Made here, used only on the flow's loop: start touches the flow through its calls alone.
    auto relay = std::make_shared<TproxyUdpRelay>(flow->loop()->context(), flow, idleTimeout);
    if (!relay->open(mark)) {
        flow->end();
        return nullptr;
    }
    relay->start();
    return relay;
}

} // namespace Platform::NetworkExtension::TproxyDetail
