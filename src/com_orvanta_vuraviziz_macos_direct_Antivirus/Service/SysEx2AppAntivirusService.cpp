/*
 * Sends the extension's call-backs to the application over XPC, each on a route: one user's, or
 * the administrators' when the route is empty. Two paths lead there. Messages whose outcome the
 * caller gets as a promise go straight to deliver, which repeats attempt while no application was
 * reached; the rest are queued by drop or keep on the route's lane, and drainOutbox pops them and
 * calls deliver in turn. outboxMutex_ guards the lanes and is released before the manager is
 * called, a drain is started or a message is sent. The object must be owned by a shared_ptr, since
 * call-backs and drains take references to it.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusService.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/CLQManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/ServiceErrorConversion.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVLog/DiagLog.hpp"
#include "Support/Coding/JSON.hpp"
#include "Support/Promise/PromiseError.hpp"
#include "Support/Promise/PromiseHelpers.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace Antivirus {

using Support::Promise;

// Registers nothing with the manager: weak_from_this gives an empty pointer until a shared_ptr
// owns the object, so the set-up call-back is installed by the first keep instead.
SysEx2AppAntivirusService::SysEx2AppAntivirusService(std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager,
                                                     std::shared_ptr<CLQManager> clqManager,
                                                     AppDeliveryLimits limits)
    : sysEx2AppXPCManager_(std::move(sysEx2AppXPCManager)), clqManager_(std::move(clqManager)), limits_(limits)
{
}

// The call-backs of one user's request: each goes to that user's route.
class SysEx2AppAntivirusService::RequestCallbacks final : public AntivirusServiceDelegate {
public:
    // Holds the service strongly, so a request still running keeps it alive until its call-backs
    // are released.
    RequestCallbacks(std::shared_ptr<SysEx2AppAntivirusService> service, uid_t uid)
        : service_(std::move(service)), route_(uid)
    {
    }

    void willScanFile(const std::string& path) override { service_->willScanFile(route_, path); }
    void didScanFile(const AntivirusScanResult& result, std::int64_t riskLevel) override
    {
        // Takes no route: the result goes to the cloud re-scan check, which is the same whoever
        // asked for the scan.
        service_->didScanFile(result, riskLevel);
    }
    void willScanProvidedPath(const std::string& path) override { service_->willScanProvidedPath(route_, path); }
    void didScanProvidedPath(const std::string& path) override { service_->didScanProvidedPath(route_, path); }
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override
    {
        service_->providedPathScanFailed(route_, path, std::move(error));
    }
    void scanDidFinish(const std::vector<std::string>& paths) override { service_->scanDidFinish(route_, paths); }
    std::shared_ptr<AntivirusServiceDelegate> forRequester(uid_t uid) override
    {
        // Replaces the route instead of nesting: the new call-backs point at the service itself,
        // not at this object.
        return service_->forRequester(uid);
    }

private:
    const std::shared_ptr<SysEx2AppAntivirusService> service_;
    const AppRoute route_;
};

std::shared_ptr<AntivirusServiceDelegate> SysEx2AppAntivirusService::forRequester(uid_t uid)
{
    // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the service.
    return std::make_shared<RequestCallbacks>(shared_from_this(), uid);
}

// The caller holds outboxMutex_. Creates the lane at a route's first use; lanes are held by
// pointer and not erased, so startDraining can use a lane's sender after it has released the
// mutex.
SysEx2AppAntivirusService::Lane& SysEx2AppAntivirusService::laneLocked(const AppRoute& route)
{
    auto& lane = lanes_[route];
    if (!lane) {
        lane = std::make_unique<Lane>();
    }
    return *lane;
}

// The caller holds outboxMutex_. Unlike laneLocked this gives null for an unused route, so asking
// about a route does not create a lane and its dispatch queue.
const SysEx2AppAntivirusService::Lane* SysEx2AppAntivirusService::findLaneLocked(const AppRoute& route) const
{
    const auto found = lanes_.find(route);
    return found != lanes_.end() ? found->second.get() : nullptr;
}

namespace {

// Whether a failed attempt never reached an application that could answer: no endpoint, no
// connection, or the connection failed. Only then is the message tried again; one that timed out
// or was answered with an error was heard, and is not sent twice.
bool connectionFailed(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const XPCConnectionError& failure) {
        // Cases other than unknownError already say that no application was reached. unknownError
        // wraps another error, so the underlying domain and code decide: an interrupted or invalid
        // connection counts as not reached, anything else as heard.
        if (failure.errorCase() != XPCConnectionError::Case::unknownError) {
            return true;
        }
        const auto& underlying = failure.underlying();
        return underlying && underlying->domain() == Platform::XPC::errorDomain &&
               (underlying->code() == static_cast<std::int64_t>(Platform::XPC::ErrorCode::connectionInterrupted) ||
                underlying->code() == static_cast<std::int64_t>(Platform::XPC::ErrorCode::connectionInvalid));
    } catch (...) {
        // Errors of other types land here, among them one thrown by the send function itself, such
        // as a record that does not encode. They would fail the same way again, so deliver does
        // not repeat them.
        return false;
    }
}

// Set-ups that replace the connection while one message is on it: each sends it once more to
// the newer one, without using an attempt, this many times at most (each takes a set-up).
constexpr int maxReplacedResends = 64;

} // namespace

// Makes one call and settles its promise in one of three ways: the application's ack fulfils it,
// the connection's error handler rejects it, or a missing proxy or a throwing send rejects it at
// once.
Promise<void> SysEx2AppAntivirusService::attempt(const AppRoute& route, double timeLimit, const Send& send)
{
    auto [promise, resolver] = Promise<void>::pending();
    // The limit arrives as fractional seconds, so a test's 0.25 keeps its fraction until this cast
    // cuts it to whole ticks of the clock.
    const auto callTimeLimit =
        std::chrono::duration_cast<Platform::Clock::Duration>(std::chrono::duration<double>(timeLimit));
    // The limit is the connection's own: it counts while the application has the message, not
    // while it waits behind others the application has yet to read. Every call ends once there.
    const auto reject = [resolver](std::exception_ptr error) { resolver->reject(error); };
    auto proxy = sysEx2AppXPCManager_->appServiceFor(route, reject, callTimeLimit);
    if (proxy) {
        // An exception must not escape: it would unwind through drainOutbox with the lane still
        // marked as draining, and later messages on that route would find no one to send them.
        try {
            send(*proxy, [resolver] { resolver->fulfill(); });
        } catch (...) {
            reject(std::current_exception());
        }
    } else {
        reject(std::make_exception_ptr(XPCConnectionError::notExist()));
    }
    return promise;
}

Promise<void> SysEx2AppAntivirusService::deliver(double timeLimit, int attempts, Send send)
{
    return deliver(std::nullopt, timeLimit, attempts, std::move(send));
}

// Runs attempts one after another, without a pause, until one is acknowledged, one fails after the
// application had the message, or none is left. With attempts = 4 and no endpoint, attemptsLeft
// goes 3, 2, 1, 0 and the fourth error rejects the promise.
Promise<void> SysEx2AppAntivirusService::deliver(const AppRoute& route, double timeLimit, int attempts, Send send)
{
    auto [promise, resolver] = Promise<void>::pending();
    // State shared by the successive attempts of one message. The promise handlers own it, and it
    // owns the service, so a message under way keeps both alive until it is settled.
    struct Round {
        std::shared_ptr<SysEx2AppAntivirusService> service;
        AppRoute route;
        double timeLimit;
        int attemptsLeft;
        int resendsLeft = maxReplacedResends;
        Send send;
        std::shared_ptr<Support::Resolver<void>> resolver;
        std::uint64_t setUps = 0;

        static void go(const std::shared_ptr<Round>& round)
        {
            --round->attemptsLeft;
            // Read before the attempt: a set-up that happens while the message is out then shows
            // as a changed number in the error handler. Read afterwards, it would be missed.
            round->setUps = round->service->sysEx2AppXPCManager_->setUps(round->route);
            round->service->attempt(round->route, round->timeLimit, round->send)
                .done([round] { round->resolver->fulfill(); })
                .catchError([round](std::exception_ptr error) {
                    if (!connectionFailed(error)) {
                        round->resolver->reject(error);
                        return;
                    }
                    // Caught on a connection a newer set-up replaced: the newer one hears it.
                    const bool replaced =
                        round->service->sysEx2AppXPCManager_->setUps(round->route) != round->setUps;
                    // Gives back the attempt that go has taken. For a pong, attemptsLeft is 0
                    // after its only attempt, returns to 1 here, and the newer connection gets the
                    // message. Once the 64 resends are used, a replaced connection costs an
                    // attempt like any other failure, so a message is sent at most 64 times more
                    // than its attempts.
                    if (replaced && round->resendsLeft > 0) {
                        --round->resendsLeft;
                        ++round->attemptsLeft;
                    }
                    if (round->attemptsLeft <= 0) {
                        round->resolver->reject(error);
                        return;
                    }
                    go(round);
                });
        }
    };
    // At least 1, because go decrements before it tests: starting from 0, a resend after a
    // replaced connection would bring the count back only to 0 and be refused.
    auto round = std::make_shared<Round>(
        Round{shared_from_this(), route, timeLimit, std::max(attempts, 1), maxReplacedResends, std::move(send), resolver, 0});
    Round::go(round);
    return promise;
}

// Queues a message whose outcome no one waits for and returns without sending it. A final failure
// is ignored in drainOutbox.
void SysEx2AppAntivirusService::drop(const AppRoute& route, double timeLimit, int attempts, Send send, bool progress)
{
    // Sent from one queue of the route's own, in the order they were asked for: a scan thread only
    // hands the message over, and what it costs to send is paid beside the scan, not in it. The
    // queue to an application that falls behind is bounded by dropping the oldest progress
    // messages; the others are never dropped here.
    {
        std::lock_guard lock(outboxMutex_);
        auto& lane = laneLocked(route);
        // Only a new progress message pushes out an old one. At 4096 queued the oldest goes first
        // and the new one is added, so the count returns to 4096; erasing from the middle leaves
        // the order of the others as it was.
        if (progress && lane.progressQueued >= maxQueuedProgress) {
            const auto oldest =
                std::find_if(lane.outbox.begin(), lane.outbox.end(), [](const Queued& q) { return q.progress; });
            if (oldest != lane.outbox.end()) {
                lane.outbox.erase(oldest);
                --lane.progressQueued;
            }
        }
        // A keptId of 0 marks a message that is not kept; kept ids start at 1.
        lane.outbox.push_back(Queued{timeLimit, attempts, std::move(send), progress, 0});
        lane.progressQueued += progress ? 1 : 0;
        // A drain already scheduled or running tests for an empty outbox under this same mutex, so
        // it will find the message just added.
        if (lane.draining) {
            return;
        }
        lane.draining = true;
    }
    // Called after the lock is released, since startDraining takes outboxMutex_ itself and a
    // std::mutex cannot be locked twice by one thread.
    startDraining(route);
}

// Registers the set-up call-back once, at the first kept message; before that there is nothing to
// send again. The call-back holds the service weakly because the service owns the manager, and a
// strong reference would keep both alive for good.
void SysEx2AppAntivirusService::watchSetUps()
{
    std::call_once(watchingSetUps_, [this] {
        std::weak_ptr<SysEx2AppAntivirusService> weak = weak_from_this();
        sysEx2AppXPCManager_->setOnSetUp([weak](uid_t uid, bool administrator) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            // A new application: every kept message at rest of its routes goes to it.
            std::vector<AppRoute> start;
            {
                std::lock_guard lock(self->outboxMutex_);
                // A set-up by user 501 concerns the lane of 501 and, if that user is an
                // administrator, also the lane without a uid. Other users' lanes are left alone.
                for (const AppRoute route : {AppRoute(uid), AppRoute()}) {
                    if (!route && !administrator) {
                        continue;
                    }
                    const auto found = self->lanes_.find(route);
                    // Uses find so that a set-up does not create lanes. An end may be queued here
                    // ahead of its turn; drainOutbox puts it back to rest if failures before it
                    // are still untold.
                    if (found != self->lanes_.end() &&
                        self->requeueKeptLocked(*found->second, [](const Kept&) { return true; })) {
                        start.push_back(route);
                    }
                }
            }
            // Started once the lock is gone, as startDraining locks the same mutex.
            for (const auto& route : start) {
                self->startDraining(route);
            }
        });
    });
}

// Like drop, but a copy of the message stays in lane.kept until told removes it, so it can be sent
// again after its attempts are used up.
void SysEx2AppAntivirusService::keep(const AppRoute& route, double timeLimit, int attempts, Send send, bool isEnd)
{
    watchSetUps();
    {
        std::lock_guard lock(outboxMutex_);
        auto& lane = laneLocked(route);
        // The bound counts failures and ends together.
        if (lane.kept.size() >= maxKeptFailures) {
            OVLog::DiagLog::shared()->logError("[Antivirus] too many failures kept for the application; the oldest is dropped");
            const auto oldest = lane.kept.front().id;
            lane.kept.pop_front();
            // The queued copy goes with the kept entry. If it has already been popped, drainOutbox
            // or the handlers told and untold look the id up, find no entry and change nothing for
            // it.
            lane.outbox.erase(std::remove_if(lane.outbox.begin(), lane.outbox.end(),
                                             [oldest](const Queued& q) { return q.keptId == oldest; }),
                              lane.outbox.end());
        }
        // Ids only grow, across all lanes, so comparing two of them tells which message was kept
        // first. failuresBeforeLocked depends on this.
        const auto id = ++nextKeptId_;
        // The entry copies send and the next statement moves it; in the other order the entry
        // would hold an empty function. inFlight starts true because the message is queued
        // straight away.
        lane.kept.push_back(Kept{id, timeLimit, attempts, send, isEnd, true, {}});
        lane.outbox.push_back(Queued{timeLimit, attempts, std::move(send), false, id});
        if (lane.draining) {
            return;
        }
        lane.draining = true;
    }
    startDraining(route);
}

template <typename Eligible>
bool SysEx2AppAntivirusService::requeueKeptLocked(Lane& lane, Eligible eligible)
{
    bool queued = false;
    for (auto& kept : lane.kept) {
        // inFlight covers the whole time from queueing to the outcome, so a message that is
        // waiting or being sent is not queued a second time.
        if (!kept.inFlight && eligible(kept)) {
            kept.inFlight = true;
            // Copies send, since the entry may have to go out again if this sending fails too.
            lane.outbox.push_back(Queued{kept.timeLimit, kept.attempts, kept.send, false, kept.id});
            queued = true;
        }
    }
    // False also when messages were queued but a drain is active, as that drain will reach them.
    // On true, draining is already set and the caller must call startDraining after releasing the
    // lock.
    if (!queued || lane.draining) {
        return false;
    }
    lane.draining = true;
    return true;
}

// Ends do not hold back other ends, and later failures do not count. With failure 1, end 2 and
// failure 3 kept, end 2 waits for 1 but not for 3.
bool SysEx2AppAntivirusService::failuresBeforeLocked(const Lane& lane, std::uint64_t id)
{
    return std::any_of(lane.kept.begin(), lane.kept.end(), [id](const Kept& k) { return !k.isEnd && k.id < id; });
}

// The application has answered a kept message: forget it, then release the ends it held back. With
// failures 1 and 2 and end 3 kept, told(1) leaves the end at rest because 2 remains, and told(2)
// queues it.
void SysEx2AppAntivirusService::told(const AppRoute& route, std::uint64_t id)
{
    // Asked before the mutex is taken, so the manager is not called with outboxMutex_ held.
    const auto connection = sysEx2AppXPCManager_->currentConnection(route);
    bool start = false;
    {
        std::lock_guard lock(outboxMutex_);
        auto& lane = laneLocked(route);
        const auto found = std::find_if(lane.kept.begin(), lane.kept.end(), [id](const Kept& k) { return k.id == id; });
        if (found != lane.kept.end()) {
            lane.kept.erase(found);
        }
        // An end that waited for the failures before it goes once they are all told.
        start = requeueKeptLocked(lane, [&lane, &connection](const Kept& k) {
            // An end whose last sending failed on the current connection stays at rest. With no
            // connection and no earlier failure both sides are null, so the end also waits.
            return k.isEnd && !failuresBeforeLocked(lane, k.id) && k.failedOn.lock() != connection;
        });
    }
    if (start) {
        startDraining(route);
    }
}

// A kept message was not delivered: put it back to rest and note the current connection. Nothing
// is queued here; a later set-up, or a drain that sees another connection, sends it again. With no
// connection the note is empty, so the next live one differs from it.
void SysEx2AppAntivirusService::untold(const AppRoute& route, std::uint64_t id)
{
    const auto connection = sysEx2AppXPCManager_->currentConnection(route);
    std::lock_guard lock(outboxMutex_);
    auto& lane = laneLocked(route);
    const auto found = std::find_if(lane.kept.begin(), lane.kept.end(), [id](const Kept& k) { return k.id == id; });
    if (found != lane.kept.end()) {
        found->inFlight = false;
        found->failedOn = connection;
    }
}

// Call without outboxMutex_ held, and only after setting the lane's draining flag, which keeps a
// second drain of the same lane from being scheduled.
void SysEx2AppAntivirusService::startDraining(const AppRoute& route)
{
    std::weak_ptr<SysEx2AppAntivirusService> weak = weak_from_this();
    const Platform::DispatchQueue* sender = nullptr;
    {
        std::lock_guard lock(outboxMutex_);
        sender = &laneLocked(route).sender;
    }
    // Lanes live as long as the service.
    sender->async([weak, route] {
        // The block holds the service weakly, so a drain still waiting when the service goes away
        // does nothing.
        if (const auto self = weak.lock()) {
            self->drainOutbox(route);
        }
    });
}

// Sends until the lane is empty, on the lane's serial queue. It does not wait for the outcome of a
// message before taking the next, so the order holds for first attempts, while a repeated message
// may arrive after later ones.
void SysEx2AppAntivirusService::drainOutbox(const AppRoute& route)
{
    std::weak_ptr<SysEx2AppAntivirusService> weak = weak_from_this();
    for (;;) {
        Queued next;
        {
            std::lock_guard lock(outboxMutex_);
            auto& lane = laneLocked(route);
            // The test and the clearing of the flag share one lock. Otherwise a message added
            // between them would see a drain still active, start none, and stay unsent until
            // another message came.
            if (lane.outbox.empty()) {
                lane.draining = false;
                return;
            }
            next = std::move(lane.outbox.front());
            lane.outbox.pop_front();
            lane.progressQueued -= next.progress ? 1 : 0;
        }
        // Paced by what the application reads; the scan thread that queued this never waits.
        const auto connection = sysEx2AppXPCManager_->currentConnection(route);
        if (connection) {
            // fetch_add returns the count before the addition: the first two senders see 0 and 1
            // and wait, a third sees 2 and goes on at once. The subtraction below runs in either
            // case, because the addition did.
            if (pacedWaits_.fetch_add(1) < maxPacedWaits) {
                connection->waitForSendBacklogBelow(appBacklogBytes, limits_.appBacklogWait);
            }
            pacedWaits_.fetch_sub(1);
        }
        {
            // Taken anew because the mutex was free during the wait: the popped message may have
            // been pushed out of kept, or its place among the failures may have changed.
            std::lock_guard lock(outboxMutex_);
            auto& lane = laneLocked(route);
            // A connection other than the one a kept message failed on is another chance for it.
            if (connection) {
                // The result can be ignored: draining is set while this loop runs, so nothing has
                // to be started, and what is queued here is popped in a later pass.
                requeueKeptLocked(lane, [&lane, &connection](const Kept& k) {
                    return k.failedOn.lock() != connection && !(k.isEnd && failuresBeforeLocked(lane, k.id));
                });
            }
            if (next.keptId != 0) {
                const auto found = std::find_if(lane.kept.begin(), lane.kept.end(),
                                                [&next](const Kept& k) { return k.id == next.keptId; });
                // Pushed out by newer failures after it was popped, so it is no longer sent.
                if (found == lane.kept.end()) {
                    continue;
                }
                if (found->isEnd && failuresBeforeLocked(lane, found->id)) {
                    // Waits at rest until the failures before it are told.
                    found->inFlight = false;
                    // It was not sent, so no connection counts as failed for it. With an old mark
                    // for the current connection left in place, told would pass it over when the
                    // last failure before it is answered.
                    found->failedOn.reset();
                    continue;
                }
            }
        }
        // Runs without the mutex, because told and untold lock it when the outcome arrives.
        auto delivered = deliver(route, next.timeLimit, next.attempts, std::move(next.send));
        if (next.keptId == 0) {
            delivered.catchError([](std::exception_ptr) {});
            continue;
        }
        const auto id = next.keptId;
        // The outcome either removes the entry or puts it back to rest. The service is held
        // weakly, so an outcome that comes after its end is ignored.
        delivered
            .done([weak, route, id] {
                if (const auto self = weak.lock()) {
                    self->told(route, id);
                }
            })
            .catchError([weak, route, id](std::exception_ptr) {
                if (const auto self = weak.lock()) {
                    self->untold(route, id);
                }
            });
    }
}

// Counts messages at rest as well as those queued or being sent. A route never used gives 0.
std::size_t SysEx2AppAntivirusService::keptMessages(const AppRoute& route) const
{
    std::lock_guard lock(outboxMutex_);
    const auto* lane = findLaneLocked(route);
    return lane ? lane->kept.size() : 0;
}

// Leaves out the message drainOutbox has popped, even while it waits for the backlog to shrink.
std::size_t SysEx2AppAntivirusService::queuedMessages(const AppRoute& route) const
{
    std::lock_guard lock(outboxMutex_);
    const auto* lane = findLaneLocked(route);
    return lane ? lane->outbox.size() : 0;
}

// Goes to deliver directly, past the lane, so it does not wait behind a scan's queued messages.
Promise<void> SysEx2AppAntivirusService::pong()
{
    return deliver(limits_.messageTimeLimit, 1, [](SysExAntivirusDelegateProtocol& app, auto ack) { app.pong(std::move(ack)); });
}

Promise<void> SysEx2AppAntivirusService::pongTo(uid_t requester)
{
    return deliver(AppRoute(requester), limits_.messageTimeLimit, 1,
                   [](SysExAntivirusDelegateProtocol& app, auto ack) { app.pong(std::move(ack)); });
}

// The count is captured by value because send can run again after this call has returned.
Promise<void> SysEx2AppAntivirusService::realTimeCountUpdatedTo(std::int64_t count)
{
    return deliver(limits_.messageTimeLimit, 1, [count](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.realTimeCountUpdatedTo(count, std::move(ack));
    });
}

// Converted once, before sending, so both attempts carry the same domain and code. The 10 s limit
// is the class constant and does not change with limits_.
Promise<void> SysEx2AppAntivirusService::realtimeExperiencedError(std::exception_ptr error)
{
    const auto converted = defaultNSError(error);
    return deliver(errorReportTimeLimit, 2, [converted](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.realtimeExperiencedError(converted, std::move(ack));
    });
}

Promise<void> SysEx2AppAntivirusService::esClientManagerExperiencedError(std::exception_ptr error)
{
    const auto converted = defaultNSError(error);
    return deliver(errorReportTimeLimit, 2, [converted](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.esClientManagerExperiencedError(converted, std::move(ack));
    });
}

// Past the lane like pong. The promise is rejected when the fourth attempt reaches no application,
// or earlier if one that had the message failed to acknowledge it.
Promise<void> SysEx2AppAntivirusService::requestToTerminate()
{
    return deliver(limits_.messageTimeLimit, 4,
                   [](SysExAntivirusDelegateProtocol& app, auto ack) { app.didRequestToTerminate(std::move(ack)); });
}

// The ack carries no value: it says that the question arrived, not what the user chose.
void SysEx2AppAntivirusService::didRequestWebcamPermission(const std::string& appPath, std::int32_t pid,
                                                           std::int64_t timeout)
{
    drop(std::nullopt, limits_.messageTimeLimit, 4, [appPath, pid, timeout](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.didRequestWebcamPermission(appPath, pid, timeout, std::move(ack));
    });
}

void SysEx2AppAntivirusService::didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid,
                                                               std::int64_t timeout, const std::string& folder,
                                                               const std::string& signingId)
{
    // Captures copies, the strings behind the reference parameters included, since the message is
    // sent after this call returns.
    drop(std::nullopt, limits_.messageTimeLimit, 4, [=](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.didRequestRansomwarePermission(appPath, pid, timeout, folder, signingId, std::move(ack));
    });
}

void SysEx2AppAntivirusService::willScanFile(const std::string& path) { willScanFile(std::nullopt, path); }

// The only message sent as progress, and so the only one that may be pushed out of a full lane.
void SysEx2AppAntivirusService::willScanFile(const AppRoute& route, const std::string& path)
{
    drop(
        route, limits_.messageTimeLimit, 2,
        [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.willScanFileAt(path, std::move(ack)); }, true);
}

// Without a cloud manager the result is dropped here and no application is told.
void SysEx2AppAntivirusService::didScanFile(const AntivirusScanResult& result, std::int64_t riskLevel)
{
    if (clqManager_) {
        clqManager_->scanIfNeeded(result, riskLevel, AVScannerType::manualOrScheduled,
                                  OVAVModels::ScanType::customScan());
    }
}

void SysEx2AppAntivirusService::willScanProvidedPath(const std::string& path)
{
    willScanProvidedPath(std::nullopt, path);
}

// Not marked as progress, so it keeps its place in the lane among the willScanFile messages around
// it even when those are thinned out.
void SysEx2AppAntivirusService::willScanProvidedPath(const AppRoute& route, const std::string& path)
{
    drop(route, limits_.messageTimeLimit, 4,
         [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.willScanProvidedPath(path, std::move(ack)); });
}

void SysEx2AppAntivirusService::didScanProvidedPath(const std::string& path) { didScanProvidedPath(std::nullopt, path); }

void SysEx2AppAntivirusService::didScanProvidedPath(const AppRoute& route, const std::string& path)
{
    drop(route, limits_.messageTimeLimit, 4,
         [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.didScanProvidedPath(path, std::move(ack)); });
}

void SysEx2AppAntivirusService::providedPathScanFailed(const std::string& path, std::exception_ptr error)
{
    providedPathScanFailed(std::nullopt, path, std::move(error));
}

// Kept with isEnd false, which makes later ends on the same route wait for it.
void SysEx2AppAntivirusService::providedPathScanFailed(const AppRoute& route, const std::string& path,
                                                       std::exception_ptr error)
{
    const auto converted = defaultNSError(error);
    keep(route, limits_.messageTimeLimit, 4, [path, converted](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.providedPathScanFailed(path, converted, std::move(ack));
    }, false);
}

void SysEx2AppAntivirusService::scanDidFinish(const std::vector<std::string>& paths)
{
    scanDidFinish(std::nullopt, paths);
}

// Chooses between keep and drop by whether the route's lane still holds a failure. If failure 7 is
// kept, the end gets a higher id, such as 8, and drainOutbox holds it until 7 is told; with none
// kept it is dropped like other messages. Failures on other routes have no effect.
void SysEx2AppAntivirusService::scanDidFinish(const AppRoute& route, const std::vector<std::string>& paths)
{
    OVLog::DiagLog::shared()->logInfo("[Antivirus] scan did finish");
    Send end = [paths](SysExAntivirusDelegateProtocol& app, auto ack) { app.scanDidFinishFor(paths, std::move(ack)); };
    bool failuresKept = false;
    {
        std::lock_guard lock(outboxMutex_);
        if (const auto* lane = findLaneLocked(route)) {
            failuresKept = std::any_of(lane->kept.begin(), lane->kept.end(), [](const Kept& k) { return !k.isEnd; });
        }
    }
    // Decided after the lock is released, because keep and drop lock the same mutex.
    if (failuresKept) {
        keep(route, limits_.messageTimeLimit, 4, std::move(end), true);
    } else {
        drop(route, limits_.messageTimeLimit, 4, std::move(end));
    }
}

void SysEx2AppAntivirusService::newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file,
                                                           bool isFoundWithRealTime)
{
    newFileDidMoveToQuarantine(std::nullopt, file, isFoundWithRealTime);
}

// Goes to the user who asked for the quarantine, whereas newFileDidMoveToQuarantine without a
// route tells the administrators' application.
void SysEx2AppAntivirusService::requestedFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file,
                                                                 bool isFoundWithRealTime, uid_t requester)
{
    newFileDidMoveToQuarantine(AppRoute(requester), file, isFoundWithRealTime);
}

void SysEx2AppAntivirusService::newFileDidMoveToQuarantine(const AppRoute& route,
                                                           const OVAVModels::QuarantineFileData& file,
                                                           bool isFoundWithRealTime)
{
    drop(route, limits_.messageTimeLimit, 4, [file, isFoundWithRealTime](SysExAntivirusDelegateProtocol& app, auto ack) {
        // Encoded per attempt: a record that does not encode fails the attempt like any failure.
        app.newFileDidMoveToQuarantine(encodeQuarantineRecord(file), isFoundWithRealTime, std::move(ack));
    });
}

// Wrapped in an exception_ptr to use the awaited version; defaultNSError hands a Platform::Error
// back unchanged, so domain and code survive. The empty handler ignores a failed delivery.
void SysEx2AppAntivirusService::realtimeExperiencedError(const Platform::Error& error)
{
    realtimeExperiencedError(std::make_exception_ptr(error)).catchError([](std::exception_ptr) {});
}

void SysEx2AppAntivirusService::realTimeCountUpdated(std::int64_t count)
{
    realTimeCountUpdatedTo(count).catchError([](std::exception_ptr) {});
}

void SysEx2AppAntivirusService::esClientManagerExperiencedError(const Platform::Error& error)
{
    esClientManagerExperiencedError(std::make_exception_ptr(error)).catchError([](std::exception_ptr) {});
}

void SysEx2AppAntivirusService::requestWebcamPermission(const std::string& appPath, std::int32_t pid,
                                                        std::int64_t timeoutSeconds)
{
    didRequestWebcamPermission(appPath, pid, timeoutSeconds);
}

// Needs no conversion, as it already holds a Platform::Error. It goes through the lane, so it
// leaves after the messages queued before it, unlike the two reports above that call deliver
// directly.
void SysEx2AppAntivirusService::webcamProtectionExperiencedError(const Platform::Error& error)
{
    drop(std::nullopt, errorReportTimeLimit, 2, [error](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.webcamProtectionExperiencedError(error, std::move(ack));
    });
}

// The path is passed on as the folder of the question, and the timeout unchanged in seconds.
void SysEx2AppAntivirusService::requestRansomwarePermission(const std::string& appPath, std::int32_t pid,
                                                            std::int64_t timeoutSeconds, const std::string& path,
                                                            const std::string& signingId)
{
    didRequestRansomwarePermission(appPath, pid, timeoutSeconds, path, signingId);
}

} // namespace Antivirus
