/*
 * Pings one IPv4 destination over ICMP, one echo request at a time, and hands the collected
 * responses to an awaiting task. The cycle is planNextPing, dispatchPing, then handleReceivedData
 * or handleTimeout, which record a response, advance the counters and plan again; a failed send
 * goes straight back to planning. A delegate decides after each round whether to go on. start()
 * has to run on the thread whose run loop will serve the pinger, since timers and socket are tied
 * to that loop. The outcome leaves through ResultHandler, where the first of finish and cancel
 * wins.
 */
#include "PelkoNetworking/AsyncPinger.hpp"

#include "AsyncPelko/TaskBuilder.hpp"
#include "PelkoNetworking/TaskBody.hpp"
#include "Support/UUID.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace PelkoNetworking {

namespace {

double secondsBetween(Platform::Clock::TimePoint from, Platform::Clock::TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

Platform::Clock::Duration durationOf(double seconds)
{
    // Capped far beyond any real interval, so the conversion cannot overflow.
    const double capped = std::min(seconds, 1e9);
    // With a clock counting nanoseconds, the cap of 1e9 seconds becomes 1e18 ticks, still below
    // the 64-bit limit of about 9.2e18.
    return std::chrono::duration_cast<Platform::Clock::Duration>(std::chrono::duration<double>(capped));
}

// NaN needs the isfinite test, because it compares false with everything and would pass the sign
// check. Zero is accepted: a ping interval of 0 means the next ping is posted at once.
void requireDuration(double value, const char* what)
{
    if (!std::isfinite(value) || value < 0) {
        throw std::invalid_argument(std::string("AsyncPinger.Config: ") + what + " must be finite and not negative");
    }
}

} // namespace

bool AsyncPingerDelegate::asyncPingerShouldSendNextPing(AsyncPinger&, const AsyncPingerState& state)
{
    return !state.hasReachedTargetCount;
}

AsyncPinger::Destination AsyncPinger::Destination::withIPv4Address(const std::string& text)
{
    Destination d;
    d.host = text;
    d.ipv4Address.assign(16, 0);
    d.ipv4Address[0] = 16;
    d.ipv4Address[1] = 2;
    // c_str() would end at an embedded null and parse only the part before it, so such text is
    // treated as unparsable.
    const in_addr_t address = text.find('\0') == std::string::npos ? ::inet_addr(text.c_str()) : INADDR_NONE;
    std::memcpy(d.ipv4Address.data() + 4, &address, 4);
    return d;
}

std::optional<std::array<std::uint8_t, 4>> AsyncPinger::Destination::address() const
{
    if (ipv4Address.size() < 16) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 4>{ipv4Address[4], ipv4Address[5], ipv4Address[6], ipv4Address[7]};
}

std::optional<std::string> AsyncPinger::Destination::ip() const
{
    const auto a = address().value_or(std::array<std::uint8_t, 4>{});
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

AsyncPinger::Config::Config(Destination destination, double timeoutInterval, double pingInterval, std::int64_t targetCount,
                            std::optional<std::string> socketBindToInterface, std::optional<std::int64_t> timeToLive,
                            std::optional<std::int64_t> payloadSize, std::weak_ptr<AsyncPingerDelegate> delegate)
    : destination(std::move(destination)),
      timeoutInterval(timeoutInterval),
      pingInterval(pingInterval),
      targetCount(targetCount),
      socketBindToInterface(std::move(socketBindToInterface)),
      timeToLive(timeToLive),
      payloadSize(payloadSize.value_or(16)),
      delegate(std::move(delegate))
{
    // Checked here because durationOf caps large values only; NaN or a negative interval would
    // pass through it into the timers.
    requireDuration(timeoutInterval, "the timeout");
    requireDuration(pingInterval, "the ping interval");
}

// A fraction, not a percentage: 10 transmitted and 8 received give 0.2. With nothing transmitted
// there is no ratio, hence no value.
std::optional<double> AsyncPinger::PingResult::packetLoss() const
{
    if (packetsTransmitted == 0) {
        return std::nullopt;
    }
    return 1.0 - static_cast<double>(packetsReceived) / static_cast<double>(packetsTransmitted);
}

// Transmitted packets are taken from the sequence index, which a failed send does not advance,
// while attempts include such failures. Three attempts with one failed send, one timeout and one
// good reply give attemptsMade 3, packetsTransmitted 2, packetsReceived 1 and a loss of 0.5.
// Responses with an error stay in the list but are left out of the round-trip sample.
AsyncPinger::PingResult AsyncPinger::PingResult::make(std::vector<PingResponse> responses, std::uint16_t sequenceIndex,
                                                      std::uint64_t attemptsCount)
{
    PingResult result;
    std::vector<double> sample;
    for (const auto& r : responses) {
        if (!r.error) {
            sample.push_back(r.duration);
        }
    }
    result.roundtrip = Roundtrip::of(sample);
    result.responses = std::move(responses);
    result.attemptsMade = attemptsCount;
    result.packetsTransmitted = sequenceIndex;
    result.packetsReceived = static_cast<std::int64_t>(sample.size());
    return result;
}

asio::awaitable<std::shared_ptr<AsyncPinger::ResultHandler>> AsyncPinger::ResultHandler::make()
{
    auto [task, continuation] = co_await AsyncPelko::makeDetachedThrowingTask<PingResult>();
    co_return std::make_shared<ResultHandler>(std::move(task), std::move(continuation));
}

void AsyncPinger::ResultHandler::finish(std::vector<PingResponse> responses, std::uint16_t sequenceIndex,
                                        std::uint64_t attemptsCount)
{
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        // Claimed under the lock before delivery starts, so a cancel arriving while the detached
        // task is still pending returns early and the continuation is not resumed twice.
        finished_ = true;
    }
    // Handing a result to its awaiting side copies it several times: for a long run that costs
    // milliseconds, which the pinger's thread, perhaps serving other pingers, does not pay.
    auto self = shared_from_this();
    AsyncPelko::Task<void>::detached(detail::taskBody(&deliver, self, std::move(responses), sequenceIndex, attemptsCount));
}

// Takes the handler as a shared pointer so that it outlives the pinger until the result is
// delivered. The continuation is resumed before settled(), so the settle action runs after the
// result has been handed over.
asio::awaitable<void> AsyncPinger::ResultHandler::deliver(std::shared_ptr<ResultHandler> self, std::vector<PingResponse> responses,
                                                         std::uint16_t sequenceIndex, std::uint64_t attemptsCount)
{
    self->continuation_.resume(PingResult::make(std::move(responses), sequenceIndex, attemptsCount));
    self->settled();
    co_return;
}

// Does nothing once a result was claimed, so the destructor may call it after a normal finish.
// Responses collected so far are dropped: the awaiting side gets the canceled error instead.
void AsyncPinger::ResultHandler::cancel()
{
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        finished_ = true;
        continuation_.resumeThrowing(PingError::plain(PingError::Case::canceled));
    }
    // Called after the lock is released, because settled() takes the same mutex.
    settled();
}

// Runs the action at once if the outcome is already settled, otherwise keeps it for settled(). One
// action is held at a time: a second registration before settling replaces the first.
void AsyncPinger::ResultHandler::onSettled(std::function<void()> action)
{
    {
        std::lock_guard lock(mutex_);
        if (!settled_) {
            onSettled_ = std::move(action);
            return;
        }
    }
    action();
}

void AsyncPinger::ResultHandler::settled()
{
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        settled_ = true;
        // Swapped out under the lock and run outside it, so the action runs once and may itself
        // call into the handler.
        action.swap(onSettled_);
    }
    if (action) {
        action();
    }
}

std::shared_ptr<AsyncPinger> AsyncPinger::make(std::shared_ptr<ResultHandler> resultHandler, Config config,
                                               std::shared_ptr<AsyncPingerThreadHandlerProtocol> threadHandler,
                                               std::shared_ptr<Platform::IcmpSocketFactory> sockets)
{
    if (!resultHandler || !threadHandler || !sockets) {
        throw std::invalid_argument("AsyncPinger: needs a result handler, a thread owner and a socket factory");
    }
    // The pinger has to be owned by a shared pointer: timers and posted steps use
    // shared_from_this, and openSocket uses weak_from_this.
    return std::shared_ptr<AsyncPinger>(
        new AsyncPinger(std::move(resultHandler), std::move(config), std::move(threadHandler), std::move(sockets)));
}

// ipText_ is built from config_ and pingStartDate_ from clock_, so those members must stay
// declared ahead of them. The identifier and fingerprint are fixed for the whole run: they go into
// every request and checkReply matches replies against them.
AsyncPinger::AsyncPinger(std::shared_ptr<ResultHandler> resultHandler, Config config,
                         std::shared_ptr<AsyncPingerThreadHandlerProtocol> threadHandler,
                         std::shared_ptr<Platform::IcmpSocketFactory> sockets)
    : resultHandler_(std::move(resultHandler)),
      identifier_(randomUInt16(65535)),
      fingerprint_(Support::UUID::random().bytes()),
      threadHandler_(std::move(threadHandler)),
      sockets_(std::move(sockets)),
      config_(std::move(config)),
      clock_(Platform::Clock::current()),
      defaultDelegate_(std::make_shared<DefaultDelegate>()),
      ipText_(config_.destination.ip()),
      pingStartDate_(clock_->now())
{
    // Paired with the killThread call in the destructor's last step.
    threadHandler_->retainThread();
}

AsyncPinger::~AsyncPinger()
{
    // If no outcome was delivered yet, the awaiting side gets an error here rather than waiting
    // forever.
    resultHandler_->cancel();
    struct Leftovers {
        std::unique_ptr<Platform::IcmpSocket> socket;
        std::shared_ptr<PingerContainer> container;
        std::shared_ptr<Platform::RunLoop> loop;
        std::optional<Platform::RunLoop::TimerId> timeout;
        std::optional<Platform::RunLoop::TimerId> interval;
    };
    // The cleanup outlives this object, so what it needs is moved out and no callback captures
    // this. The shared struct also lets copyable std::function objects refer to the move-only
    // socket.
    auto left = std::make_shared<Leftovers>(
        Leftovers{std::move(socket_), std::move(container_), std::move(loop_), timeoutTimer_, intervalTimer_});
    if (left->container) {
        // A datagram callback that still runs before the socket is invalidated sees this flag and
        // returns.
        left->container->valid = false;
    }
    auto handler = threadHandler_;
    // The socket is closed on the thread before its owner may end the thread.
    handler->withThreadIfExists([left, handler](std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread) {
        std::function<void()> invalidate = [left] {
            if (left->socket) {
                left->socket->invalidate();
            }
            if (left->loop) {
                for (auto timer : {left->timeout, left->interval}) {
                    if (timer) {
                        left->loop->invalidateTimer(*timer);
                    }
                }
            }
        };
        std::function<void()> after = [left, handler] {
            // Without a thread (or when it refused the step) the socket is closed here.
            left->socket.reset();
            handler->killThread();
        };
        // Detached because a destructor cannot await the step on the pinger's thread.
        AsyncPelko::Task<void>::detached(detail::taskBody(&endOfLife, thread, invalidate, after));
    });
}

// Runs the invalidation on the thread if there is one, then the final step in every case. An
// exception from execute is swallowed because skipping after() would leave the constructor's
// retainThread without its killThread.
asio::awaitable<void> AsyncPinger::endOfLife(std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread,
                                             std::function<void()> invalidate, std::function<void()> after)
{
    if (thread) {
        try {
            co_await thread->execute(invalidate);
        } catch (...) {
        }
    }
    after();
}

void AsyncPinger::start()
{
    loop_ = Platform::RunLoop::current();
    started_ = true;
    // Room for the run's responses at once: growing the list copies it, into fresh pages each
    // time, on the pinger's thread. Capped, as a delegate may end a long count early.
    constexpr std::int64_t reservedAtMost = 16384;
    // Clamped before the cast, as a negative count would turn into a huge size. A target of 100
    // reserves 100, a million reserves 16384, and -1 reserves nothing.
    responses_.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(config_.targetCount, 0, reservedAtMost)));
    planNextPing();
}

// Unlike a finished run, this does not release the socket; the destructor closes it on the thread.
// The invalid container keeps later datagrams from reaching the pinger.
void AsyncPinger::cancel()
{
    if (container_) {
        container_->valid = false;
    }
    canceled_ = true;
    // Timers hold the pinger; a cancelled run needs neither.
    invalidateTimer(timeoutTimer_);
    invalidateTimer(intervalTimer_);
    inFlight_ = false;
    resultHandler_->cancel();
}

// Before start() there is no loop, so there is only the id to clear. Clearing it also makes
// repeated calls harmless.
void AsyncPinger::invalidateTimer(std::optional<Platform::RunLoop::TimerId>& timer)
{
    if (timer && loop_) {
        loop_->invalidateTimer(*timer);
    }
    timer.reset();
}

void AsyncPinger::planNextPing()
{
    if (stopped()) {
        return;
    }
    // The target is compared with attempts, so failed sends count towards it and a dead network
    // cannot keep a default run going forever. The test for zero or less comes first because a
    // negative target cast to unsigned would look unreachable; with the default delegate such a
    // run ends with no ping sent.
    const AsyncPingerState state{
        sequenceIndex_, attemptsCount_,
        config_.targetCount <= 0 || attemptsCount_ >= static_cast<std::uint64_t>(config_.targetCount), responses_};
    auto delegate = config_.delegate.lock();
    const bool goOn = delegate ? delegate->asyncPingerShouldSendNextPing(*this, state)
                               : defaultDelegate_->asyncPingerShouldSendNextPing(*this, state);
    if (!goOn) {
        if (container_) {
            container_->valid = false;
        }
        finished_ = true;
        // Nothing reads the list after the run's end.
        resultHandler_->finish(std::move(responses_), sequenceIndex_, attemptsCount_);
        releaseSocket();
        return;
    }
    auto self = shared_from_this();
    // The index stays 0 until a first ping is answered or times out, so failed first sends are
    // retried without the interval.
    if (sequenceIndex_ == 0 || config_.pingInterval == 0) {
        // Posted, never nested: endless immediate retries cannot grow the stack.
        loop_->perform([self] { self->dispatchPing(); });
        return;
    }
    invalidateTimer(intervalTimer_);
    // The interval counts from the end of the previous ping, not its start: with 1 s and a reply
    // after 0.2 s, requests are about 1.2 s apart.
    intervalTimer_ = loop_->addTimer(clock_, clock_->now() + durationOf(config_.pingInterval), [self] {
        self->intervalTimer_.reset();
        self->dispatchPing();
    });
}

void AsyncPinger::dispatchPing()
{
    // This step was posted or timed earlier, and the run may have been cancelled since.
    if (stopped() || inFlight_) {
        return;
    }
    std::optional<PingError> failure;
    bool settingUp = false;
    try {
        if (!socket_) {
            // Lets the catch-all below tell a failed socket setup from a failure while building or
            // sending the request.
            settingUp = true;
            openSocket();
            settingUp = false;
        }
        const auto request = icmp_.buildEchoRequest(identifier_, sequenceIndex_, fingerprint_, config_.payloadSize);
        invalidateTimer(timeoutTimer_);
        // Numbers each armed timeout separately, since a retry after a failed send reuses the same
        // sequence index.
        const auto ping = ++pingNumber_;
        auto self = shared_from_this();
        timeoutTimer_ = loop_->addTimer(clock_, clock_->now() + durationOf(config_.timeoutInterval), [self, ping] {
            self->timeoutTimer_.reset();
            self->handleTimeout(ping);
        });
        // Taken right before sending, so the measured time leaves out opening the socket and
        // building the request.
        pingStartDate_ = clock_->now();
        const auto address = config_.destination.address().value_or(std::array<std::uint8_t, 4>{});
        const int sent = socket_->send(request, address, config_.timeoutInterval);
        if (sent == Platform::IcmpSocket::sendError) {
            failure = PingError::plain(PingError::Case::requestError);
        } else if (sent == Platform::IcmpSocket::sendTimeout) {
            failure = PingError::plain(PingError::Case::requestTimeout);
        } else if (sent != Platform::IcmpSocket::sent) {
            failure = PingError::plain(PingError::Case::unknownRequestError);
        } else {
            // Set only after a successful send; until then replies and timeouts are ignored.
            inFlight_ = true;
        }
    } catch (const PingError& e) {
        failure = e;
    } catch (...) {
        if (settingUp) {
            // A half-made socket is not kept.
            socket_.reset();
            failure = PingError::socketCreationFailed(std::current_exception());
        } else {
            failure = PingError::packageCreationFailed(std::current_exception());
        }
    }
    if (failure) {
        invalidateTimer(timeoutTimer_);
        // Recorded before the count goes up, so the response carries the number of attempts before
        // it. The sequence index is left alone and the next attempt uses it again.
        makeResponse(failure, std::nullopt, std::nullopt);
        ++attemptsCount_;
        planNextPing();
    }
}

void AsyncPinger::openSocket()
{
    auto container = std::make_shared<PingerContainer>();
    // The socket's callback holds this container, and the container holds the pinger weakly, so an
    // open socket does not keep the pinger alive.
    container->pinger = weak_from_this();
    container_ = container;
    socket_ = sockets_->makeSocket(identifier_, {fingerprint_[0], fingerprint_[1], fingerprint_[2], fingerprint_[3]});
    // Always throws, so the setup steps after a failing option do not run.
    auto fail = [this](int result) {
        // A socket whose options failed is closed, so the next attempt opens a fresh one.
        socket_.reset();
        throw PingError::socketOptionsSetError(result);
    };
    if (const int r = socket_->setNoSigPipe(); r != 0) {
        fail(r);
    }
    if (config_.timeToLive) {
        if (const int r = socket_->setTimeToLive(*config_.timeToLive); r != 0) {
            fail(r);
        }
    }
    if (config_.socketBindToInterface) {
        const unsigned index = sockets_->interfaceIndex(*config_.socketBindToInterface);
        // An unknown name would leave the socket unbound: refused instead.
        if (index == 0) {
            fail(-1);
        }
        if (const int r = socket_->bindToInterface(index); r != 0) {
            fail(r);
        }
    }
    socket_->schedule(loop_, [container](std::span<const std::uint8_t> datagram) {
        if (!container->valid) {
            return;
        }
        if (auto pinger = container->pinger.lock()) {
            pinger->handleReceivedData(datagram);
        }
    });
}

void AsyncPinger::handleReceivedData(std::span<const std::uint8_t> datagram)
{
    // Nothing in flight: a duplicate or a reply to no ping of ours.
    if (stopped() || !inFlight_) {
        return;
    }
    std::optional<PingError> error;
    try {
        if (!icmp_.checkReply(datagram, fingerprint_, identifier_, ignoredIndices_, sequenceIndex_)) {
            // Not the awaited reply: the timeout keeps running and the ping stays in flight.
            return;
        }
    } catch (const PingError& e) {
        // A reply that fails validation still ends the ping. It is recorded with its error and
        // counts as transmitted but not received.
        error = e;
    } catch (...) {
        error = PingError::unknownValidationError(std::current_exception());
    }
    invalidateTimer(timeoutTimer_);
    std::optional<IPHeader> header;
    if (!error) {
        header = IPHeader::from(datagram);
    }
    makeResponse(error, static_cast<std::int64_t>(datagram.size()), header);
    // An answered number is done: its duplicates are dropped like late replies.
    ignoredIndices_.insert(sequenceIndex_);
    inFlight_ = false;
    ++sequenceIndex_;
    ++attemptsCount_;
    planNextPing();
}

// Uses up the sequence index as an answered ping does, and marks it ignored so that a late reply
// is not taken for the next ping's.
void AsyncPinger::handleTimeout(std::uint64_t ping)
{
    // A timer ends only its own ping.
    if (stopped() || !inFlight_ || ping != pingNumber_) {
        return;
    }
    makeResponse(PingError::plain(PingError::Case::responseTimeout), std::nullopt, std::nullopt);
    ignoredIndices_.insert(sequenceIndex_);
    inFlight_ = false;
    ++sequenceIndex_;
    ++attemptsCount_;
    planNextPing();
}

// Reads the current counters and start time, so callers must record the response before advancing
// them. For a timeout the duration is the time waited.
void AsyncPinger::makeResponse(std::optional<PingError> error, std::optional<std::int64_t> byteCount,
                               std::optional<IPHeader> header)
{
    PingResponse r;
    r.identifier = identifier_;
    r.ipAddress = ipText_;
    r.sequenceIndex = sequenceIndex_;
    r.attemptsCount = attemptsCount_;
    r.duration = secondsBetween(pingStartDate_, clock_->now());
    r.error = std::move(error);
    r.byteCount = byteCount;
    r.ipHeader = header;
    responses_.push_back(std::move(r));
}

void AsyncPinger::releaseSocket()
{
    // Runs on the pinger's thread, where the socket's source lives. The object itself goes
    // later: this may run inside its own data callback.
    if (socket_) {
        socket_->invalidate();
        // Made shared because the posted function must be copyable. The empty function holds the
        // last reference, so the socket is destroyed on the loop after the current callback has
        // returned.
        std::shared_ptr<Platform::IcmpSocket> closed(std::move(socket_));
        loop_->perform([closed] {});
    }
    container_.reset();
    invalidateTimer(timeoutTimer_);
    invalidateTimer(intervalTimer_);
}

} // namespace PelkoNetworking
