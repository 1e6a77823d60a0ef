/*
 * Carries calls, one-way messages, replies and passed descriptors over a Unix stream socket. A
 * call is entered in the pending map, encoded and written to the channel; a detached reader thread
 * per open channel takes frames off the socket, matches replies to pending entries by id and hands
 * the peer's calls to the connection's queue. A connection starts idle, keeps what is sent until
 * resume() connects, and ends invalid. A service connection alone can become interrupted, and the
 * next send then connects it again. One mutex guards the shared state, and a second one serialises
 * connecting.
 */
#include "Platform/XPC/Connection.hpp"

#include "Platform/XPC/Listener.hpp"
#include "Platform/XPC/Wire.hpp"
#include "Platform/XPC/detail/ReplyState.hpp"
#include "Platform/XPC/detail/Socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Platform::XPC {

namespace {

std::string nextConnectionLabel()
{
    // Shared by all threads; counting up atomically gives no two generated labels the same number,
    // which matters because callAndWait() recognises the connection's own queue by its label.
    static std::atomic<std::uint64_t> counter{0};
    return "Platform.XPC.connection." + std::to_string(++counter);
}

// Descriptors waiting for the frame that announced them are capped: more is a peer flooding us.
constexpr std::size_t maxQueuedDescriptors = 4 * Wire::maxDescriptors;
// The most one recvmsg() takes: a longer frame is put together from several reads, and one read
// may hold several frames.
constexpr std::size_t readChunk = 64 * 1024;

// Either a channel and an empty error, or a null channel and the reason.
struct ConnectResult {
    std::shared_ptr<detail::Channel> channel;
    std::string error;
};

detail::SendLimits sendLimits(const ConnectionOptions& options)
{
    return detail::SendLimits{options.sendStallLimit, options.maxQueuedBytes};
}

ConnectResult connectToServiceSocket(const std::string& serviceName, const detail::SendLimits& limits)
{
    const std::string path = Listener::socketPath(serviceName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path as long as sun_path is refused: of Linux's 108
    // bytes, 107 are left for the path.
    if (path.size() >= sizeof(address.sun_path)) {
        return {nullptr, "the socket path is too long: " + path};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {nullptr, std::string("socket: ") + std::strerror(errno)};
    }
    // A service that listens but never accepts fills its backlog, and a blocking connect would then
    // wait for it without end: the wait is bounded by the stall limit (a Unix socket's connect
    // waits at most its send time-out), which is cleared once connected.
    const auto limit = std::max(limits.stallLimit, std::chrono::milliseconds(1));
    // Whole seconds, then the rest in microseconds: 2500 ms gives 2 s and 500000 us. The floor of
    // 1 ms matters because a timeval of zero would mean no time-out at all.
    timeval bound{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    int result;
    // A signal that interrupts the wait is not a failure, so the connect is tried again.
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // The text is made before close(), which may overwrite errno. EAGAIN is what connect() on
        // a Unix socket reports when its send time-out passes with the backlog still full.
        const std::string error =
            errno == EAGAIN || errno == ETIMEDOUT
                ? path + " accepted no connection within " + std::to_string(limit.count()) + " ms"
                : "cannot connect to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return {nullptr, error};
    }
    const timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    auto peer = PeerIdentity::ofSocket(fd);
    if (!peer) {
        ::close(fd);
        return {nullptr, "the service's process cannot be identified"};
    }
    return {std::make_shared<detail::Channel>(fd, std::move(*peer), limits), {}};
}

// Makes a new socket pair, keeps one end as the channel and sends the other to the listener
// through the endpoint's descriptor.
ConnectResult connectThroughEndpoint(const Endpoint& endpoint, const detail::SendLimits& limits)
{
    if (endpoint.isEmpty()) {
        return {nullptr, "the endpoint is empty"};
    }
    // The listener behind the endpoint created its socket pair: that is the peer.
    auto peer = PeerIdentity::ofSocket(endpoint.fileDescriptor());
    if (!peer) {
        return {nullptr, "the endpoint's listener is gone"};
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return {nullptr, std::string("socketpair: ") + std::strerror(errno)};
    }
    // A descriptor in flight is a reference of its own, so our copy of the far end is closed
    // whether or not it was sent. Kept open, it would hide the peer's hang-up from us: a stream
    // ends only when the last copy is closed.
    const bool handed = detail::sendDescriptors(endpoint.fileDescriptor(), &pair[1], 1);
    // Saved at once, because the close() calls below may change errno.
    const int error = errno;
    ::close(pair[1]);
    if (!handed) {
        ::close(pair[0]);
        return {nullptr, std::string("the endpoint's listener is gone: ") + std::strerror(error)};
    }
    return {std::make_shared<detail::Channel>(pair[0], std::move(*peer), limits), {}};
}

} // namespace

// Used by callers, the reader thread, timers and the queue. The reader and the blocks that serve a
// peer's call hold the Connection itself, which keeps this object in place while they use it;
// timers hold only a weak reference.
struct Connection::Impl {
    // Decides how connect() gets its channel and whether a lost channel can be replaced, which is
    // so for a service only.
    enum class Kind { service, endpoint, accepted };
    // Only resume() takes a connection from idle to open, a service may go back and forth between
    // open and interrupted, and nothing leaves invalid.
    enum class State { idle, open, interrupted, invalid };

    // A call without an outcome yet. Whoever takes the entry out of the map under the mutex sees
    // to its handler, so a reply, a time-out and a lost connection racing for it still give one
    // outcome.
    struct Pending {
        ReplyHandler handler;
        std::optional<Clock::TimerId> timer;
        // Null until the sender has written the call and started its time limit. Kept because a
        // timer must be cancelled on the clock that made it.
        std::shared_ptr<Clock> clock;
        // The reply is handed over on the reader's thread, not through the queue: a caller
        // blocked in callAndWait is woken at once, one thread switch sooner.
        bool onReader = false;
        // The time limit counts while the peer has the call, not while it waits behind what the
        // peer has yet to read: the channel it went out on, where in the stream it ends, and
        // what the last look at the peer's reading found.
        Clock::Duration limit{};
        std::weak_ptr<detail::Channel> channel;
        // Zero until the frame has been written, as for a call queued before resume(); it then
        // counts as not taken by the peer.
        std::uint64_t frameEnd = 0;
        std::uint64_t takenWhenLooked = 0;
        // Once the peer has taken the frame, lookedAt stands still and the limit runs from it;
        // before that, the limit runs from peerLastRead.
        Clock::TimePoint lookedAt{};
        Clock::TimePoint peerLastRead{};
    };
    struct Outgoing {
        std::string body;
        std::vector<Endpoint> endpoints;
        std::uint64_t callId = 0; // 0: a one-way message
    };

    // Members are initialised in the order they are declared, so by the time the queue is made the
    // parameter has been moved from; hence this->options for the label.
    Impl(Kind kind, ConnectionOptions options)
        : kind(kind), options(std::move(options)),
          queue(this->options.queueLabel.empty() ? nextConnectionLabel() : this->options.queueLabel)
    {
    }

    Kind kind;
    ConnectionOptions options;
    DispatchQueue queue;
    std::string serviceName;
    Endpoint endpoint;
    // Holds the socket of an accepted connection until resume() takes it over; invalidate() shuts
    // it down if that never happens.
    std::shared_ptr<detail::Channel> acceptedChannel;

    // Guards the state, the channel, the pending and waiting entries, the handlers and the serving
    // count. Where several locks are held, the order is connectMutex, the channel's write lock,
    // then this one.
    mutable std::mutex mutex;
    // Held throughout a connect, which may block, so that two senders who find the service
    // interrupted open one socket between them.
    std::mutex connectMutex;
    State state = State::idle;
    // Set exactly while the state is open.
    std::shared_ptr<detail::Channel> channel;
    // Outlives the channel, so the peer can still be named after the connection has ended.
    std::optional<PeerIdentity> lastPeer;
    std::map<std::uint64_t, Pending> pending;
    std::vector<Outgoing> waiting;
    // dispatch() copies this pointer, so a call being served keeps its handlers when the interface
    // is replaced or dropped meanwhile.
    std::shared_ptr<const ExportedInterface> interface;
    std::function<void()> invalidationHandler;
    std::function<void()> interruptionHandler;
    std::function<void(const Failure&)> refusalHandler;
    // Starts at 1 because 0 marks a one-way message in Outgoing.
    std::atomic<std::uint64_t> nextId{1};
    // Set by the factory functions once the Connection exists. It is weak because the Connection
    // owns this object, and a strong reference back would keep both alive for ever.
    std::weak_ptr<Connection> self;
    // Makes channelEnded() end even a service connection for good instead of treating it as
    // interrupted.
    bool refusedByPeer = false;
    // Calls and messages from the peer taken off the socket and not yet answered or handled; the
    // reader pauses while there are too many, so a peer that floods us waits for its own answers.
    std::size_t serving = 0;
    // Also notified when the channel goes, so that a paused reader notices it at once.
    std::condition_variable servingChanged;

    // Leaves the state alone: the callers hold connectMutex and must check the state again before
    // they put the new channel in place.
    ConnectResult connect()
    {
        switch (kind) {
        case Kind::service: return connectToServiceSocket(serviceName, sendLimits(options));
        case Kind::endpoint: return connectThroughEndpoint(endpoint, sendLimits(options));
        case Kind::accepted: {
            std::shared_ptr<detail::Channel> channel;
            {
                std::lock_guard lock(mutex);
                // Moved out, so it can be opened once; if invalidate() took it first, nothing is
                // left to open.
                channel = std::move(acceptedChannel);
                acceptedChannel.reset();
            }
            if (!channel) {
                return {nullptr, "the connection was closed"};
            }
            return {std::move(channel), {}};
        }
        }
        return {nullptr, "unknown connection kind"};
    }

    void startReader(const std::shared_ptr<detail::Channel>& channel)
    {
        // The reader keeps the connection alive while its socket is open, as the platform does
        // for a resumed connection.
        auto keep = self.lock();
        // The Connection is already being destroyed, so no thread may be started on this object.
        if (!keep) {
            channel->shutdown();
            return;
        }
        // A peer cut off for not reading: the reader then meets the end of the stream and ends
        // the connection; the refusal handler says why.
        std::weak_ptr<Connection> weak = keep;
        // The connection holds the channel, so a strong reference in the channel's handler would
        // close a cycle.
        channel->setStallHandler([weak](const std::string& why) {
            if (auto connection = weak.lock()) {
                connection->impl_->refuse(Failure::of(ErrorCode::noReply, why));
            }
        });
        // Nothing joins this thread: `keep` holds the Connection, and with it the raw `this`,
        // until the loop has returned.
        std::thread([keep = std::move(keep), channel, this]() mutable { readLoop(channel); }).detach();
    }

    void post(std::function<void()> block) const { queue.async(std::move(block)); }

    // Blocks that run a handler are queued while the mutex is held: whoever sees the connection
    // invalid afterwards (and waits for its queue) knows no handler of it is still to come.
    void refuse(const Failure& failure) const
    {
        std::lock_guard lock(mutex);
        if (refusalHandler) {
            // The block has its own copy of the handler, so it still runs if the handler is
            // replaced or dropped before the queue gets to it.
            post([handler = refusalHandler, failure] { handler(failure); });
        }
    }


    // A call's timer: it ends the call once the peer has had it for its limit, or has read
    // nothing for that long; otherwise it looks again later.
    static void lookAtCall(const std::weak_ptr<Connection>& weak, std::uint64_t id)
    {
        auto connection = weak.lock();
        if (!connection) {
            return;
        }
        Impl& impl = *connection->impl_;
        std::weak_ptr<detail::Channel> channel;
        std::uint64_t frameEnd = 0;
        {
            std::lock_guard lock(impl.mutex);
            const auto found = impl.pending.find(id);
            if (found == impl.pending.end()) {
                return;
            }
            channel = found->second.channel;
            frameEnd = found->second.frameEnd;
        }
        // Asked outside the mutex: the channel's own lock comes first where both are held.
        std::optional<detail::Channel::Reading> reading;
        // Without a channel or a written frame there is no reading to judge by, and the call is
        // treated as not taken.
        if (auto open = channel.lock(); open && frameEnd > 0) {
            reading = open->peerReading(frameEnd);
        }
        std::lock_guard lock(impl.mutex);
        // The mutex was free in between, so the reply may have come and the earlier iterator may
        // no longer be valid.
        const auto found = impl.pending.find(id);
        if (found == impl.pending.end()) {
            return;
        }
        Pending& call = found->second;
        if (!call.clock) {
            return; // the call is still being sent; its sender sets the timer up
        }
        const auto now = call.clock->now();
        // Take a limit of 8 s and a call sent at 0, looked at after 2, 4 and 6 s. If it is unread
        // at 4 s and taken at 6 s, the limit runs from the look at 4 s, so the next and last look
        // is at 12 s.
        std::optional<Clock::TimePoint> next;
        if (reading && reading->taken) {
            // Taken since the last look: counted from that look, never from before it.
            if (now < call.lookedAt + call.limit) {
                next = call.lookedAt + call.limit;
            }
        } else {
            // Read since the last look: counted from that look, as a take is.
            if (reading && reading->progress != call.takenWhenLooked) {
                call.takenWhenLooked = reading->progress;
                // Must come before lookedAt moves on: the reading is dated to the previous look,
                // the earliest moment it can have happened.
                call.peerLastRead = call.lookedAt;
            }
            call.lookedAt = now;
            if (now < call.peerLastRead + call.limit) {
                // Never later than the deadline itself: a peer that reads nothing under a limit of
                // 10 s is looked at after 2.5, 5, 7.5 and 10 s, and the call ends at 10 s.
                next = std::min(now + lookInterval(call.limit), call.peerLastRead + call.limit);
            }
        }
        if (next) {
            // Replaces the timer that has just fired, so that a reply cancels the one still to
            // come.
            call.timer = call.clock->schedule(*next, [weak, id] { lookAtCall(weak, id); });
            return;
        }
        // The entry leaves the map before the mutex is let go, so a reply that comes later finds
        // nothing and is dropped.
        ReplyHandler expired = std::move(call.handler);
        impl.pending.erase(found);
        impl.post([expired = std::move(expired)] {
            expired(Outcome::failure(Failure::of(ErrorCode::timedOut, "no reply within the time limit")));
        });
    }

    // How often a call the peer has not taken yet is looked at: a take is noticed at most this
    // late, so the peer has the call for at least its limit less this.
    static Clock::Duration lookInterval(Clock::Duration limit) { return limit / 4; }

    // Notes where a call's frame ends in the channel it went out on.
    void wentOut(std::uint64_t id, const std::shared_ptr<detail::Channel>& channel, std::uint64_t end)
    {
        std::lock_guard lock(mutex);
        const auto found = pending.find(id);
        // The call may have ended while the queued frames were being written, by its time limit or
        // by invalidation.
        if (found != pending.end()) {
            found->second.channel = channel;
            found->second.frameEnd = end;
        }
    }

    // Takes back one count made in handleFrame(). It must run once per call or message, which
    // Served::end() sees to.
    void servedOne()
    {
        std::lock_guard lock(mutex);
        --serving;
        servingChanged.notify_all();
    }

    // Holds the reader while the peer has too many calls unanswered or leaves too much unread;
    // false when the connection ended meanwhile.
    bool waitForRoomToRead(const std::shared_ptr<detail::Channel>& reading)
    {
        bool paused = false;
        for (;;) {
            // A peer that hung up while it waited for answers sends nothing we could still answer:
            // the connection ends rather than serve what it left behind.
            if (paused) {
                // A time-out of zero makes this a look and not a wait. POLLRDHUP has to be asked
                // for, while POLLHUP and POLLERR are reported unasked.
                pollfd entry{reading->fd(), POLLRDHUP, 0};
                if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    return false;
                }
            }
            // Asked before the mutex is taken: the channel's lock comes first where both are held.
            const bool full = reading->queuedBytes() >= options.pauseReadingQueuedBytes;
            std::unique_lock lock(mutex);
            // The channel is compared as well as the state, because a service may be connected
            // again on another socket while this reader waits.
            if (channel != reading || state == State::invalid) {
                return false;
            }
            // With maxCallsInFlight at 4, a frame is let in while three calls are served, and the
            // next waits if that makes four. Replies to our own calls wait here too, as they come
            // in on the same stream.
            if (serving < options.maxCallsInFlight && !full) {
                return true;
            }
            paused = true;
            // An answer wakes us; the send queue drains without telling, so look again soon.
            servingChanged.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    // Static, with all it needs passed in: a handler may keep its Reply longer than the Connection
    // lives, so nothing here may reach for the Impl.
    static void answerOnChannel(const std::shared_ptr<detail::Channel>& channel, std::uint64_t id,
                                std::optional<Failure> error, Payload result, std::vector<Endpoint> endpoints,
                                std::size_t maxFrameSize)
    {
        Wire::Envelope reply;
        reply.kind = Wire::Kind::reply;
        reply.id = id;
        reply.error = std::move(error);
        reply.body = std::move(result);
        reply.descriptors = endpoints.size();
        std::string body;
        // A result that cannot be encoded or is too long becomes a badReply failure, so that the
        // caller gets an answer and does not wait out its time limit.
        std::optional<Failure> replacement;
        try {
            body = Wire::encode(reply);
            if (body.size() > maxFrameSize) {
                replacement = Failure::of(ErrorCode::badReply, "the reply exceeds the frame limit");
            }
        } catch (const PayloadError& refusal) {
            replacement = Failure::of(ErrorCode::badReply, refusal.what());
        }
        if (replacement) {
            reply.error = std::move(replacement);
            reply.body = nullptr;
            // The announced count and the endpoints must be cleared together: a peer that finds
            // fewer descriptors than a frame announces closes the connection, as handleFrame()
            // does here.
            reply.descriptors = 0;
            endpoints.clear();
            body = Wire::encode(reply);
        }
        channel->writeFrame(body, endpoints);
    }

    // Runs on the reader thread until the stream ends or breaks or the connection is given up.
    // Descriptors are queued apart from the bytes, in order of arrival, and handleFrame() gives
    // each frame as many as it announces.
    void readLoop(const std::shared_ptr<detail::Channel>& channel)
    {
        Wire::FrameReader frames(options.maxFrameSize);
        std::deque<Endpoint> descriptors;
        std::vector<char> buffer(readChunk);
        // Room for one full set of descriptors. If more were sent along, the kernel drops the
        // excess and sets MSG_CTRUNC, which is checked below.
        std::vector<char> control(CMSG_SPACE(sizeof(int) * Wire::maxDescriptors));
        bool broken = false;
        while (!broken) {
            iovec iov{buffer.data(), buffer.size()};
            // Built anew for each read, because recvmsg() overwrites msg_controllen with the
            // length it used.
            msghdr message{};
            message.msg_iov = &iov;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            // The flag makes received descriptors close-on-exec as they arrive, leaving no gap in
            // which a child process could inherit one.
            const ssize_t count = ::recvmsg(channel->fd(), &message, MSG_CMSG_CLOEXEC);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                break;
            }
            // Comes before the checks that leave the loop, so that every descriptor received has
            // been adopted by then.
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                    // cmsg_len includes the header: for three descriptors of 4 bytes it is
                    // CMSG_LEN(0) + 12, which gives 3.
                    const std::size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t i = 0; i < n; ++i) {
                        int fd;
                        // Copied bytewise, as the control data is not guaranteed to be aligned for
                        // an int.
                        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                        descriptors.push_back(Endpoint::adopt(fd));
                    }
                }
            }
            // Once descriptors have been lost, the remaining ones can no longer be matched to the
            // frames that announce them.
            if ((message.msg_flags & MSG_CTRUNC) != 0 || descriptors.size() > maxQueuedDescriptors) {
                refuse(Failure::of(ErrorCode::badReply, "too many descriptors sent; the connection is closed"));
                break;
            }
            // The peer has hung up. Between two frames that is an ordinary end and no refusal is
            // reported.
            if (count == 0) {
                if (frames.hasPartialFrame()) {
                    refuse(Failure::of(ErrorCode::badReply, "the connection ended inside a frame"));
                }
                break;
            }
            try {
                frames.append(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
            } catch (const Wire::FramingError& error) {
                refuse(Failure::of(ErrorCode::badReply, std::string(error.what()) + "; the connection is closed"));
                break;
            }
            // One read may complete several frames or none; the start of an unfinished one stays
            // in `frames` for the next read.
            while (auto frame = frames.next()) {
                if (!waitForRoomToRead(channel) || !handleFrame(channel, *frame, descriptors)) {
                    broken = true;
                    break;
                }
            }
        }
        // Reached however the loop ends, so pending calls are failed in every case; it changes
        // nothing if invalidate() has already taken the channel away.
        channelEnded(channel);
    }

    // False when the stream can no longer be trusted.
    bool handleFrame(const std::shared_ptr<detail::Channel>& channel, const std::string& frame,
                     std::deque<Endpoint>& descriptors)
    {
        auto decoded = Wire::decode(frame);
        // The frame had a proper length even if its contents were wrong, so the next one starts
        // where it should and the connection goes on. The peer gets an answer if the call's id
        // could be read.
        if (auto* refusal = std::get_if<Wire::Refusal>(&decoded)) {
            auto failure = Failure::of(ErrorCode::badPayload, refusal->reason);
            if (refusal->callId) {
                answerOnChannel(channel, *refusal->callId, failure, nullptr, {}, options.maxFrameSize);
            }
            refuse(failure);
            return true;
        }
        auto& envelope = std::get<Wire::Envelope>(decoded);
        if (descriptors.size() < envelope.descriptors) {
            refuse(Failure::of(ErrorCode::badReply, "a frame announces descriptors that did not come; the connection is closed"));
            return false;
        }
        std::vector<Endpoint> endpoints;
        // Handed out in order of arrival: if two frames announce 2 and 1 and the queue holds a, b
        // and c, the first gets a and b and the second gets c.
        for (std::size_t i = 0; i < envelope.descriptors; ++i) {
            endpoints.push_back(std::move(descriptors.front()));
            descriptors.pop_front();
        }

        // Returning false ends the read loop, and channelEnded() then fails the pending calls with
        // the refusal as the reason.
        if (envelope.kind == Wire::Kind::refused) {
            std::lock_guard lock(mutex);
            refusedByPeer = true;
            return false;
        }
        if (envelope.kind == Wire::Kind::reply) {
            Outcome outcome = envelope.error ? Outcome::failure(std::move(*envelope.error))
                                             : Outcome::success(std::move(envelope.body), std::move(endpoints));
            Pending entry;
            {
                std::lock_guard lock(mutex);
                const auto found = pending.find(envelope.id);
                if (found == pending.end()) {
                    // Late (after its time limit) or never asked: nothing waits for it.
                    return true;
                }
                entry = std::move(found->second);
                pending.erase(found);
                if (!entry.onReader) {
                    post([handler = std::move(entry.handler), outcome = std::move(outcome)]() mutable {
                        handler(std::move(outcome));
                    });
                }
            }
            // If the timer fires all the same, lookAtCall() finds no entry and returns. If none is
            // set yet, the sender is still in call(); it will find the entry gone and clean up
            // after itself.
            if (entry.timer) {
                entry.clock->cancel(*entry.timer);
            }
            // Run with the mutex free. callAndWait() passes a handler that only fulfils a promise,
            // so the reader is not held up.
            if (entry.onReader) {
                entry.handler(std::move(outcome));
            }
            return true;
        }

        auto connection = self.lock();
        if (!connection) {
            return true;
        }
        {
            // Counted on the reader before the block is queued, so the next frame is already
            // judged by it, however long the queue is.
            std::lock_guard lock(mutex);
            ++serving;
        }
        // If the block returns without an answer, the last reference to this object takes the
        // count back.
        auto served = std::make_shared<Served>(self);
        // An idle queue takes the call on this thread: one thread switch less per round trip.
        queue.asyncOrRunHere([this, connection, channel, served, envelope = std::move(envelope),
                              endpoints = std::move(endpoints)]() mutable {
            dispatch(connection, channel, std::move(served), std::move(envelope), std::move(endpoints));
        });
        return true;
    }

    // One call or message of the peer's being served: counted until it is answered (or handled,
    // for a message) or dropped.
    struct Served {
        explicit Served(std::weak_ptr<Connection> connection) : connection(std::move(connection)) {}
        ~Served() { end(); }
        Served(const Served&) = delete;
        Served& operator=(const Served&) = delete;
        void end()
        {
            // An answer calls end() and the destructor calls it again; the exchange lets only the
            // first one through, so the count drops by one.
            if (!ended.exchange(true)) {
                if (auto owner = connection.lock()) {
                    owner->impl_->servedOne();
                }
            }
        }
        // Weak, because a handler may keep its Reply, and this object with it, for a long time.
        std::weak_ptr<Connection> connection;
        std::atomic<bool> ended{false};
    };

    void dispatch(const std::shared_ptr<Connection>& connection, const std::shared_ptr<detail::Channel>& channel,
                  std::shared_ptr<Served> served, Wire::Envelope envelope, std::vector<Endpoint> endpoints)
    {
        std::shared_ptr<const ExportedInterface> exported;
        {
            std::lock_guard lock(mutex);
            // The connection ended while this block was queued, so no handler may run any more;
            // letting go of `served` takes the count back.
            if (state == State::invalid) {
                return;
            }
            exported = interface;
        }
        Request request{envelope.method, std::move(envelope.body), std::move(endpoints), channel->peer(),
                        connection};

        if (envelope.kind == Wire::Kind::message) {
            const auto* handler = exported ? exported->messageHandler(request.method) : nullptr;
            if (!handler) {
                // A message has no reply that could carry the error, so the refusal handler on
                // this side is told instead.
                refuse(Failure::of(ErrorCode::unknownMethod, "no message \"" + request.method + "\""));
                return;
            }
            try {
                (*handler)(request);
                served->end();
            } catch (const PayloadError& error) {
                refuse(Failure::of(ErrorCode::badPayload, "\"" + request.method + "\": " + error.what()));
            } catch (const std::exception& error) {
                refuse(Failure::of(ErrorCode::handlerFailed, "\"" + request.method + "\": " + error.what()));
            }
            return;
        }

        // The answer belongs to the channel the call came in on, not to one connected since, where
        // its id would mean nothing. If that channel is gone, the answer is dropped.
        std::weak_ptr<detail::Channel> weakChannel = channel;
        const std::size_t maxFrameSize = options.maxFrameSize;
        const std::uint64_t id = envelope.id;
        Reply reply(std::make_shared<Reply::State>(
            [weakChannel, id, maxFrameSize, served](std::optional<Failure> error, Payload result,
                                                     std::vector<Endpoint> sent) {
                // Counted off before the answer is written: from here on it holds the reader back
                // only through the channel's queued bytes.
                served->end();
                if (auto target = weakChannel.lock()) {
                    answerOnChannel(target, id, std::move(error), std::move(result), std::move(sent), maxFrameSize);
                }
            }));
        const auto* handler = exported ? exported->callHandler(request.method) : nullptr;
        if (!handler) {
            const auto failure = Failure::of(ErrorCode::unknownMethod, "no method \"" + request.method + "\"");
            reply.fail(failure);
            refuse(failure);
            return;
        }
        try {
            (*handler)(request, reply);
        } catch (const PayloadError& error) {
            const auto failure = Failure::of(ErrorCode::badPayload, "\"" + request.method + "\": " + error.what());
            // Arguments that do not decode are also reported on this side, provided fail() returns
            // true; other exceptions from a call's handler go to the caller alone.
            if (reply.fail(failure)) {
                refuse(failure);
            }
        } catch (const std::exception& error) {
            reply.fail(Failure::of(ErrorCode::handlerFailed, "\"" + request.method + "\": " + error.what()));
        }
    }

    // With the mutex held (see refuse()); the timers are cancelled after it is let go.
    struct Timers {
        // Each id is kept with the clock that made it, since every call asks for the current clock
        // anew.
        std::vector<std::pair<std::shared_ptr<Clock>, Clock::TimerId>> ids;
        void cancel()
        {
            for (auto& [clock, id] : ids) {
                clock->cancel(id);
            }
        }
    };
    // One block fails all the calls and then runs `then`, so an invalidation or interruption
    // handler runs after the calls it concerns have had their outcome. The caller must cancel the
    // returned timers.
    Timers failAllLocked(std::map<std::uint64_t, Pending> calls, const Failure& failure, std::function<void()> then)
    {
        Timers timers;
        for (auto& [id, entry] : calls) {
            if (entry.timer) {
                timers.ids.emplace_back(entry.clock, *entry.timer);
            }
        }
        if (!calls.empty() || then) {
            post([calls = std::move(calls), failure, then = std::move(then)]() mutable {
                for (auto& [id, entry] : calls) {
                    entry.handler(Outcome::failure(failure));
                }
                if (then) {
                    then();
                }
            });
        }
        return timers;
    }

    void channelEnded(const std::shared_ptr<detail::Channel>& ended)
    {
        Timers timers;
        {
            std::lock_guard lock(mutex);
            // Only the end of the current channel counts: invalidate() or a newer connection may
            // have come first.
            if (channel != ended) {
                return;
            }
            channel.reset();
            auto calls = std::move(pending);
            // The standard promises only that a moved-from map is valid, not that it is empty.
            pending.clear();
            Failure failure;
            std::function<void()> handler;
            // A lost service connection is made again by the next send. After a refusal, or for
            // the other kinds, the loss is final.
            if (kind == Kind::service && state == State::open && !refusedByPeer) {
                state = State::interrupted;
                failure = Failure::of(ErrorCode::connectionInterrupted, "the service's connection ended");
                // Copied and not moved, because a service may be interrupted again after it is
                // reconnected; the invalidation handler is needed only once.
                handler = interruptionHandler;
            } else {
                state = State::invalid;
                failure = Failure::of(ErrorCode::connectionInvalid, refusedByPeer ? "the listener refused the connection"
                                                                                  : "the connection ended");
                handler = std::move(invalidationHandler);
                dropHandlersLocked();
            }
            timers = failAllLocked(std::move(calls), failure, std::move(handler));
            servingChanged.notify_all();
        }
        // Done after the mutex is let go, to keep to the order in which the channel's lock comes
        // first.
        ended->shutdown();
        timers.cancel();
    }

    // Needs the mutex held. The handlers and the interface may refer back to the connection, and
    // letting go of them when it ends breaks such a cycle.
    void dropHandlersLocked()
    {
        invalidationHandler = nullptr;
        interruptionHandler = nullptr;
        refusalHandler = nullptr;
        interface.reset();
    }

    // The first caller's reason is the one pending calls are given; later callers return at the
    // check of the state.
    void invalidate(const std::string& why)
    {
        std::shared_ptr<detail::Channel> closing;
        std::shared_ptr<detail::Channel> unused;
        Timers timers;
        {
            std::lock_guard lock(mutex);
            if (state == State::invalid) {
                return;
            }
            state = State::invalid;
            closing = std::move(channel);
            channel.reset();
            unused = std::move(acceptedChannel);
            acceptedChannel.reset();
            auto calls = std::move(pending);
            pending.clear();
            // Calls queued before resume() are in the pending map as well and still get their
            // failure; queued one-way messages are simply lost.
            waiting.clear();
            auto handler = std::move(invalidationHandler);
            dropHandlersLocked();
            timers = failAllLocked(std::move(calls), Failure::of(ErrorCode::connectionInvalid, why), std::move(handler));
            servingChanged.notify_all();
        }
        if (closing) {
            closing->shutdown();
        }
        if (unused) {
            unused->shutdown();
        }
        timers.cancel();
    }

    // The channel to send on, connecting an interrupted service connection again. Null when
    // the connection cannot carry anything now; `queued` when the body was kept for resume().
    std::shared_ptr<detail::Channel> channelForSending(const std::string& body, const std::vector<Endpoint>& endpoints,
                                                       bool& queued, std::uint64_t callId = 0)
    {
        queued = false;
        {
            std::lock_guard lock(mutex);
            if (state == State::idle) {
                waiting.push_back({body, endpoints, callId});
                queued = true;
                return nullptr;
            }
            if (state == State::open) {
                return channel;
            }
            if (state == State::invalid) {
                return nullptr;
            }
        }
        std::lock_guard connecting(connectMutex);
        {
            std::lock_guard lock(mutex);
            // Another sender may have reconnected, or the connection may have ended, while we
            // waited for connectMutex.
            if (state != State::interrupted) {
                return state == State::open ? channel : nullptr;
            }
        }
        auto result = connect();
        if (!result.channel) {
            // The state stays interrupted, so the next send tries to connect again.
            return nullptr;
        }
        {
            std::lock_guard lock(mutex);
            // invalidate() does not take connectMutex, so it may have come during the connect; the
            // new socket is then not wanted.
            if (state != State::interrupted) {
                result.channel->shutdown();
                return state == State::open ? channel : nullptr;
            }
            state = State::open;
            channel = result.channel;
            lastPeer = channel->peer();
        }
        // Must follow the setting of `channel`: a reader whose channel is not the current one
        // stops at its first frame.
        startReader(result.channel);
        return result.channel;
    }

    // Connects an idle connection and writes what was queued, in order; called again, it does
    // nothing. If connecting fails, the connection becomes invalid.
    void resume()
    {
        std::lock_guard connecting(connectMutex);
        {
            std::lock_guard lock(mutex);
            if (state != State::idle) {
                return;
            }
        }
        auto result = connect();
        if (!result.channel) {
            invalidate(result.error);
            return;
        }
        std::vector<Outgoing> queued;
        // Taken before the state turns open and held until the queue is written: a sender that
        // finds the connection open must wait for it, so its frame cannot overtake those sent
        // before resume().
        std::unique_lock<std::mutex> writing = result.channel->writeLock();
        {
            std::lock_guard lock(mutex);
            if (state != State::idle) {
                result.channel->shutdown();
                return;
            }
            state = State::open;
            channel = result.channel;
            lastPeer = channel->peer();
            queued = std::move(waiting);
            waiting.clear();
        }
        // Where each queued call ends in the stream; until wentOut() notes it, the call counts as
        // not taken.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
        for (const auto& outgoing : queued) {
            std::uint64_t end = 0;
            if (!result.channel->writeFrameLocked(outgoing.body, outgoing.endpoints, &end)) {
                break;
            }
            if (outgoing.callId != 0) {
                ends.emplace_back(outgoing.callId, end);
            }
        }
        writing.unlock();
        for (const auto& [id, end] : ends) {
            wentOut(id, result.channel, end);
        }
        startReader(result.channel);
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A running reader holds a strong reference, so letting go of the last outside one does not close
// an open connection: it has to be invalidated, or the peer has to hang up.
Connection::~Connection()
{
    impl_->invalidate("the connection was released");
}

std::shared_ptr<Connection> Connection::toService(const std::string& serviceName, ConnectionOptions options)
{
    auto impl = std::make_unique<Impl>(Impl::Kind::service, std::move(options));
    impl->serviceName = serviceName;
    // Ownership passes to the Connection on the next line, yet `self` can be set only once the
    // shared pointer exists; the raw pointer bridges the two.
    auto* raw = impl.get();
    auto connection = std::make_shared<Connection>(std::move(impl));
    raw->self = connection;
    return connection;
}

// Nothing goes to the endpoint's listener before resume().
std::shared_ptr<Connection> Connection::toEndpoint(const Endpoint& endpoint, ConnectionOptions options)
{
    auto impl = std::make_unique<Impl>(Impl::Kind::endpoint, std::move(options));
    impl->endpoint = endpoint;
    auto* raw = impl.get();
    auto connection = std::make_shared<Connection>(std::move(impl));
    raw->self = connection;
    return connection;
}

// The socket is open already, but nothing reads it until resume(), which leaves time to set the
// handlers and the interface.
std::shared_ptr<Connection> detail::makeAcceptedConnection(int fd, PeerIdentity peer, const ConnectionOptions& options)
{
    auto impl = std::make_unique<Connection::Impl>(Connection::Impl::Kind::accepted, options);
    impl->acceptedChannel = std::make_shared<detail::Channel>(fd, peer, sendLimits(options));
    impl->lastPeer = std::move(peer);
    auto* raw = impl.get();
    auto connection = std::make_shared<Connection>(std::move(impl));
    raw->self = connection;
    return connection;
}

void detail::refuseAcceptedConnection(const std::shared_ptr<Connection>& connection)
{
    Connection::Impl& impl = *connection->impl_;
    std::shared_ptr<detail::Channel> channel;
    {
        std::lock_guard lock(impl.mutex);
        // Dropped first, so that the invalidate() below does not run an invalidation handler for a
        // connection that was turned away.
        impl.dropHandlersLocked();
        // Copied and not moved, so that invalidate() still finds the channel and shuts it down
        // once the frame has been written.
        channel = impl.acceptedChannel;
    }
    if (channel) {
        Wire::Envelope refusal;
        refusal.kind = Wire::Kind::refused;
        channel->writeFrame(Wire::encode(refusal), {});
    }
    impl.invalidate("the connection was refused");
}

void Connection::setExportedInterface(std::shared_ptr<const ExportedInterface> interface)
{
    std::lock_guard lock(impl_->mutex);
    // Handlers and interface are let go when the connection ends; one accepted after that would
    // never be used, yet would keep all it refers to.
    if (impl_->state != Impl::State::invalid) {
        impl_->interface = std::move(interface);
    }
}

// A handler set after the connection has ended is ignored, not run late.
void Connection::setInvalidationHandler(std::function<void()> handler)
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::invalid) {
        impl_->invalidationHandler = std::move(handler);
    }
}

// Runs for service connections only, as the other kinds go straight to invalid.
void Connection::setInterruptionHandler(std::function<void()> handler)
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::invalid) {
        impl_->interruptionHandler = std::move(handler);
    }
}

void Connection::setRefusalHandler(std::function<void(const Failure&)> handler)
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::invalid) {
        impl_->refusalHandler = std::move(handler);
    }
}

void Connection::resume()
{
    impl_->resume();
}

void Connection::invalidate()
{
    impl_->invalidate("the connection was invalidated");
}

void Connection::call(const std::string& method, Payload arguments, ReplyHandler handler, CallOptions options)
{
    call(method, std::move(arguments), std::move(handler), std::move(options), false);
}

// Except for a missing handler, which throws, failures found here reach the caller through the
// handler, on the queue.
void Connection::call(const std::string& method, Payload arguments, ReplyHandler handler, CallOptions options,
                      bool replyOnReader)
{
    if (!handler) {
        throw std::invalid_argument("Connection::call needs a reply handler");
    }
    Wire::Envelope envelope;
    envelope.kind = Wire::Kind::call;
    envelope.id = impl_->nextId++;
    envelope.method = method;
    envelope.body = std::move(arguments);
    envelope.descriptors = options.endpoints.size();
    std::string body;
    std::optional<Failure> refused;
    if (method.empty()) {
        refused = Failure::of(ErrorCode::badPayload, "a call needs a method name");
    } else if (options.endpoints.size() > Wire::maxDescriptors) {
        refused = Failure::of(ErrorCode::badPayload, "too many endpoints in one call");
    } else {
        try {
            body = Wire::encode(envelope);
            if (body.size() > impl_->options.maxFrameSize) {
                refused = Failure::of(ErrorCode::badPayload, "the call exceeds the frame limit");
            }
        } catch (const PayloadError& error) {
            refused = Failure::of(ErrorCode::badPayload, error.what());
        }
    }
    if (refused) {
        impl_->post([handler = std::move(handler), failure = *refused] { handler(Outcome::failure(failure)); });
        return;
    }

    const std::uint64_t id = envelope.id;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state == Impl::State::invalid) {
            impl_->post([handler = std::move(handler)] {
                handler(Outcome::failure(Failure::of(ErrorCode::connectionInvalid, "the connection is invalid")));
            });
            return;
        }
        Impl::Pending entry;
        entry.handler = std::move(handler);
        entry.onReader = replyOnReader;
        // Entered before the frame is sent, because the reply may arrive before the write has
        // returned and must find its entry.
        impl_->pending.emplace(id, std::move(entry));
    }
    const Clock::Duration timeout = options.timeout.value_or(impl_->options.defaultCallTimeout);
    bool queued = false;
    // May connect an interrupted service on the caller's own thread, and so block until that
    // succeeds or fails.
    auto channel = impl_->channelForSending(body, options.endpoints, queued, id);
    std::uint64_t frameEnd = 0;
    std::uint64_t takenBefore = 0;
    if (channel) {
        // Read before the write, so that the first look can tell whether the peer has read
        // anything since.
        takenBefore = channel->peerReading(0).progress;
        // A failed write means the peer has gone: the reader meets the end of the stream and
        // fails this call with the others, as interrupted or invalid as the case may be.
        channel->writeFrame(body, options.endpoints, &frameEnd);
    }
    if (queued || channel) {
        auto clock = Clock::current();
        const auto now = clock->now();
        {
            std::lock_guard lock(impl_->mutex);
            const auto found = impl_->pending.find(id);
            // The reply came or the connection ended during the write, so no timer is needed.
            if (found == impl_->pending.end()) {
                return;
            }
            auto& call = found->second;
            call.clock = clock;
            call.limit = timeout;
            call.lookedAt = now;
            call.peerLastRead = now;
            call.takenWhenLooked = takenBefore;
            if (channel) {
                call.channel = channel;
                call.frameEnd = frameEnd;
            }
        }
        std::weak_ptr<Connection> weak = weak_from_this();
        // First looked at a quarter into its limit (see lookAtCall).
        const auto timer = clock->schedule(now + Impl::lookInterval(timeout), [weak, id] { Impl::lookAtCall(weak, id); });
        std::lock_guard lock(impl_->mutex);
        const auto found = impl_->pending.find(id);
        // The call ended before its timer could be noted in the entry, so nobody else can cancel
        // it.
        if (found == impl_->pending.end()) {
            clock->cancel(timer);
        } else if (!found->second.timer) {
            // Unless the timer already fired and set its successor.
            found->second.timer = timer;
        }
        return;
    }
    // Neither sent nor queued: the connection is invalid, or the service could not be reached
    // again.
    Impl::Pending entry;
    bool interrupted = false;
    {
        std::lock_guard lock(impl_->mutex);
        const auto found = impl_->pending.find(id);
        // Whoever ended the connection has already taken the entry and seen to its handler.
        if (found == impl_->pending.end()) {
            return;
        }
        entry = std::move(found->second);
        impl_->pending.erase(found);
        interrupted = impl_->state != Impl::State::invalid;
    }
    if (entry.timer) {
        entry.clock->cancel(*entry.timer);
    }
    auto failure = interrupted ? Failure::of(ErrorCode::connectionInterrupted, "the service cannot be reached")
                               : Failure::of(ErrorCode::connectionInvalid, "the connection is invalid");
    impl_->post([handler = std::move(entry.handler), failure] { handler(Outcome::failure(failure)); });
}

// Includes calls queued before resume(). A call stops counting once its outcome is settled, which
// may be before its handler has run.
std::size_t Connection::pendingCalls() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->pending.size();
}

Outcome Connection::callAndWait(const std::string& method, Payload arguments, CallOptions options)
{
    // Time-outs and connection failures arrive through the queue, so a block on it that waited
    // here would hold up its own outcome. Queues given the same label count as the same one.
    if (DispatchQueue::currentLabel() == impl_->queue.label()) {
        throw std::logic_error("Connection::callAndWait on the connection's own queue would deadlock");
    }
    // A promise cannot be copied, so the handler holds it through a shared pointer.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    call(method, std::move(arguments), [promise](Outcome outcome) { promise->set_value(std::move(outcome)); },
         std::move(options), true);
    return future.get();
}

// There is no result to report: a message that has no name, too many endpoints, or a body that
// cannot be encoded or exceeds the frame limit is dropped silently.
void Connection::send(const std::string& method, Payload arguments, std::vector<Endpoint> endpoints)
{
    if (method.empty() || endpoints.size() > Wire::maxDescriptors) {
        return;
    }
    Wire::Envelope envelope;
    envelope.kind = Wire::Kind::message;
    envelope.method = method;
    envelope.body = std::move(arguments);
    envelope.descriptors = endpoints.size();
    std::string body;
    try {
        body = Wire::encode(envelope);
    } catch (const PayloadError&) {
        return;
    }
    if (body.size() > impl_->options.maxFrameSize) {
        return;
    }
    bool queued = false;
    // No call id is passed, so a message queued for resume() is marked as one-way.
    if (auto channel = impl_->channelForSending(body, endpoints, queued)) {
        channel->writeFrame(body, endpoints);
    }
}

// True for an idle or interrupted connection too, since both can still carry a call later.
bool Connection::isValid() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state != Impl::State::invalid;
}

void Connection::waitForSendBacklogBelow(std::size_t bytes, std::chrono::milliseconds timeout) const
{
    std::shared_ptr<detail::Channel> channel;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state == Impl::State::open) {
            channel = impl_->channel;
        }
    }
    // Waits with the mutex free, so that others can go on sending or end the connection; without
    // an open channel it returns at once.
    if (channel) {
        channel->waitQueuedBelow(bytes, timeout);
    }
}

// Empty for a service or endpoint until it has first connected; an accepted connection knows its
// peer from the start. After a reconnect it names the new peer.
std::optional<PeerIdentity> Connection::peerIdentity() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->lastPeer;
}

const DispatchQueue& Connection::queue() const noexcept
{
    return impl_->queue;
}

} // namespace Platform::XPC
