/*
 * Runs a chain of ICMP echo pings in which the end of one ping plans the next. A start opens the
 * socket if there is none and dispatches a ping; the send is queued as a step of its own, and then
 * either a matching datagram or the reply timer ends the ping, which records a response, advances
 * the sequence numbers and plans the next dispatch. Timer blocks and queued blocks may already be
 * on their way when they are cancelled, so they carry the ping or plan number they were made for
 * and do nothing once it is out of date. Halting also closes the socket and keeps its thread in a
 * list to be joined later.
 */
#include "OVModels/Probes/EchoPinger.hpp"

#include "PelkoNetworking/AsyncPinger.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/RunLoopThread.hpp"
#include "Support/UUID.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace OVModels {

namespace {

using Case = PingError::Case;

Platform::Clock::Duration durationOf(double seconds)
{
    // Capped far beyond any real interval, so the conversion cannot overflow.
    const double capped = std::min(seconds, 1e9);
    return std::chrono::duration_cast<Platform::Clock::Duration>(std::chrono::duration<double>(capped));
}

double secondsBetween(Platform::Clock::TimePoint from, Platform::Clock::TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

std::optional<double> PingResult::packetLoss() const
{
    // Guards the division. With 10 transmitted and 9 received the result is 0.1, a fraction and
    // not a percentage.
    if (packetsTransmitted == 0) {
        return std::nullopt;
    }
    return 1.0 - static_cast<double>(packetsReceived) / static_cast<double>(packetsTransmitted);
}

// The socket, the loop its source lives on, and the thread running that loop. The socket is
// invalidated on its loop's thread, so a datagram being read never meets a closed descriptor;
// the thread ends after that.
struct EchoPinger::SocketBox {
    // Guards releasing and loop, which the socket thread and the releasing side both touch while
    // the thread is starting up.
    std::mutex mutex;
    std::shared_ptr<Platform::IcmpSocket> socket;
    // Empty until the thread has entered its loop; release uses that to tell whether there is a
    // loop to hand the invalidation to.
    std::shared_ptr<Platform::RunLoop> loop;
    // Touched only where the socket field is: on the work queue or in the destructor.
    std::unique_ptr<Platform::RunLoopThread> thread;
    bool releasing = false;             // behind the mutex
    std::atomic<bool> released{false}; // the socket is invalidated: the thread may end
    std::atomic<bool> ended{false};    // the thread's entry returned: joining it waits for nothing

    void release()
    {
        std::lock_guard lock(mutex);
        // A second release does nothing, so the socket is invalidated once however many paths lead
        // here.
        if (releasing) {
            return;
        }
        releasing = true;
        if (loop) {
            // The thread runs until this block ran, so the box outlives it.
            loop->perform([this] {
                socket->invalidate();
                released = true;
            });
            // A loop waiting for input would not notice the posted block by itself, and the thread
            // would not get to check released again.
            loop->wakeUp();
        } else {
            // The thread has not scheduled the socket yet. It will find releasing set under the
            // same mutex and leave without touching the socket, so invalidating it from this
            // thread is fine.
            socket->invalidate();
            released = true;
        }
        if (thread) {
            thread->cancel();
        }
    }

    // After release: waits for the thread to end, unless it is the calling thread, which is
    // left to end by itself. Dropping the thread object also ends the cycle box -> thread ->
    // entry -> box.
    void join()
    {
        // Moving the thread out leaves the field null, so joining the same box again finds nothing
        // to do.
        auto ending = std::move(thread);
        if (ending && ending->joinable() && !ending->isCurrent()) {
            ending->join();
        }
    }
};

EchoPinger::Destination EchoPinger::Destination::withIPv4Address(const std::string& text)
{
    const auto d = PelkoNetworking::AsyncPinger::Destination::withIPv4Address(text);
    return Destination{d.host, d.ipv4Address};
}

std::vector<std::uint8_t> EchoPinger::Destination::getIPv4AddressFromHost(const std::string& host,
                                                                          const std::shared_ptr<HostResolver>& resolver)
{
    std::vector<ResolvedAddress> addresses;
    try {
        addresses = resolver->resolve(host);
    } catch (const HostResolutionError& e) {
        // Both handlers turn resolver failures into PingError, so callers meet one error type
        // whatever the resolver threw.
        throw PingError::plain(e.domain() == HostResolutionError::Domain::netdb ? Case::addressLookupError
                                                                                 : Case::unknownHostError);
    } catch (...) {
        throw PingError::plain(Case::unknownHostError);
    }
    for (const auto& a : addresses) {
        // Other families are skipped, and the size check keeps the copy below to exactly the four
        // address bytes of the 16-byte buffer.
        if (a.family == AF_INET && a.address.size() == 4) {
            std::vector<std::uint8_t> out(16, 0);
            out[0] = 16;
            out[1] = 2;
            std::copy(a.address.begin(), a.address.end(), out.begin() + 4);
            return out;
        }
    }
    throw PingError::plain(Case::hostNotFound);
}

EchoPinger::Destination EchoPinger::Destination::withHostname(const std::string& name,
                                                              const std::shared_ptr<HostResolver>& resolver)
{
    // The name is resolved once, here. Later pings use the stored address, so a changed DNS record
    // has no effect until a new destination is set.
    return Destination{name, getIPv4AddressFromHost(name, resolver)};
}

std::optional<std::string> EchoPinger::Destination::ip() const
{
    PelkoNetworking::AsyncPinger::Destination d;
    d.ipv4Address = ipv4Address;
    return d.ip();
}

void EchoPinger::requireDurations(const PingConfiguration& c)
{
    for (const double value : {c.pingInterval, c.timeoutInterval}) {
        // NaN compares false with everything, so the sign test alone would let it through. Zero is
        // accepted: a zero pingInterval makes the next ping follow without a timer.
        if (!std::isfinite(value) || value < 0) {
            throw std::invalid_argument("PingConfiguration: intervals must be finite and not negative");
        }
    }
}

std::shared_ptr<EchoPinger> EchoPinger::make(Destination destination, PingConfiguration configuration,
                                             Platform::DispatchQueue queue, std::optional<std::string> socketBindToInterface,
                                             std::shared_ptr<Platform::IcmpSocketFactory> sockets)
{
    if (!sockets) {
        throw std::invalid_argument("EchoPinger: needs a socket factory");
    }
    requireDurations(configuration);
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<EchoPinger> pinger(new EchoPinger(std::move(destination), std::move(configuration), std::move(queue),
                                                      std::move(socketBindToInterface), std::move(sockets)));
    // Opening waits until the shared_ptr owns the pinger, because openSocket calls weak_from_this,
    // which would give an empty pointer inside the constructor.
    pinger->workQueue_.sync([&] { pinger->openSocket(); });
    return pinger;
}

std::shared_ptr<EchoPinger> EchoPinger::makeWithIPv4Address(const std::string& ipv4Address, PingConfiguration configuration,
                                                            Platform::DispatchQueue queue,
                                                            std::optional<std::string> socketBindToInterface,
                                                            std::shared_ptr<Platform::IcmpSocketFactory> sockets)
{
    return make(Destination::withIPv4Address(ipv4Address), std::move(configuration), std::move(queue),
                std::move(socketBindToInterface), std::move(sockets));
}

std::shared_ptr<EchoPinger> EchoPinger::makeWithHost(const std::string& host, PingConfiguration configuration,
                                                     Platform::DispatchQueue queue,
                                                     std::optional<std::string> socketBindToInterface,
                                                     std::shared_ptr<Platform::IcmpSocketFactory> sockets,
                                                     const std::shared_ptr<HostResolver>& resolver)
{
    // An explicit null resolver falls back to the system one. Resolution comes before make, so a
    // failed lookup opens no socket.
    auto destination = Destination::withHostname(host, resolver ? resolver : HostResolver::system());
    return make(std::move(destination), std::move(configuration), std::move(queue), std::move(socketBindToInterface),
                std::move(sockets));
}

// Members are initialised in the order the class declares them, so clock_ must stay declared
// before sequenceStart_, which reads it.
EchoPinger::EchoPinger(Destination destination, PingConfiguration configuration, Platform::DispatchQueue queue,
                       std::optional<std::string> socketBindToInterface,
                       std::shared_ptr<Platform::IcmpSocketFactory> sockets)
    : identifier_(PelkoNetworking::randomUInt16(65535)),
      fingerprint_(Support::UUID::random().bytes()),
      currentQueue_(std::move(queue)),
      socketBindToInterface_(std::move(socketBindToInterface)),
      sockets_(std::move(sockets)),
      clock_(Platform::Clock::current()),
      workQueue_("EchoPinger internal"),
      propertyQueue_("EchoPinger internal property"),
      destination_(std::move(destination)),
      configuration_(std::move(configuration)),
      sequenceStart_(clock_->now())
{
}

EchoPinger::~EchoPinger()
{
    // Nothing else holds the pinger now, so its fields are read directly. No socket thread can
    // be waiting for the work queue either (it would hold the pinger), so joining cannot
    // deadlock wherever the last holder let go.
    if (timeoutTimer_) {
        clock_->cancel(*timeoutTimer_);
    }
    if (planTimer_) {
        clock_->cancel(*planTimer_);
    }
    if (socket_) {
        socket_->release();
        // The current socket joins the earlier released ones, so the loop below covers every
        // thread this pinger started and has not joined yet.
        released_.push_back(std::move(socket_));
    }
    for (const auto& box : released_) {
        box->join();
    }
}

// --- properties -------------------------------------------------------------------------

EchoPinger::Destination EchoPinger::destination() const
{
    return propertyQueue_.sync([this] { return destination_; });
}

void EchoPinger::setDestination(Destination destination)
{
    // Takes effect at the next sendStep. makeResponse also reads the destination when an outcome
    // is built, so a ping already in flight is reported with the new address.
    propertyQueue_.sync([&] { destination_ = std::move(destination); });
}

PingConfiguration EchoPinger::configuration() const
{
    return propertyQueue_.sync([this] { return configuration_; });
}

void EchoPinger::setConfiguration(PingConfiguration configuration)
{
    // Checked before anything is stored, so a rejected configuration leaves the old one in force.
    // Timeout, interval and payload size are read again for each ping, but timeToLive is applied
    // only when a socket is opened.
    requireDurations(configuration);
    propertyQueue_.sync([&] { configuration_ = std::move(configuration); });
}

void EchoPinger::setObserver(Observer observer)
{
    propertyQueue_.sync([&] { observer_ = std::move(observer); });
}

void EchoPinger::setFinished(Finished finished)
{
    propertyQueue_.sync([&] { finished_ = std::move(finished); });
}

void EchoPinger::setDelegate(std::shared_ptr<PingDelegate> delegate)
{
    propertyQueue_.sync([&] { delegate_ = std::move(delegate); });
}

std::optional<std::int64_t> EchoPinger::targetCount() const
{
    return propertyQueue_.sync([this] { return targetCount_; });
}

void EchoPinger::setTargetCount(std::optional<std::int64_t> count)
{
    // The target is compared after a ping has ended, so even a target of 0 lets one ping out.
    propertyQueue_.sync([&] { targetCount_ = count; });
}

std::uint64_t EchoPinger::currentCount() const
{
    return propertyQueue_.sync([this] { return trueSequenceIndex_; });
}

std::vector<PingResponse> EchoPinger::responses() const
{
    // Copies the whole history. Resetting the counters moves the start of the run but removes no
    // responses, so this list grows for as long as the pinger lives.
    return propertyQueue_.sync([this] { return responses_; });
}

bool EchoPinger::hasSocket() const
{
    return workQueue_.sync([this] { return socket_ != nullptr; });
}

// --- socket -----------------------------------------------------------------------------

void EchoPinger::openSocket()
{
    std::shared_ptr<Platform::IcmpSocket> socket;
    try {
        socket = sockets_->makeSocket(identifier_, {fingerprint_[0], fingerprint_[1], fingerprint_[2], fingerprint_[3]});
    } catch (...) {
        // A factory that throws is treated like one that returns null: both end as socketNil.
        socket.reset();
    }
    if (!socket) {
        throw PingError::plain(Case::socketNil);
    }
    // A socket whose options failed is closed here, so the next start opens a fresh one.
    auto fail = [&socket](int result) {
        socket->invalidate();
        // This always throws, so the code after a call to fail does not run and an invalidated
        // socket is never put into a box.
        throw PingError::socketOptionsSetError(result);
    };
    if (const int r = socket->setNoSigPipe(); r != 0) {
        fail(r);
    }
    // Read at opening time, so a reopened socket picks up a value set since the last one was
    // opened.
    const auto ttl = configuration().timeToLive;
    if (ttl) {
        if (const int r = socket->setTimeToLive(*ttl); r != 0) {
            fail(r);
        }
    }
    if (socketBindToInterface_) {
        // An unknown name would leave the socket unbound: refused instead.
        const unsigned index = sockets_->interfaceIndex(*socketBindToInterface_);
        if (index == 0) {
            // No option call was made here, so there is no system result to pass on and -1 is
            // reported.
            fail(-1);
        }
        if (const int r = socket->bindToInterface(index); r != 0) {
            fail(r);
        }
    }

    auto box = std::make_shared<SocketBox>();
    box->socket = socket;
    const std::weak_ptr<EchoPinger> weakPinger = weak_from_this();
    // The handler holds the pinger weakly, so an open socket does not keep it alive. The box
    // pointer serves only as an identity to compare with socket_ and is not dereferenced.
    Platform::IcmpSocket::DataHandler onData = [weakPinger, from = box.get(), clock = clock_](std::span<const std::uint8_t> datagram) {
        // The arrival time, before waiting for the work queue.
        const auto receivedAt = clock->now();
        // While this block runs it may hold the last reference. The destructor then runs on this
        // socket thread, the case in which join must not wait for the calling thread.
        auto pinger = weakPinger.lock();
        if (!pinger || datagram.empty()) {
            return;
        }
        // The span does not own its bytes, so the handler waits here until the work queue is done
        // with them instead of queueing the work and returning.
        pinger->workQueue_.sync([&] { pinger->handleReceivedData(from, datagram, receivedAt); });
    };
    box->thread = std::make_unique<Platform::RunLoopThread>("EchoPinger_socket", [box, onData] {
        auto loop = Platform::RunLoop::current();
        {
            // Taking the same mutex as release settles the race at start-up: either the thread
            // sees releasing and leaves, or release sees the loop and posts its block there.
            std::lock_guard lock(box->mutex);
            if (box->releasing) {
                return;
            }
            box->loop = loop;
            box->socket->schedule(loop, onData);
            loop->addKeepAlive();
        }
        // Runs until the socket is invalidated.
        while (!box->released) {
            loop->runOnce();
        }
        box->ended = true;
    });
    // A datagram may arrive before socket_ is set below, but its handler has to wait for the work
    // queue, which this function occupies, so it finds the new box in place.
    box->thread->start();
    // Set last, so a failure above leaves the pinger without a socket and the next start tries
    // again.
    socket_ = std::move(box);
}

void EchoPinger::releaseSocket()
{
    if (socket_) {
        socket_->release();
        // Not joined here: the thread may be waiting for this queue with a datagram.
        released_.push_back(std::move(socket_));
    }
    // The ping in flight loses its timer and so ends without a response of its own.
    cancelTimer();
    joinEndedThreads();
}

void EchoPinger::joinEndedThreads()
{
    std::erase_if(released_, [](const std::shared_ptr<SocketBox>& box) {
        // Threads still running stay in the list for a later sweep or for the destructor, so the
        // work queue is not held up waiting for one.
        if (!box->ended) {
            return false;
        }
        box->join();
        return true;
    });
}

void EchoPinger::cancelTimer()
{
    // The timer is taken out of its field in one step. timeoutOf treats an empty field as a ping
    // that has already ended, which also disarms a timer block that has fired but still waits in
    // the work queue.
    const auto timer = propertyQueue_.sync([this] {
        auto t = timeoutTimer_;
        timeoutTimer_.reset();
        return t;
    });
    if (timer) {
        clock_->cancel(*timer);
    }
}

// --- pinging ----------------------------------------------------------------------------

void EchoPinger::startPinging()
{
    // deliverResponse blocks the work queue while it waits for the delivery queue. Calling this
    // from the delivery queue at that moment would have the two queues wait for each other.
    workQueue_.sync([this] {
        if (!socket_) {
            joinEndedThreads();
            openSocket();
        }
        // A dispatch planned before this start would start a second chain of pings.
        cancelPlan();
        // isPinging_ is left alone. If a ping is still in flight, dispatchPing returns at once and
        // the running chain simply goes on.
        propertyQueue_.sync([this] { killswitch_ = false; });
        dispatchPing();
    });
}

void EchoPinger::stopPinging(bool resetSequence)
{
    std::weak_ptr<EchoPinger> weak = weak_from_this();
    workQueue_.async([weak, resetSequence] {
        if (auto pinger = weak.lock()) {
            // The socket stays open, so a later start can send without opening a new one.
            pinger->stop(resetSequence, false);
        }
    });
}

void EchoPinger::haltPinging(bool resetSequence)
{
    std::weak_ptr<EchoPinger> weak = weak_from_this();
    workQueue_.async([weak, resetSequence] {
        if (auto pinger = weak.lock()) {
            // Closes the socket as well; the next start has to open another and can therefore fail
            // as make does.
            pinger->stop(resetSequence, true);
        }
    });
}

void EchoPinger::stop(bool resetSequence, bool release)
{
    cancelPlan();
    // The count and the start of the run are copied before any reset, so the report below still
    // describes the run that is ending.
    const auto [n, from] = propertyQueue_.sync([this] {
        killswitch_ = true;
        isPinging_ = false;
        return std::make_pair(trueSequenceIndex_, runStart_);
    });
    // A reply that arrives after this is dropped in handleReceivedData.
    awaitingReply_ = false;
    // The counters are settled before the report, so its receiver sees them reset.
    if (resetSequence) {
        resetCounters();
    }
    reportFinished(n, from);
    if (release) {
        releaseSocket();
    }
}

void EchoPinger::resetCounters()
{
    propertyQueue_.sync([this] {
        sequenceIndex_ = 0;
        trueSequenceIndex_ = 0;
        // Earlier responses stay in the list. With 12 stored, the next run's report starts at
        // index 12.
        runStart_ = responses_.size();
    });
    // Numbering starts again at 0, so entries left from the old run would count against the new
    // run's own pings.
    ignoredIndices_.clear();
}

void EchoPinger::dispatchPing()
{
    const auto [busy, timeout] = propertyQueue_.sync([this] {
        return std::make_pair(isPinging_ || killswitch_, configuration_.timeoutInterval);
    });
    // At most one ping is in flight, and none starts while the pinger is stopped.
    if (busy) {
        return;
    }
    const auto ping = ++pingNumber_;
    sequenceStart_ = clock_->now();
    sentAt_.reset();
    awaitingReply_ = false;
    // The timer ends only the ping it was made for.
    const std::weak_ptr<EchoPinger> weak = weak_from_this();
    // The timer block gets its own copy of the queue, so it can make the hop without first locking
    // the pinger.
    const auto workQueue = workQueue_;
    const auto timer = clock_->schedule(sequenceStart_ + durationOf(timeout), [weak, workQueue, ping] {
        workQueue.async([weak, ping] {
            if (auto pinger = weak.lock()) {
                pinger->timeoutOf(ping);
            }
        });
    });
    const auto previous = propertyQueue_.sync([this, timer] {
        isPinging_ = true;
        auto p = timeoutTimer_;
        timeoutTimer_ = timer;
        return p;
    });
    // A timer is still set here when a stop cut its ping short, since a reply or a timeout clears
    // the field.
    if (previous) {
        clock_->cancel(*previous);
    }
    // Queued rather than called, so a stop already waiting on the serial queue runs first and the
    // send is then skipped.
    workQueue_.async([weak, ping] {
        if (auto pinger = weak.lock()) {
            pinger->sendStep(ping);
        }
    });
}

PelkoNetworking::Bytes EchoPinger::buildEchoRequest(std::uint16_t identifier, std::uint16_t sequenceNumber) const
{
    return icmp_.buildEchoRequest(identifier, sequenceNumber, fingerprint_, configuration().payloadSize);
}

void EchoPinger::sendStep(std::uint64_t ping)
{
    // A stop since the dispatch ended this ping already.
    const auto [destination, sequence, timeout, pinging] = propertyQueue_.sync([this] {
        return std::make_tuple(destination_, sequenceIndex_, configuration_.timeoutInterval, isPinging_);
    });
    // The number rules out a send left over from an earlier dispatch, and the flag rules out one
    // whose ping was stopped before a newer dispatch came.
    if (ping != pingNumber_ || !pinging) {
        return;
    }
    PelkoNetworking::Bytes request;
    try {
        request = buildEchoRequest(identifier_, sequence);
    } catch (const PingError& e) {
        recordFailure(e);
        return;
    } catch (...) {
        recordFailure(PingError::packageCreationFailed(std::current_exception()));
        return;
    }
    if (!socket_) {
        // The reply timer ends this ping.
        return;
    }
    PelkoNetworking::AsyncPinger::Destination d;
    d.ipv4Address = destination.ipv4Address;
    // When the stored bytes yield no address, the request goes to 0.0.0.0.
    const auto address = d.address().value_or(std::array<std::uint8_t, 4>{});
    sentAt_ = clock_->now();
    const int result = socket_->socket->send(request, address, timeout);
    if (result == Platform::IcmpSocket::sent) {
        // A very fast reply is not lost by setting this after the send: its handler waits for the
        // work queue, which is still busy with this step.
        awaitingReply_ = true;
    } else if (result == Platform::IcmpSocket::sendTimeout) {
        recordFailure(PingError::plain(Case::requestTimeout));
    } else {
        recordFailure(PingError::plain(Case::requestError));
    }
}

void EchoPinger::recordFailure(const PingError& error)
{
    // The ping stays in flight until its own timer ends it: planning the next ping here as
    // well would start a second chain of pings.
    const auto response = makeResponse(error, std::nullopt, std::nullopt);
    // The timer later ends the same ping with responseTimeout, so a failed send of number 3 can
    // leave two responses numbered 3, first the failure and then the timeout.
    ignoredIndices_.insert(response.sequenceNumber);
    deliverResponse(response);
}

void EchoPinger::handleReceivedData(const SocketBox* from, std::span<const std::uint8_t> datagram,
                                    Platform::Clock::TimePoint receivedAt)
{
    const auto [stopped, sequence] = propertyQueue_.sync([this] { return std::make_pair(killswitch_, sequenceIndex_); });
    // Nothing awaiting a reply: a duplicate, or a reply to no ping of ours; or read from a
    // socket released since.
    if (stopped || !awaitingReply_ || from != socket_.get()) {
        return;
    }
    std::optional<PingError> error;
    try {
        // A datagram that is not the reply to this ping leaves everything as it was: the timer
        // keeps running and a later datagram can still match. A PingError, by contrast, ends the
        // ping with that error.
        if (!icmp_.checkReply(datagram, fingerprint_, identifier_, ignoredIndices_, sequence)) {
            return;
        }
    } catch (const PingError& e) {
        error = e;
    } catch (const std::exception& e) {
        std::cout << "Unhandled error thrown: " << e.what() << std::endl;
    }
    cancelTimer();
    std::optional<IPHeader> header;
    if (!error) {
        header = IPHeader::from(datagram);
    }
    // An answered number is done: its duplicates are dropped like late replies.
    ignoredIndices_.insert(sequence);
    endPing(error, static_cast<std::int64_t>(datagram.size()), header, receivedAt);
}

void EchoPinger::timeout()
{
    std::weak_ptr<EchoPinger> weak = weak_from_this();
    // Fixes the number at the time of the call, so the queued block cannot end a ping dispatched
    // in the meantime. Waiting on the work queue makes this call subject to the same deadlock rule
    // as startPinging.
    const auto ping = workQueue_.sync([this] { return pingNumber_; });
    workQueue_.async([weak, ping] {
        if (auto pinger = weak.lock()) {
            pinger->timeoutOf(ping);
        }
    });
}

void EchoPinger::timeoutOf(std::uint64_t ping)
{
    if (ping != pingNumber_) {
        return;
    }
    // Checks and clears the timer in one step, so a reply and a timeout cannot both end the same
    // ping.
    const bool wasCurrent = propertyQueue_.sync([this] {
        const bool current = timeoutTimer_.has_value();
        timeoutTimer_.reset();
        return current;
    });
    // Answered, released or halted since: nothing of this ping is left to end.
    if (!wasCurrent) {
        return;
    }
    // A reply that comes after the deadline must not be taken for the answer to a later ping.
    ignoredIndices_.insert(propertyQueue_.sync([this] { return sequenceIndex_; }));
    endPing(PingError::plain(Case::responseTimeout), std::nullopt, std::nullopt);
}

void EchoPinger::endPing(std::optional<PingError> error, std::optional<std::int64_t> byteCount,
                         std::optional<IPHeader> header, std::optional<Platform::Clock::TimePoint> receivedAt)
{
    awaitingReply_ = false;
    // Built before advanceSequence, because makeResponse reads the current sequence numbers.
    // Planning comes last, because it compares the advanced number with the target.
    const auto response = makeResponse(std::move(error), byteCount, header, receivedAt);
    propertyQueue_.sync([this] { isPinging_ = false; });
    deliverResponse(response);
    advanceSequence();
    planNextPing();
}

PingResponse EchoPinger::makeResponse(std::optional<PingError> error, std::optional<std::int64_t> byteCount,
                                      std::optional<IPHeader> header,
                                      std::optional<Platform::Clock::TimePoint> receivedAt) const
{
    PingResponse r;
    r.identifier = identifier_;
    // Address and both numbers are read in one visit to the property queue, so no setter can come
    // between them.
    propertyQueue_.sync([&] {
        r.ipAddress = destination_.ip();
        r.sequenceNumber = sequenceIndex_;
        r.trueSequenceNumber = trueSequenceIndex_;
    });
    // A datagram stamped before the send, for example one that had been waiting for the work
    // queue, would give a negative duration. Raising its arrival to the send time gives 0 instead.
    r.duration = receivedAt && sentAt_ ? secondsBetween(*sentAt_, std::max(*sentAt_, *receivedAt))
                                       : secondsBetween(sequenceStart_, clock_->now());
    r.error = std::move(error);
    r.byteCount = byteCount;
    r.ipHeader = header;
    return r;
}

void EchoPinger::deliverResponse(const PingResponse& response)
{
    const auto [stopped, observer, delegate] = propertyQueue_.sync([&] {
        // Stored even when the pinger is stopped; only the callbacks are skipped then.
        responses_.push_back(response);
        return std::make_tuple(killswitch_, observer_, delegate_);
    });
    if (stopped) {
        return;
    }
    // The callbacks were copied out first, so they run outside the property queue and may use the
    // getters and setters it backs. The work queue waits for them, so a slow observer delays the
    // next ping.
    currentQueue_.sync([&] {
        if (observer) {
            observer(response);
        }
        if (delegate) {
            delegate->onPingResponse(response);
        }
    });
}

void EchoPinger::advanceSequence()
{
    propertyQueue_.sync([this] {
        // The wire number wraps after 65535 and continues at 0, while trueSequenceIndex_ goes on
        // to 65536.
        sequenceIndex_ = sequenceIndex_ == std::numeric_limits<std::uint16_t>::max() ? 0 : sequenceIndex_ + 1;
        trueSequenceIndex_ =
            trueSequenceIndex_ == std::numeric_limits<std::uint64_t>::max() ? 0 : trueSequenceIndex_ + 1;
    });
}

void EchoPinger::planNextPing()
{
    const auto [target, sequence, halt, interval] = propertyQueue_.sync([this] {
        return std::make_tuple(targetCount_, sequenceIndex_, configuration_.haltAfterTarget, configuration_.pingInterval);
    });
    // The index was already advanced for the ping that just ended. With a target of 3, pings 0, 1
    // and 2 go out, and after the third the index is 3 and the run is complete.
    if (target && static_cast<std::int64_t>(sequence) >= *target) {
        if (halt) {
            // Reports the run, resets the counters and closes the socket, so a later start begins
            // again at number 0.
            stop(true, true);
        } else {
            const auto [n, from] = propertyQueue_.sync([this] { return std::make_pair(trueSequenceIndex_, runStart_); });
            // Without the halt, the socket and counters are kept, and a later start continues the
            // numbering.
            reportFinished(n, from);
        }
    }
    const bool stopped = propertyQueue_.sync([this] { return killswitch_; });
    // The sequence value was read before stop could reset the counter, so the target still counts
    // as reached here.
    if (stopped || (target && *target <= static_cast<std::int64_t>(sequence))) {
        return;
    }
    // Held weakly, so a dropped pinger stops; timed on the pinger's own clock.
    cancelPlan();
    const auto plan = planNumber_;
    const std::weak_ptr<EchoPinger> weak = weak_from_this();
    const auto run = [weak, plan] {
        if (auto pinger = weak.lock()) {
            pinger->dispatchPlanned(plan);
        }
    };
    // The dispatch is still queued, not called directly, so blocks already waiting on the work
    // queue, such as a stop, get their turn between pings.
    if (interval <= 0) {
        workQueue_.async(run);
        return;
    }
    const auto workQueue = workQueue_;
    // The interval runs from the end of the ping, not from its dispatch. With an interval of 1
    // second and a reply after 0.2, dispatches are about 1.2 seconds apart.
    planTimer_ = clock_->schedule(clock_->now() + durationOf(interval), [workQueue, run] { workQueue.async(run); });
}

void EchoPinger::dispatchPlanned(std::uint64_t plan)
{
    // A start, a stop or a newer plan has raised the number since, so this dispatch no longer
    // belongs to the current chain.
    if (plan != planNumber_) {
        return;
    }
    // The timer has fired, so its id is dropped and cancelPlan will not try to cancel it.
    planTimer_.reset();
    dispatchPing();
}

void EchoPinger::cancelPlan()
{
    // Raised even when no timer is set, because a plan without an interval exists only as a block
    // in the work queue.
    ++planNumber_;
    if (planTimer_) {
        clock_->cancel(*planTimer_);
        planTimer_.reset();
    }
}

void EchoPinger::reportFinished(std::uint64_t transmitted, std::size_t from)
{
    const auto [finished, run] = propertyQueue_.sync([this, from] {
        // Keeps the begin iterator inside the list; a run without responses gives an empty range.
        const auto start = std::min(from, responses_.size());
        return std::make_pair(finished_, std::vector<PingResponse>(responses_.begin() + static_cast<std::ptrdiff_t>(start),
                                                                   responses_.end()));
    });
    if (!finished) {
        return;
    }
    PingResult result;
    std::vector<double> durations;
    for (const auto& r : run) {
        // A response without an error counts as received. Of three ended pings with one timed out,
        // received is 2, transmitted is 3 and the loss is one third.
        if (!r.error) {
            durations.push_back(r.duration);
        }
    }
    result.roundtrip = PingResult::Roundtrip::of(durations);
    result.packetsReceived = durations.size();
    result.packetsTransmitted = transmitted;
    result.responses = std::move(run);
    // Called directly on the work queue, not through currentQueue_ as the observer is, so later
    // ping steps wait until it returns.
    finished(result);
}

} // namespace OVModels
