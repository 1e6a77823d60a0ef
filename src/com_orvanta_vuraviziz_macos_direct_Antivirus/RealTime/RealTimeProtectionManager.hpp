#pragma once
// The on-access scan guard. Opens and executions of regular files are scanned with the real-time
// scanner and refused when the engine finds them infected (the scanner's report path quarantines the
// file). The file judged is the one the event brought: its descriptor is scanned, never whatever the
// path names by the time the scan runs. Verdicts are shared through the guard's cache under the path
// and that descriptor's version (modification time plus device, inode, change time and size), so a
// burst of opens of one file costs one scan; an entry becomes an ALLOW only from a clean verdict on a
// file whose version did not change while it was scanned, never before its scan.
//
// The guard watches its own timeliness: the router counts every event it had to answer itself; past
// 200 outstanding misses the guard stops scanning, tells the application real-time protection is stuck
// and lets files pass unscanned (never cached) until the engine has been restarted.
//
// Archives above 50 MiB pass unscanned when opened, never when executed, and only a file that holds
// that much data (a hole costs nothing) and is a well-formed archive of the format its name says:
// its directory lies within the file. A name or a magic number alone is anyone's to choose.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AntivirusEngineServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CachedPath.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventCacheManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventGuard.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionAppMessages.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeFileCountManager.hpp"

#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class CLQManager;
class ExclusionListManager;

class RealTimeProtectionManager : public RealTimeProtectionManagerProtocol,
                                  public AntivirusServiceDelegate,
                                  public AntivirusEngineServiceDelegate,
                                  public std::enable_shared_from_this<RealTimeProtectionManager> {
public:
    static constexpr std::uint64_t archiveSizeLimit = 52'428'800;
    static constexpr std::int64_t warningLow = 101;
    static constexpr std::int64_t warningHigh = 199;
    static constexpr std::int64_t stallThreshold = 201;

    struct Dependencies {
        std::shared_ptr<ProtectionAppMessages> appMessages;
        std::shared_ptr<AntivirusServiceProtocol> antivirusService;
        std::shared_ptr<CLQManager> clqManager;
        std::shared_ptr<ExclusionListManager> exclusionListManager;
        std::shared_ptr<RealTimeFileCountManager> realTimeFileCountManager;
        std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
        std::function<std::shared_ptr<AVScannerProtocol>()> avScannerProtocolResolver;
        std::shared_ptr<OVLog::OVLogger> logger;
        // Path prefixes never scanned besides the built-in ones (whole components).
        std::vector<std::string> extraSkippedPaths;
        // The extension's own bundle; default: the main bundle's path.
        std::optional<std::string> ownBundlePath;
        // Scans of one owner's files at once (fewer than the real-time scanner's instances, so one
        // user's slow files leave instances for everybody else's).
        std::size_t scansPerOwner = 3;
    };

    // Makes itself the service's engine delegate when the service is an AntivirusService.
    static std::shared_ptr<RealTimeProtectionManager> make(Dependencies dependencies);
    RealTimeProtectionManager(const RealTimeProtectionManager&) = delete;
    RealTimeProtectionManager& operator=(const RealTimeProtectionManager&) = delete;

    // RealTimeProtectionManagerProtocol
    void setRealTimeEnabled(bool enabled) override;
    void handleEvent(const ESEvent& event, const std::string& path, double timeout, ESAuthCompletion completion) override;
    void recordDeadlineMiss() override { deadlineCount_.fetch_add(1); }
    void setCachedAnswersClearer(std::function<void()> clearer) override;
    void fileChanged(const ESEvent& event) override;

    void start();
    // Why an event needs no scan.
    enum class Skip { none, path, process };
    Skip shouldSkip(const ESEvent& event, const std::string& path) const;

    // AntivirusEngineServiceDelegate
    void didReloadService(std::function<void()> done) override;

    // AntivirusServiceDelegate
    void willScanFile(const std::string&) override {}
    void didScanFile(const AntivirusScanResult& result, std::int64_t riskLevel) override;
    void willScanProvidedPath(const std::string&) override {}
    void didScanProvidedPath(const std::string&) override {}
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override;
    void scanDidFinish(const std::vector<std::string>&) override {}

    // The verdict of one scan: DENY (cached) for an infected result; a cacheable ALLOW only for a clean
    // scan of the event's descriptor (results, none infected, suspicious or failed); otherwise an
    // ALLOW nobody may remember.
    // Remembered verdicts kept at most (the least recently used go first).
    static constexpr std::size_t verdictCapacity = 65536;
    static ESEventAuthAction verdict(const std::vector<AntivirusScanResult>& results);
    // Whether an open file of `size` bytes is a well-formed archive of the format its extension
    // ("zip", "dmg", "xip") names, by its bytes: only such a file above the size limit passes unscanned.
    static bool hasArchiveFormat(int fd, std::uint64_t size, const std::string& extension);
    // The path and modification time (seconds since 1970, shortest text, whole numbers with ".0").
    static std::string cacheKey(const std::string& path, double modificationSeconds1970);

    bool realTimeEnabled() const { return realTimeEnabled_.load(); }
    std::int64_t deadlineCount() const { return deadlineCount_.load(); }
    void setDeadlineCount(std::int64_t count) { deadlineCount_.store(count); }
    bool isWaitingForEngineRestart() const { return isWaitingForEngineRestart_.load(); }
    bool engineRestartedBecauseOfDeadlines() const { return engineRestartedBecauseOfDeadlines_.load(); }
    const std::shared_ptr<ESEventCacheManager>& esEventCacheManager() const noexcept { return esEventCacheManager_; }
    const std::vector<std::string>& skippedPaths() const noexcept { return skippedPaths_; }

private:
    explicit RealTimeProtectionManager(Dependencies dependencies);

    void decide(const ESEvent& event, const std::string& path, double timeout, ESAuthCompletion completion);
    // The file a verdict is taken on: an open descriptor (kept open by `holder`) and its identity when
    // the decision began.
    struct JudgedFile {
        int fd = -1;
        std::shared_ptr<const void> holder;
        FileByDescriptor::FileIdentity before;
    };
    // `stopBy`, when set, is when the event is answered anyway: the scan is aborted then.
    void scan(const std::string& path, const JudgedFile& file, const std::string& key,
              const std::shared_ptr<CachedEventCell>& cell, ESAuthCompletion completion,
              Platform::Clock::TimePoint stopBy = {});
    void lowerDeadlineCount();
    // Runs `start` once the owner has a scan free, or `lapse` if the event's time to be answered (by
    // its `deadline`, else `timeout` seconds) runs out first; `start` must end with ownerScanFinished(owner).
    // `start` gets the time its event is answered by, which it hands back to ownerScanFinished. A
    // lapse while one of the owner's running scans is past its own time is a stuck engine's doing,
    // and counts as a miss; otherwise it is the owner's own load, and does not.
    void scanInShare(std::uint32_t owner, Platform::Clock::TimePoint deadline, double timeout,
                     std::function<void(Platform::Clock::TimePoint)> start, std::function<void()> lapse);
    void ownerScanFinished(std::uint32_t owner, Platform::Clock::TimePoint answerBy);
    struct WaitingScan;
    struct OwnerShare {
        std::multiset<Platform::Clock::TimePoint> running; // each running scan's answer time
        std::deque<std::shared_ptr<WaitingScan>> waiting;
    };
    std::mutex sharesMutex_;
    std::unordered_map<std::uint32_t, OwnerShare> shares_;
    // Forgets every verdict: the guard's own and the event source's marks.
    void forgetVerdicts();
    void reportSetupFailure(const std::string& traceText, const std::string& logText, std::exception_ptr error);
    void info(const std::string& text) const;
    void warning(const std::string& text) const;
    void error(const std::string& text) const;
    void verbose(const std::string& text) const;

    const Dependencies deps_;
    const std::shared_ptr<ESEventCacheManager> esEventCacheManager_ = ESEventCacheManager::make();
    const std::vector<std::string> skippedPaths_;
    // Deferred scans: at most two submitted and unfinished, the rest wait in order. Kept without a
    // blocking semaphore so no pool thread waits on scans that need pool threads to finish.
    static constexpr int maximumDeferredScans = 2;
    void submitDeferred(std::function<void()> job);
    void deferredFinished();
    std::mutex deferredMutex_;
    int deferredRunning_ = 0;
    std::deque<std::function<void()>> deferredWaiting_;

    // The main application's folder from the settings, as last read.
    std::optional<std::string> mainAppPath() const;
    mutable std::mutex mainAppMutex_;
    mutable std::optional<std::string> mainApp_;
    mutable std::optional<std::chrono::steady_clock::time_point> mainAppReadAt_;

    // The verdict keys made for each file ("#device:inode:"), so a change drops that file's verdicts
    // without a pass over the whole cache (every file an unpacking writes is one change). Keys the
    // cache let go may linger here until their file changes or the index is rebuilt.
    void indexKey(const std::string& key, std::size_t inodeEnd);
    std::mutex keysByFileMutex_;
    std::unordered_map<std::string, std::vector<std::string>> keysByFile_;

    std::mutex clearerMutex_;
    std::function<void()> cachedAnswersClearer_;

    std::atomic<std::int64_t> deadlineCount_{0};
    std::atomic<bool> isWaitingForEngineRestart_{false};
    std::atomic<bool> engineRestartedBecauseOfDeadlines_{false};
    std::atomic<bool> realTimeEnabled_{false};
};

} // namespace Antivirus
