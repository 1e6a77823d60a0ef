#pragma once
// The extension's one owner of the engine's life and of the scanners. Engine start, restart and stop
// run as barrier blocks on the concurrent "Antivirus.Service.queue", so they never overlap each other
// or a registration, stop or scan submission (ordinary blocks of that queue). The scanner registry
// has its own lock; the per-scanner loops of start, reload, stop and stopScan hold it for the whole
// loop. Engine log lines arrive through the C callback av_log_callback and go to the diagnostic log
// with home-folder user names removed.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AntivirusEngineServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceProtocol.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

extern "C" void av_log_callback(int level, const char* message, void* userData);

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class ExclusionListManager;
class ExternalStorageManager;

// A list the service reloads from its store at set-up (trusted applications, protected folders).
class AntivirusReloadableList {
public:
    virtual ~AntivirusReloadableList() = default;
    virtual void reloadFromStore() = 0;
};

class AntivirusService final : public AntivirusServiceProtocol, public std::enable_shared_from_this<AntivirusService> {
public:
    struct Lists {
        std::shared_ptr<ExclusionListManager> exclusionListManager;
        std::shared_ptr<AntivirusReloadableList> webcamTrustedAppListManager;
        std::shared_ptr<AntivirusReloadableList> ransomwareTrustedAppListManager;
        std::shared_ptr<AntivirusReloadableList> ransomwareProtectedFoldersManager;
        std::shared_ptr<ExternalStorageManager> externalStorageManager;
    };

    static constexpr const char* logPrefix = "[AntivirusService]";

    // Null lists are skipped at set-up; `logger` (may be null) gets the verbose lines.
    static std::shared_ptr<AntivirusService> make(std::shared_ptr<AVEngineManagerProtocol> avEngineManager, Lists lists,
                                                  std::shared_ptr<OVLog::OVLogger> logger = nullptr);

    void setAntivirusEngineServiceDelegate(std::weak_ptr<AntivirusEngineServiceDelegate> delegate);

    // AntivirusServiceProtocol
    std::optional<OVAVModels::ScanType> scanType() const override;
    void setScanType(std::optional<OVAVModels::ScanType> scanType) override;
    void setupService() override;
    Support::Promise<void> reloadService() override;
    void stopService() override;
    void startService(const AntivirusSetupConfiguration& configuration) override;
    void registerScanner(std::shared_ptr<AVScannerProtocol> scanner) override;
    void stopScan(AVScannerType scanner, std::function<void()> completion) override;
    void stopScansOf(AVScannerType scanner, uid_t owner, std::function<void()> completion) override;
    bool isScanInProgress(AVScannerType scanner) override;
    bool areInstancesReady(AVScannerType scanner) override;
    std::int64_t manuallyScannedFilesCount(AVScannerType scanner) const override;
    void scanPaths(std::vector<std::string> paths, AVScannerType scannerType, OVAVModels::ScanType scanType,
                   ScanCompletion completion) override;
    void scanPathsAsCaller(std::vector<std::string> paths, AVScannerType scannerType, OVAVModels::ScanType scanType,
                           ScanCompletion completion, const CallerRights& caller) override;
    void scanHeldDescriptor(int fd, std::shared_ptr<const void> holder, std::optional<FileByDescriptor::FileIdentity> judged,
                            std::string shownPath, AVScannerType scannerType, OVAVModels::ScanType scanType,
                            ScanCompletion completion, Platform::Clock::TimePoint stopBy = {}) override;
    void scanDescriptor(int fd, std::string shownPath, AVScannerType scannerType, OVAVModels::ScanType scanType,
                        ScanCompletion completion) override;
    void scanPathsWithCLQ(std::vector<std::string> paths, AVScannerType scannerType,
                          OVAVModels::ScanType scanType) override;

    // True between a successful start and a successful engine stop (read inside a barrier block).
    bool isServiceStarted();
    // Waits until every block submitted to the service queue so far has run (tests, shutdown).
    void drainQueue();

    // The engine's log line: "DEDez: " and the redacted text at info (1), warning (2) or error (4);
    // other levels and a null message write nothing.
    static void handleLogCallback(std::int32_t logLevel, const char* message, void* userData);
    // The text handleLogCallback writes after its prefix.
    static std::string engineLogText(const std::string& message);

private:
    AntivirusService(std::shared_ptr<AVEngineManagerProtocol> avEngineManager, Lists lists,
                     std::shared_ptr<OVLog::OVLogger> logger);

    using Registry = std::map<AVScannerType, std::shared_ptr<AVScannerProtocol>>;

    void info(const std::string& text) const;
    void verbose(const std::string& text) const;
    void releaseInstancesAndStopEngine();
    // A stop of the scanner's requests, all of them or one user's.
    void stopScanning(AVScannerType scannerType, std::optional<uid_t> owner, std::function<void()> completion);
    void reloadLists();
    // The scanner registered for `scannerType`; throws noSuchScannerRegistered.
    std::shared_ptr<AVScannerProtocol> registeredScanner(AVScannerType scannerType) const;

    const Platform::DispatchQueue serviceQueue_;
    const std::shared_ptr<AVEngineManagerProtocol> avEngineManager_;
    const Lists lists_;
    const std::shared_ptr<OVLog::OVLogger> logger_;
    AsyncPelko::Atomic<Registry> scanners_{{}};
    bool serviceStarted_ = false; // only inside barrier blocks of serviceQueue_
    mutable std::mutex scanTypeMutex_;
    std::optional<OVAVModels::ScanType> scanType_;
    AsyncPelko::Atomic<std::weak_ptr<AntivirusEngineServiceDelegate>> engineDelegate_{{}};
};

} // namespace Antivirus
