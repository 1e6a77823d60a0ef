#pragma once
// Turns each message to the main application into a promise: one attempt is a fresh proxy, the
// message and a time limit (Platform::Clock, counted by the connection while the application has
// the message). An attempt that never reached an application (no endpoint, no proxy, a failed
// connection) is followed at once by the next, up to the message's attempts; one the application
// had (its time limit passed, it answered an error, the record did not encode) is not repeated.
// A message caught on a connection that a newer set-up replaced is sent to the newer one without
// using an attempt. A reply after the limit is ignored.
//
//   message                         limit  attempts  outcome
//   willScanFileAt                  2 s    2         dropped
//   will/didScanProvidedPath        2 s    4         dropped
//   providedPathScanFailed          2 s    4         kept (below)
//   scanDidFinishFor                2 s    4         dropped; kept behind kept failures
//   pong                            2 s    1         promise
//   newFileDidMoveToQuarantine      2 s    4         dropped
//   realtimeExperiencedError        10 s   2         promise
//   realTimeCountUpdatedTo          2 s    1         promise
//   webcam / ransomware permission  2 s    4         dropped
//   esClientManagerExperiencedError 10 s   2         promise
//   didRequestToTerminate           2 s    4         promise
//
// A scanned file's report goes to the cloud re-scan check, not to the application; the two
// guards' error reports are never sent. The messages that are dropped are handed to a queue of the
// service and sent from there in the order they were asked for, so a scan thread never pays for
// the sending; while the application falls behind, the oldest progress messages (willScanFileAt)
// give way to newer ones, the others all wait their turn.
//
// A failure the application must hear (providedPathScanFailed: a finding left unrecorded, a walk
// that failed) is kept until an application has answered it: when its sending fails it waits for
// the next set-up or a connection other than the one it failed on, and goes out again there. While
// such failures are kept, the scan's end is kept too and goes out only after each of them was
// told, so an application never hears a clean end ahead of a failure it has yet to hear.
//
// Every message has a route (SysEx2AppAntivirusXPCManager): the call-backs of a user's request
// (its walk, file scans, findings and their quarantine, its end) and the pong of a user's ping go
// to that user's application only (forRequester, requestedFileDidMoveToQuarantine, pongTo);
// everything no user asked for (real-time protection and its questions, the service's own and
// cloud re-scans, error reports, the request to terminate) goes to the administrators'
// application. Each route has its own queue, sender and kept messages, with the bounds below, so
// one user's stalled application holds up only that user's messages; a message waiting for its
// route's application is never handed to another.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionAppMessages.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusServiceProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace Antivirus {

class CLQManager;

// The waits of the call-backs; shorter ones let a test stall an application briefly.
struct AppDeliveryLimits {
    double messageTimeLimit = 2.0;
    std::chrono::milliseconds appBacklogWait{5000};
};

class SysEx2AppAntivirusService final : public SysEx2AppAntivirusServiceProtocol,
                                        public AntivirusServiceDelegate,
                                        public QuarantineServiceDelegate,
                                        public ProtectionAppMessages,
                                        public WebcamProtectionServiceDelegate,
                                        public RansomwareProtectionServiceDelegate,
                                        public std::enable_shared_from_this<SysEx2AppAntivirusService> {
public:
    static constexpr double messageTimeLimit = 2.0;
    static constexpr double errorReportTimeLimit = 10.0;
    // The queued call-backs wait while this much is unsent to the application, so a reply it
    // waits for (a ping's pong) never queues behind a whole scan's messages; at most as long as
    // the connection may stall before it is cut off.
    static constexpr std::size_t appBacklogBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds appBacklogWait{5000};
    // Senders of this many routes at most wait on their applications at once: each wait holds a
    // thread of the shared pool, which stalled applications of many users must not take whole.
    // The others send on unpaced, as far as the connection's own bound lets them.
    static constexpr int maxPacedWaits = 2;

    // `clqManager` may be null (no cloud re-scans).
    SysEx2AppAntivirusService(std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager,
                              std::shared_ptr<CLQManager> clqManager, AppDeliveryLimits limits = {});

    // SysEx2AppAntivirusServiceProtocol
    Support::Promise<void> pong() override;
    Support::Promise<void> realTimeCountUpdatedTo(std::int64_t count) override;
    Support::Promise<void> realtimeExperiencedError(std::exception_ptr error) override;
    Support::Promise<void> esClientManagerExperiencedError(std::exception_ptr error) override;
    Support::Promise<void> requestToTerminate() override;
    void didRequestWebcamPermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout) override;
    void didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                        const std::string& folder, const std::string& signingId) override;

    // AntivirusServiceDelegate: the service's own requests, told to the administrators' application.
    void willScanFile(const std::string& path) override;
    void didScanFile(const AntivirusScanResult& result, std::int64_t riskLevel) override;
    void willScanProvidedPath(const std::string& path) override;
    void didScanProvidedPath(const std::string& path) override;
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override;
    void scanDidFinish(const std::vector<std::string>& paths) override;
    // The call-backs of `uid`'s request, told to that user's application only.
    std::shared_ptr<AntivirusServiceDelegate> forRequester(uid_t uid) override;

    // QuarantineServiceDelegate
    void newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file, bool isFoundWithRealTime) override;
    void requestedFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file, bool isFoundWithRealTime,
                                          uid_t requester) override;

    // The pong of `requester`'s ping, to that user's application (2 s, one attempt).
    Support::Promise<void> pongTo(uid_t requester) override;

    // ProtectionAppMessages, WebcamProtectionServiceDelegate, RansomwareProtectionServiceDelegate:
    // the same messages, not awaited.
    void realtimeExperiencedError(const Platform::Error& error) override;
    void realTimeCountUpdated(std::int64_t count) override;
    void esClientManagerExperiencedError(const Platform::Error& error) override;
    void requestWebcamPermission(const std::string& appPath, std::int32_t pid, std::int64_t timeoutSeconds) override;
    // Sent like the other error reports (10 s, 2 attempts); a final failure is dropped.
    void webcamProtectionExperiencedError(const Platform::Error& error) override;
    void requestRansomwarePermission(const std::string& appPath, std::int32_t pid, std::int64_t timeoutSeconds,
                                     const std::string& path, const std::string& signingId) override;

    using Send = std::function<void(SysExAntivirusDelegateProtocol&, SysExAntivirusDelegateProtocol::Ack)>;
    // One message with its limit per attempt and number of attempts, to the route's application
    // (default: the administrators').
    Support::Promise<void> deliver(double timeLimit, int attempts, Send send);
    Support::Promise<void> deliver(const AppRoute& route, double timeLimit, int attempts, Send send);

    // Messages handed over and not yet sent on the route (diagnostics: bounded however slow the
    // application).
    std::size_t queuedMessages(const AppRoute& route = std::nullopt) const;
    // Progress messages waiting on one route beyond this drop the oldest of them.
    static constexpr std::size_t maxQueuedProgress = 4096;
    // Failures kept for one route's application beyond this give way, oldest first (logged).
    static constexpr std::size_t maxKeptFailures = 4096;
    // Failures and ends kept on the route until its application answered them (diagnostics).
    std::size_t keptMessages(const AppRoute& route = std::nullopt) const;

private:
    class RequestCallbacks;
    struct Queued {
        double timeLimit = 0;
        int attempts = 0;
        Send send;
        bool progress = false;
        std::uint64_t keptId = 0;
    };
    struct Kept {
        std::uint64_t id = 0;
        double timeLimit = 0;
        int attempts = 0;
        Send send;
        bool isEnd = false;
        bool inFlight = true;
        // The connection its last sending failed on: it is not sent twice on the same one.
        std::weak_ptr<Platform::XPC::Connection> failedOn;
    };
    // One route's messages: its own queue, sender and kept messages, under outboxMutex_.
    struct Lane {
        Lane() : sender("SysEx2AppAntivirusService.send") {}
        // Serial: the messages that are not awaited leave in the order they were asked for.
        Platform::DispatchQueue sender;
        std::deque<Queued> outbox;
        std::size_t progressQueued = 0;
        bool draining = false;
        std::deque<Kept> kept;
    };
    Lane& laneLocked(const AppRoute& route);
    const Lane* findLaneLocked(const AppRoute& route) const;
    void drop(const AppRoute& route, double timeLimit, int attempts, Send send, bool progress = false);
    void keep(const AppRoute& route, double timeLimit, int attempts, Send send, bool isEnd);
    void watchSetUps();
    // Under outboxMutex_: queues the lane's kept messages at rest that `eligible` picks, oldest
    // first; true when the sender must be started.
    template <typename Eligible>
    bool requeueKeptLocked(Lane& lane, Eligible eligible);
    static bool failuresBeforeLocked(const Lane& lane, std::uint64_t id);
    void told(const AppRoute& route, std::uint64_t id);
    void untold(const AppRoute& route, std::uint64_t id);
    void startDraining(const AppRoute& route);
    void drainOutbox(const AppRoute& route);
    Support::Promise<void> attempt(const AppRoute& route, double timeLimit, const Send& send);

    // The messages of the delegate roles, on a route.
    void willScanFile(const AppRoute& route, const std::string& path);
    void willScanProvidedPath(const AppRoute& route, const std::string& path);
    void didScanProvidedPath(const AppRoute& route, const std::string& path);
    void providedPathScanFailed(const AppRoute& route, const std::string& path, std::exception_ptr error);
    void scanDidFinish(const AppRoute& route, const std::vector<std::string>& paths);
    void newFileDidMoveToQuarantine(const AppRoute& route, const OVAVModels::QuarantineFileData& file,
                                    bool isFoundWithRealTime);

    std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager_;
    std::shared_ptr<CLQManager> clqManager_;
    mutable std::mutex outboxMutex_;
    // One lane per route that was ever used: bounded by the machine's users.
    std::map<AppRoute, std::unique_ptr<Lane>> lanes_;
    std::uint64_t nextKeptId_ = 0;
    std::once_flag watchingSetUps_;
    std::atomic<int> pacedWaits_{0};
    AppDeliveryLimits limits_;
};

} // namespace Antivirus
