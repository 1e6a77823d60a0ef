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
//   will/didScanProvidedPath,
//   providedPathScanFailed,
//   scanDidFinishFor                2 s    4         dropped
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

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionAppMessages.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusServiceProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace Antivirus {

class CLQManager;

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

    // `clqManager` may be null (no cloud re-scans).
    SysEx2AppAntivirusService(std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager,
                              std::shared_ptr<CLQManager> clqManager);

    // SysEx2AppAntivirusServiceProtocol
    Support::Promise<void> pong() override;
    Support::Promise<void> realTimeCountUpdatedTo(std::int64_t count) override;
    Support::Promise<void> realtimeExperiencedError(std::exception_ptr error) override;
    Support::Promise<void> esClientManagerExperiencedError(std::exception_ptr error) override;
    Support::Promise<void> requestToTerminate() override;
    void didRequestWebcamPermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout) override;
    void didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                        const std::string& folder, const std::string& signingId) override;

    // AntivirusServiceDelegate
    void willScanFile(const std::string& path) override;
    void didScanFile(const AntivirusScanResult& result, std::int64_t riskLevel) override;
    void willScanProvidedPath(const std::string& path) override;
    void didScanProvidedPath(const std::string& path) override;
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override;
    void scanDidFinish(const std::vector<std::string>& paths) override;

    // QuarantineServiceDelegate
    void newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file, bool isFoundWithRealTime) override;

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
    // One message with its limit per attempt and number of attempts.
    Support::Promise<void> deliver(double timeLimit, int attempts, Send send);

    // Messages handed over and not yet sent (diagnostics: bounded however slow the application).
    std::size_t queuedMessages() const;
    // Progress messages waiting beyond this drop the oldest of them.
    static constexpr std::size_t maxQueuedProgress = 4096;

private:
    struct Queued {
        double timeLimit = 0;
        int attempts = 0;
        Send send;
        bool progress = false;
    };
    void drop(double timeLimit, int attempts, Send send, bool progress = false);
    Support::Promise<void> attempt(double timeLimit, const Send& send);

    std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager_;
    std::shared_ptr<CLQManager> clqManager_;
    // Serial: the messages that are not awaited leave in the order they were asked for.
    Platform::DispatchQueue sender_;
    mutable std::mutex outboxMutex_;
    std::deque<Queued> outbox_;
    std::size_t progressQueued_ = 0;
    bool draining_ = false;
};

} // namespace Antivirus
