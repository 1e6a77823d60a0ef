#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusService.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/CLQManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/ServiceErrorConversion.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVLog/DiagLog.hpp"
#include "Support/Coding/JSON.hpp"
#include "Support/Promise/PromiseError.hpp"
#include "Support/Promise/PromiseHelpers.hpp"

#include <mutex>
#include <optional>

namespace Antivirus {

using Support::Promise;

SysEx2AppAntivirusService::SysEx2AppAntivirusService(std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager,
                                                     std::shared_ptr<CLQManager> clqManager)
    : sysEx2AppXPCManager_(std::move(sysEx2AppXPCManager)), clqManager_(std::move(clqManager)),
      sender_("SysEx2AppAntivirusService.send")
{
}

Promise<void> SysEx2AppAntivirusService::deliver(double timeLimit, int attempts, Send send)
{
    auto attempt = [manager = sysEx2AppXPCManager_, timeLimit, send]() -> Promise<void> {
        auto [promise, resolver] = Promise<void>::pending();
        const auto callTimeLimit = std::chrono::duration_cast<Platform::Clock::Duration>(
            std::chrono::duration<double>(timeLimit));
        // The attempt's limit is one timer, cancelled once the attempt settles: every file of a
        // scan sends a message, and the promise helper's timeout would add a timer that always
        // runs out and steps on other queues to each of them. It fails the same way.
        struct Limit {
            std::mutex mutex;
            std::shared_ptr<Platform::Clock> clock = Platform::Clock::current();
            std::optional<Platform::Clock::TimerId> timer;
            void end()
            {
                std::lock_guard lock(mutex);
                if (timer) {
                    clock->cancel(*timer);
                    timer.reset();
                }
            }
        };
        auto limit = std::make_shared<Limit>();
        {
            std::lock_guard lock(limit->mutex);
            std::weak_ptr<Support::Resolver<void>> weak = resolver;
            limit->timer = limit->clock->schedule(limit->clock->now() + callTimeLimit, [weak] {
                if (const auto pending = weak.lock()) {
                    pending->reject(Support::PromiseError::timeout());
                }
            });
        }
        const auto reject = [resolver, limit](std::exception_ptr error) {
            resolver->reject(error);
            limit->end();
        };
        auto proxy = manager->getAppService(reject, callTimeLimit);
        if (proxy) {
            try {
                send(*proxy, [resolver, limit] {
                    resolver->fulfill();
                    limit->end();
                });
            } catch (...) {
                reject(std::current_exception());
            }
        } else {
            reject(std::make_exception_ptr(XPCConnectionError::notExist()));
        }
        return promise;
    };
    if (attempts <= 1) {
        return attempt();
    }
    return Support::retry(attempts - 1, 0.0, std::move(attempt));
}

void SysEx2AppAntivirusService::drop(double timeLimit, int attempts, Send send)
{
    // Sent from one queue of its own, in the order they were asked for: a scan thread only hands
    // the message over, and what it costs to send is paid beside the scan, not in it.
    std::weak_ptr<SysEx2AppAntivirusService> weak = weak_from_this();
    if (weak.expired()) {
        deliver(timeLimit, attempts, std::move(send)).catchError([](std::exception_ptr) {});
        return;
    }
    sender_.async([weak, timeLimit, attempts, send = std::move(send)]() mutable {
        if (const auto self = weak.lock()) {
            // Paced by what the application reads; the scan thread that queued this never waits.
            if (const auto connection = self->sysEx2AppXPCManager_->currentConnection()) {
                connection->waitForSendBacklogBelow(appBacklogBytes, appBacklogWait);
            }
            self->deliver(timeLimit, attempts, std::move(send)).catchError([](std::exception_ptr) {});
        }
    });
}

Promise<void> SysEx2AppAntivirusService::pong()
{
    return deliver(messageTimeLimit, 1, [](SysExAntivirusDelegateProtocol& app, auto ack) { app.pong(std::move(ack)); });
}

Promise<void> SysEx2AppAntivirusService::realTimeCountUpdatedTo(std::int64_t count)
{
    return deliver(messageTimeLimit, 1, [count](SysExAntivirusDelegateProtocol& app, auto ack) {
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
    return deliver(messageTimeLimit, 4,
                   [](SysExAntivirusDelegateProtocol& app, auto ack) { app.didRequestToTerminate(std::move(ack)); });
}

void SysEx2AppAntivirusService::didRequestWebcamPermission(const std::string& appPath, std::int32_t pid,
                                                           std::int64_t timeout)
{
    drop(messageTimeLimit, 4, [appPath, pid, timeout](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.didRequestWebcamPermission(appPath, pid, timeout, std::move(ack));
    });
}

void SysEx2AppAntivirusService::didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid,
                                                               std::int64_t timeout, const std::string& folder,
                                                               const std::string& signingId)
{
    drop(messageTimeLimit, 4, [=](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.didRequestRansomwarePermission(appPath, pid, timeout, folder, signingId, std::move(ack));
    });
}

void SysEx2AppAntivirusService::willScanFile(const std::string& path)
{
    drop(messageTimeLimit, 2,
         [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.willScanFileAt(path, std::move(ack)); });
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
    drop(messageTimeLimit, 4,
         [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.willScanProvidedPath(path, std::move(ack)); });
}

void SysEx2AppAntivirusService::didScanProvidedPath(const std::string& path)
{
    drop(messageTimeLimit, 4,
         [path](SysExAntivirusDelegateProtocol& app, auto ack) { app.didScanProvidedPath(path, std::move(ack)); });
}

void SysEx2AppAntivirusService::providedPathScanFailed(const std::string& path, std::exception_ptr error)
{
    const auto converted = defaultNSError(error);
    drop(messageTimeLimit, 4, [path, converted](SysExAntivirusDelegateProtocol& app, auto ack) {
        app.providedPathScanFailed(path, converted, std::move(ack));
    });
}

void SysEx2AppAntivirusService::scanDidFinish(const std::vector<std::string>& paths)
{
    OVLog::DiagLog::shared()->logInfo("[Antivirus] scan did finish");
    drop(messageTimeLimit, 4,
         [paths](SysExAntivirusDelegateProtocol& app, auto ack) { app.scanDidFinishFor(paths, std::move(ack)); });
}

void SysEx2AppAntivirusService::newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file,
                                                           bool isFoundWithRealTime)
{
    drop(messageTimeLimit, 4, [file, isFoundWithRealTime](SysExAntivirusDelegateProtocol& app, auto ack) {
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
