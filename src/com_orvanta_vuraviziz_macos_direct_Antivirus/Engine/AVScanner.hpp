#pragma once
// A scanner: a fixed set of engine instances lent out through a blocking pool, so at most as many
// files are scanned at once as the scanner has instances. The walk over requested paths is
// DirectoryWalk's and the engine's reports are ScanReportHandler's; the scanner supplies their state
// (ScanRequestHost, ScanReportHost) and runs the per-file scan job.
//
// Queues: scannerQueue (concurrent; walks, and createInstances/releaseInstances as barriers) and
// scanQueue (concurrent; file scans). File jobs wait by the user whose request they serve, each
// user's in the order the walks submitted them, and the users take turns: a worker takes the next
// user's oldest job, so one user's thousands of queued files delay another user's next file by one
// turn. A user's queued jobs are bounded (the walks wait for room, see DirectoryWalk). At most one
// worker per instance runs on scanQueue and takes jobs one after the other, each with an instance
// from the pool, so a busy scanner hands no file to another thread. A descriptor's scan
// (on-access) that finds an instance free skips the queue and runs on the caller's thread. Every
// scanner enters itself into a process-wide registry by type, replacing an earlier one; the report
// handling finds scanners there.
//
// A verdict is bound to the file it was made on: when an infected result is collected, the identity
// of the file its instance is scanning (as opened for the scan) is kept under the path, and the
// quarantine of that path moves only a file with that identity. Without one nothing is moved.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerInstance.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanReportHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanResultCollector.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "OVModels/Concurrency/Pool.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace Antivirus {

class ExclusionListManager;
class ExternalStorageManager;
class QuarantineService;

class AVScanner final : public AVScannerProtocol,
                        public ScanRequestHost,
                        public ScanReportHost,
                        public std::enable_shared_from_this<AVScanner> {
public:
    // The instances get no engine instance yet: createInstances() makes them once the engine runs.
    // A null exclusion-list or external-storage manager excludes nothing and sees no external volume;
    // without a quarantine service an infected file cannot be moved (the report handling logs it).
    static std::shared_ptr<AVScanner> make(AVScannerType type, int instanceCount,
                                           std::weak_ptr<AntivirusServiceDelegate> delegate,
                                           std::shared_ptr<AVEngineManagerProtocol> avEngineManager,
                                           std::shared_ptr<ExclusionListManager> exclusionListManager,
                                           std::shared_ptr<ExternalStorageManager> externalStorageManager,
                                           std::shared_ptr<QuarantineService> quarantineService,
                                           KELDRO_CALLBACK fileStatusCallback = av_scan_callback);
    ~AVScanner() override;
    AVScanner(const AVScanner&) = delete;
    AVScanner& operator=(const AVScanner&) = delete;

    // The scanner of this type in the process-wide registry, if it still exists.
    static std::shared_ptr<AVScanner> registered(AVScannerType type);

    void setDelegate(std::weak_ptr<AntivirusServiceDelegate> delegate);

    // AVScannerProtocol
    AVScannerType type() const override { return type_; }
    std::int64_t scansRunningCount() const override { return scansRunningCount_.value(); }
    std::int64_t manuallyScannedFilesCount() const override { return manuallyScannedFilesCount_.value(); }
    std::vector<std::shared_ptr<AVScannerInstance>> instances() const override;
    void createInstances() override;
    void releaseInstances() override;
    void scan(std::vector<std::string> paths, OVAVModels::ScanType scanType, bool withCLQ,
              ScanCompletion completion) override;
    void scanAsCaller(std::vector<std::string> paths, OVAVModels::ScanType scanType, ScanCompletion completion,
                      std::shared_ptr<CallerFileAccess> access, uid_t requester) override;
    void scanDescriptor(std::shared_ptr<const FileByDescriptor::Descriptor> file, std::string shownPath,
                        OVAVModels::ScanType scanType, ScanCompletion completion,
                        Platform::Clock::TimePoint stopBy = {}) override;
    void stopScanning() override;
    void stopScanningOf(uid_t owner) override;

    // The report handling's entry for a result of one of this scanner's instances.
    void handleScanResult(const AntivirusScanResult& result, const std::string& userData, std::int64_t riskLevel);

    // The instance with this identifier; null when the scanner has none.
    std::shared_ptr<AVScannerInstance> instance(const std::string& identifier) const;
    int instanceCount() const noexcept { return instanceCount_; }
    // Instances in the pool now (not lent out).
    std::size_t availableInstanceCount() const { return instancePool_.availableCount(); }
    // File jobs of one user queued and not yet taken, and their bound: a user's walks wait at the
    // bound and go on once half of it has drained.
    static constexpr std::size_t queuedFileScansPerOwner = 4096;
    std::size_t queuedFileScans(uid_t owner) const;

    // ScanRequestHost
    const Platform::DispatchQueue& scannerQueue() const override { return scannerQueue_; }
    bool isManualOrScheduled() const override { return type_ == AVScannerType::manualOrScheduled; }
    std::shared_ptr<AntivirusServiceDelegate> serviceDelegate() const override;
    bool isExcluded(const std::string& path) const override;
    bool externalScanEnabled() const override;
    bool isExternalStoragePath(const std::string& path) const override;
    ScanStops& scanStops() override { return scanStops_; }
    void addToScansRunningCount(int delta) override;
    void resetManuallyScannedFilesCount() override { manuallyScannedFilesCount_.setValue(0); }
    // The file scan job: queued for the scanner's workers, which scan it on scanQueue.
    void submitFileScan(const std::string& path, const OVAVModels::ScanType& scanType, bool withCLQ,
                        const std::shared_ptr<ScanResultCollector>& collector, const Platform::DispatchGroup& group,
                        ScanStops::Token stop, const std::shared_ptr<CallerFileAccess>& access = nullptr) override;
    bool hasFileScanRoom(uid_t owner) const override;
    void whenFileScanRoom(uid_t owner, std::function<void()> resume) override;
    WalkTurns& walkTurns() override { return walkTurns_; }

    // ScanReportHost
    std::optional<uid_t> requesterOf(const std::string& identifier) const override;
    std::optional<InstanceState> instanceState(const std::string& identifier) const override;
    void collectResult(const std::string& identifier, const AntivirusScanResult& result) override;
    void moveToQuarantine(const OVAVModels::QuarantineFileData& file) override;
    void quarantineInPlace(const OVAVModels::QuarantineFileData& file) override;
    std::shared_ptr<ScanResultCollector> collectorOf(const std::string& identifier) const override;

private:
    AVScanner(AVScannerType type, int instanceCount, std::weak_ptr<AntivirusServiceDelegate> delegate,
              std::shared_ptr<AVEngineManagerProtocol> avEngineManager,
              std::shared_ptr<ExclusionListManager> exclusionListManager,
              std::shared_ptr<ExternalStorageManager> externalStorageManager,
              std::shared_ptr<QuarantineService> quarantineService,
              std::vector<std::shared_ptr<AVScannerInstance>> instances);

    using SharedFile = std::shared_ptr<const FileByDescriptor::Descriptor>;
    struct Job {
        std::string path;
        SharedFile file;
        OVAVModels::ScanType scanType;
        bool withCLQ = false;
        std::shared_ptr<ScanResultCollector> collector;
        Platform::DispatchGroup group; // entered for the job, left once it is done
        ScanStops::Token stop;
        // Opens the file with the rights of the user who asked; null: the service's own.
        std::shared_ptr<CallerFileAccess> access;
        Platform::Clock::TimePoint stopBy{}; // unset: no time limit of the caller's
    };
    static void runWorker(const std::weak_ptr<AVScanner>& weakSelf);
    void runJob(Job& job);
    void submitJob(const std::string& path, const SharedFile& file, const OVAVModels::ScanType& scanType, bool withCLQ,
                   const std::shared_ptr<ScanResultCollector>& collector, const Platform::DispatchGroup& group,
                   ScanStops::Token stop, const std::shared_ptr<CallerFileAccess>& access = nullptr,
                   Platform::Clock::TimePoint stopBy = {});
    void runFileScan(const std::shared_ptr<AVScannerInstance>& instance, const std::string& path, SharedFile file,
                     bool withCLQ, bool collecting, ScanStops::Token stop,
                     const std::shared_ptr<CallerFileAccess>& access = nullptr, Platform::Clock::TimePoint stopBy = {});

    const Platform::DispatchQueue scannerQueue_;
    const Platform::DispatchQueue scanQueue_;
    mutable std::mutex jobsMutex_;
    // Queued jobs by the owner of their request's token, and the owners with jobs in turn order.
    std::map<uid_t, std::deque<Job>> jobs_;
    std::deque<uid_t> ownerTurns_;
    // The turn of an owner's walks waiting for its queued jobs to drain (one at a time per owner).
    std::map<uid_t, std::vector<std::function<void()>>> waitingForRoom_;
    WalkTurns walkTurns_;
    int workers_ = 0; // running on scanQueue_, at most instanceCount_
    const std::shared_ptr<AVEngineManagerProtocol> avEngineManager_;
    const std::shared_ptr<ExclusionListManager> exclusionListManager_;
    const std::shared_ptr<ExternalStorageManager> externalStorageManager_;
    const std::shared_ptr<QuarantineService> quarantineService_;
    AsyncPelko::Atomic<std::weak_ptr<AntivirusServiceDelegate>> delegate_;
    const AVScannerType type_;
    const int instanceCount_;
    // Fixed at creation; the pool lends the same objects out.
    const std::map<std::string, std::shared_ptr<AVScannerInstance>> instances_;
    OVModels::Pool<std::shared_ptr<AVScannerInstance>> instancePool_;
    // A stop ends the requests asked for before it; each job carries its request's token.
    ScanStops scanStops_;
    AsyncPelko::Atomic<std::int64_t> scansRunningCount_{0};
    AsyncPelko::Atomic<std::map<std::string, std::shared_ptr<ScanResultCollector>>> instanceResultsDict_{{}};
    AsyncPelko::Atomic<std::int64_t> manuallyScannedFilesCount_{0};
    // The request of the file each instance scans now, by instance identifier: a user's stop
    // signals only the instances that scan for that user, and a finding is quarantined with the
    // rights of the user who asked for it.
    struct RunningFile {
        ScanStops::Token stop;
        std::shared_ptr<CallerFileAccess> access;
    };
    AsyncPelko::Atomic<std::map<std::string, RunningFile>> runningFiles_{{}};
    // Files found infected, by path, until their quarantine is tried: the identity judged and the
    // rights of the user whose request found it (null: the service's own) and that request's user.
    struct InfectedFile {
        FileByDescriptor::FileIdentity identity;
        std::shared_ptr<CallerFileAccess> access;
        // Whose request found it: that user's application hears of its quarantine.
        std::optional<uid_t> requester;
    };
    AsyncPelko::Atomic<std::map<std::string, InfectedFile>> infectedFiles_{{}};

    std::optional<InfectedFile> infectedFile(const std::string& path, bool forget);
    // Signals the engine scans running for requests that are stopped by now.
    void signalStoppedScans();
    // The folder `path` is to be taken from, opened by the user who asked and judged there: only a
    // file that user could remove itself is taken. Null `access`: the service's own request, no
    // folder (the quarantine reaches it itself).
    static FileByDescriptor::Descriptor folderToTakeFrom(const std::string& path, const InfectedFile& infected);
};

} // namespace Antivirus
