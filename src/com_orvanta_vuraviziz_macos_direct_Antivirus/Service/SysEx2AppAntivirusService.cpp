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

SysEx2AppAntivirusService::SysEx2AppAntivirusService(std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager,
                                                     std::shared_ptr<CLQManager> clqManager,
                                                     AppDeliveryLimits limits)
    : sysEx2AppXPCManager_(std::move(sysEx2AppXPCManager)), clqManager_(std::move(clqManager)),
      sender_("SysEx2AppAntivirusService.send"), limits_(limits)
{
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
        if (failure.errorCase() != XPCConnectionError::Case::unknownError) {
            return true;
        }
        const auto& underlying = failure.underlying();
        return underlying && underlying->domain() == Platform::XPC::errorDomain &&
               (underlying->code() == static_cast<std::int64_t>(Platform::XPC::ErrorCode::connectionInterrupted) ||
                underlying->code() == static_cast<std::int64_t>(Platform::XPC::ErrorCode::connectionInvalid));
    } catch (...) {
        return false;
    }
}

// Set-ups that replace the connection while one message is on it: each sends it once more to
// the newer one, without using an attempt, this many times at most (each takes a set-up).
constexpr int maxReplacedResends = 64;

} // namespace

Promise<void> SysEx2AppAntivirusService::attempt(double timeLimit, const Send& send)
{
    auto [promise, resolver] = Promise<void>::pending();
    const auto callTimeLimit =
        std::chrono::duration_cast<Platform::Clock::Duration>(std::chrono::duration<double>(timeLimit));
    // The limit is the connection's own: it counts while the application has the message, not
    // while it waits behind others the application has yet to read. Every call ends once there.
    const auto reject = [resolver](std::exception_ptr error) { resolver->reject(error); };
    auto proxy = sysEx2AppXPCManager_->getAppService(reject, callTimeLimit);
    if (proxy) {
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
    auto [promise, resolver] = Promise<void>::pending();
    struct Round {
        std::shared_ptr<SysEx2AppAntivirusService> service;
        double timeLimit;
        int attemptsLeft;
        int resendsLeft = maxReplacedResends;
        Send send;
        std::shared_ptr<Support::Resolver<void>> resolver;
        std::uint64_t setUps = 0;

        static void go(const std::shared_ptr<Round>& round)
        {
            --round->attemptsLeft;
            round->setUps = round->service->sysEx2AppXPCManager_->setUps();
            round->service->attempt(round->timeLimit, round->send)
                .done([round] { round->resolver->fulfill(); })
                .catchError([round](std::exception_ptr error) {
                    if (!connectionFailed(error)) {
                        round->resolver->reject(error);
                        return;
                    }
                    // Caught on a connection a newer set-up replaced: the newer one hears it.
                    const bool replaced = round->service->sysEx2AppXPCManager_->setUps() != round->setUps;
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
    auto round = std::make_shared<Round>(
        Round{shared_from_this(), timeLimit, std::max(attempts, 1), maxReplacedResends, std::move(send), resolver, 0});
    Round::go(round);
    return promise;
}

void SysEx2AppAntivirusService::drop(double timeLimit, int attempts, Send send, bool progress)
{
    // Sent from one queue of its own, in the order they were asked for: a scan thread only hands
    // the message over, and what it costs to send is paid beside the scan, not in it. The queue
    // to an application that falls behind is bounded by dropping the oldest progress messages;
    // the others are never dropped here.
    {
        std::lock_guard lock(outboxMutex_);
        if (progress && progressQueued_ >= maxQueuedProgress) {
            const auto oldest = std::find_if(outbox_.begin(), outbox_.end(), [](const Queued& q) { return q.progress; });
            if (oldest != outbox_.end()) {
                outbox_.erase(oldest);
                --progressQueued_;
            }
        }
        outbox_.push_back(Queued{timeLimit, attempts, std::move(send), progress, 0});
        progressQueued_ += progress ? 1 : 0;
        if (draining_) {
            return;
        }
        draining_ = true;
    }
    startDraining();
}

void SysEx2AppAntivirusService::keep(double timeLimit, int attempts, Send send, bool isEnd)
{
    std::call_once(watchingSetUps_, [this] {
        std::weak_ptr<SysEx2AppAntivirusService> weak = weak_from_this();
        sysEx2AppXPCManager_->setOnSetUp([weak] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            // A new application: every kept message at rest goes to it.
            bool start = false;
            {
                std::lock_guard lock(self->outboxMutex_);
                start = self->requeueKeptLocked([](const Kept&) { return true; });
            }
            if (start) {
                self->startDraining();
            }
        });
    });
    {
        std::lock_guard lock(outboxMutex_);
        if (kept_.size() >= maxKeptFailures) {
            OVLog::DiagLog::shared()->logError("[Antivirus] too many failures kept for the application; the oldest is dropped");
            const auto oldest = kept_.front().id;
            kept_.pop_front();
            outbox_.erase(std::remove_if(outbox_.begin(), outbox_.end(),
                                         [oldest](const Queued& q) { return q.keptId == oldest; }),
                          outbox_.end());
        }
        const auto id = ++nextKeptId_;
        kept_.push_back(Kept{id, timeLimit, attempts, send, isEnd, true, {}});
        outbox_.push_back(Queued{timeLimit, attempts, std::move(send), false, id});
        if (draining_) {
            return;
        }
        draining_ = true;
    }
    startDraining();
}

template <typename Eligible>
bool SysEx2AppAntivirusService::requeueKeptLocked(Eligible eligible)
{
    bool queued = false;
    for (auto& kept : kept_) {
        if (!kept.inFlight && eligible(kept)) {
            kept.inFlight = true;
            outbox_.push_back(Queued{kept.timeLimit, kept.attempts, kept.send, false, kept.id});
            queued = true;
        }
    }
    if (!queued || draining_) {
        return false;
    }
    draining_ = true;
    return true;
}

bool SysEx2AppAntivirusService::failuresBeforeLocked(std::uint64_t id) const
{
    return std::any_of(kept_.begin(), kept_.end(), [id](const Kept& k) { return !k.isEnd && k.id < id; });
}

void SysEx2AppAntivirusService::told(std::uint64_t id)
{
    const auto connection = sysEx2AppXPCManager_->currentConnection();
    bool start = false;
    {
        std::lock_guard lock(outboxMutex_);
        const auto found = std::find_if(kept_.begin(), kept_.end(), [id](const Kept& k) { return k.id == id; });
        if (found != kept_.end()) {
            kept_.erase(found);
        }
        // An end that waited for the failures before it goes once they are all told.
        start = requeueKeptLocked([this, &connection](const Kept& k) {
            return k.isEnd && !failuresBeforeLocked(k.id) && k.failedOn.lock() != connection;
        });
    }
    if (start) {
        startDraining();
    }
}

void SysEx2AppAntivirusService::untold(std::uint64_t id)
{
    const auto connection = sysEx2AppXPCManager_->currentConnection();
    std::lock_guard lock(outboxMutex_);
    const auto found = std::find_if(kept_.begin(), kept_.end(), [id](const Kept& k) { return k.id == id; });
    if (found != kept_.end()) {
        found->inFlight = false;
        found->failedOn = connection;
    }
}

void SysEx2AppAntivirusService::startDraining()
{
    std::weak_ptr<SysEx2AppAntivirusService> weak = weak_from_this();
    sender_.async([weak] {
        if (const auto self = weak.lock()) {
            self->drainOutbox();
        }
    });
}

void SysEx2AppAntivirusService::drainOutbox()
{
    std::weak_ptr<SysEx2AppAntivirusService> weak = weak_from_this();
    for (;;) {
        Queued next;
        {
            std::lock_guard lock(outboxMutex_);
            if (outbox_.empty()) {
                draining_ = false;
                return;
            }
            next = std::move(outbox_.front());
            outbox_.pop_front();
            progressQueued_ -= next.progress ? 1 : 0;
        }
        // Paced by what the application reads; the scan thread that queued this never waits.
        const auto connection = sysEx2AppXPCManager_->currentConnection();
        if (connection) {
            connection->waitForSendBacklogBelow(appBacklogBytes, limits_.appBacklogWait);
        }
        {
            std::lock_guard lock(outboxMutex_);
            // A connection other than the one a kept message failed on is another chance for it.
            if (connection) {
                requeueKeptLocked([this, &connection](const Kept& k) {
                    return k.failedOn.lock() != connection && !(k.isEnd && failuresBeforeLocked(k.id));
                });
            }
            if (next.keptId != 0) {
                const auto found = std::find_if(kept_.begin(), kept_.end(),
                                                [&next](const Kept& k) { return k.id == next.keptId; });
                if (found == kept_.end()) {
                    continue;
                }
                if (found->isEnd && failuresBeforeLocked(found->id)) {
                    // Waits at rest until the failures before it are told.
                    found->inFlight = false;
                    found->failedOn.reset();
                    continue;
                }
            }
        }
        auto delivered = deliver(next.timeLimit, next.attempts, std::move(next.send));
        if (next.keptId == 0) {
            delivered.catchError([](std::exception_ptr) {});
            continue;
        }
        const auto id = next.keptId;
        delivered
            .done([weak, id] {
                if (const auto self = weak.lock()) {
                    self->told(id);
                }
            })
            .catchError([weak, id](std::exception_ptr) {
                if (const auto self = weak.lock()) {
                    self->untold(id);
                }
            });
    }
}

std::size_t SysEx2AppAntivirusService::keptMessages() const
{
    std::lock_guard lock(outboxMutex_);
    return kept_.size();
}

std::size_t SysEx2AppAntivirusService::queuedMessages() const
{
    std::lock_guard lock(outboxMutex_);
    return outbox_.size();
}

Promise<void> SysEx2AppAntivirusService::pong()
{
    return deliver(limits_.messageTimeLimit, 1, [](SysExAntivirusDelegateProtocol& app, auto ack) { app.pong(std::move(ack)); });
}

Promise<void> SysEx2AppAntivirusService::realTimeCountUpdatedTo(std::int64_t count)
{
    return deliver(limits_.messageTimeLimit, 1, [count](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.realTimeCountUpdatedTo(count, std::move(ack));
    });
}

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

Promise<void> SysEx2AppAntivirusService::requestToTerminate()
{
    return deliver(limits_.messageTimeLimit, 4,
                   [](SysExAntivirusDelegateProtocol& app, auto ack) { app.didRequestToTerminate(std::move(ack)); });
}

void SysEx2AppAntivirusService::didRequestWebcamPermission(const std::string& appPath, std::int32_t pid,
                                                           std::int64_t timeout)
{
    drop(limits_.messageTimeLimit, 4, [appPath, pid, timeout](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.didRequestWebcamPermission(appPath, pid, timeout, std::move(ack));
    });
}

void SysEx2AppAntivirusService::didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid,
                                                               std::int64_t timeout, const std::string& folder,
                                                               const std::string& signingId)
{
    drop(limits_.messageTimeLimit, 4, [=](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.didRequestRansomwarePermission(appPath, pid, timeout, folder, signingId, std::move(ack));
    });
}

void SysEx2AppAntivirusService::willScanFile(const std::string& path)
{
    drop(
        limits_.messageTimeLimit, 2,
        [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.willScanFileAt(path, std::move(ack)); }, true);
}

void SysEx2AppAntivirusService::didScanFile(const AntivirusScanResult& result, std::int64_t riskLevel)
{
    if (clqManager_) {
        clqManager_->scanIfNeeded(result, riskLevel, AVScannerType::manualOrScheduled,
                                  OVAVModels::ScanType::customScan());
    }
}

void SysEx2AppAntivirusService::willScanProvidedPath(const std::string& path)
{
    drop(limits_.messageTimeLimit, 4,
         [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.willScanProvidedPath(path, std::move(ack)); });
}

void SysEx2AppAntivirusService::didScanProvidedPath(const std::string& path)
{
    drop(limits_.messageTimeLimit, 4,
         [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.didScanProvidedPath(path, std::move(ack)); });
}

void SysEx2AppAntivirusService::providedPathScanFailed(const std::string& path, std::exception_ptr error)
{
    const auto converted = defaultNSError(error);
    keep(limits_.messageTimeLimit, 4, [path, converted](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.providedPathScanFailed(path, converted, std::move(ack));
    }, false);
}

void SysEx2AppAntivirusService::scanDidFinish(const std::vector<std::string>& paths)
{
    OVLog::DiagLog::shared()->logInfo("[Antivirus] scan did finish");
    Send end = [paths](SysExAntivirusDelegateProtocol& app, auto ack) { app.scanDidFinishFor(paths, std::move(ack)); };
    bool failuresKept = false;
    {
        std::lock_guard lock(outboxMutex_);
        failuresKept = std::any_of(kept_.begin(), kept_.end(), [](const Kept& k) { return !k.isEnd; });
    }
    if (failuresKept) {
        keep(limits_.messageTimeLimit, 4, std::move(end), true);
    } else {
        drop(limits_.messageTimeLimit, 4, std::move(end));
    }
}

void SysEx2AppAntivirusService::newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file,
                                                           bool isFoundWithRealTime)
{
    drop(limits_.messageTimeLimit, 4, [file, isFoundWithRealTime](SysExAntivirusDelegateProtocol& app, auto ack) {
        // Encoded per attempt: a record that does not encode fails the attempt like any failure.
        app.newFileDidMoveToQuarantine(encodeQuarantineRecord(file), isFoundWithRealTime, std::move(ack));
    });
}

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

void SysEx2AppAntivirusService::webcamProtectionExperiencedError(const Platform::Error& error)
{
    drop(errorReportTimeLimit, 2, [error](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.webcamProtectionExperiencedError(error, std::move(ack));
    });
}

void SysEx2AppAntivirusService::requestRansomwarePermission(const std::string& appPath, std::int32_t pid,
                                                            std::int64_t timeoutSeconds, const std::string& path,
                                                            const std::string& signingId)
{
    didRequestRansomwarePermission(appPath, pid, timeoutSeconds, path, signingId);
}

} // namespace Antivirus
