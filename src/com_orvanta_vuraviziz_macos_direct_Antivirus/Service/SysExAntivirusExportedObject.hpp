#pragma once
// The one object the main application's requests reach. It keeps no state of its own: each
// request goes to the part that owns the work, and the object decides only where the work runs
// (at once on the connection's queue, or on the global queue), whether the reply comes before or
// after it, and how a failure reaches the application.
//
// Replies carry errors as {domain, code} made by nsError (set-up and the quarantine requests) or
// defaultNSError (ping). A list update whose data does not decode is answered with a
// PayloadError-like error in "Antivirus.ListUpdate" and changes nothing.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AntivirusLocationHelper.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AppTerminateManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionFeaturesProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusServiceProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusServiceProtocol.hpp"

#include "OVModels/Settings/OVSettings.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NetworkExtension/OwnerLookupQueue.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class ExclusionListManager;
class ExternalStorageManager;
class QuarantineService;

inline constexpr std::string_view listUpdateErrorDomain = "Antivirus.ListUpdate";
inline constexpr std::string_view settingsErrorDomain = "Antivirus.Settings";

class SysExAntivirusExportedObject final : public SysExAntivirusServiceProtocol,
                                           public std::enable_shared_from_this<SysExAntivirusExportedObject> {
public:
    struct Collaborators {
        std::shared_ptr<ProtectionFeaturesProtocol> protection;
        std::shared_ptr<AntivirusServiceProtocol> antivirusService;
        std::shared_ptr<ExclusionListManager> exclusionListManager;
        std::shared_ptr<ExternalStorageManager> externalStorageManager;
        std::shared_ptr<QuarantineService> quarantineService;
        std::shared_ptr<SysEx2AppAntivirusXPCManager> sysEx2AppXPCManager;
        std::shared_ptr<SysEx2AppAntivirusServiceProtocol> sysEx2AppAntivirusService;
        std::shared_ptr<AppTerminateManager> appTerminateManager;
        std::shared_ptr<AntivirusLocationHelperProtocol> antivirusLocationHelper;
        // Where the configure request stores the application's paths.
        std::shared_ptr<const OVModels::OVSettings> settings;
        // The manual scanner, asked for when the engine is set up.
        std::function<std::shared_ptr<AVScannerProtocol>()> manualScanner;
        std::shared_ptr<OVLog::OVLogger> logger;
        // The file whose opening tells whether the extension has full disk access; default: the
        // Time Machine preferences in the system's preferences folder.
        std::optional<std::filesystem::path> fullDiskAccessProbe;
    };

    static std::shared_ptr<SysExAntivirusExportedObject> make(Collaborators collaborators);

    void setupInitialCommunication(Platform::XPC::Endpoint appXPCEndpoint, Platform::ProcessToken appProcess,
                                   std::function<void(std::int32_t)> completion) override;
    // A plain user's application is that user's only: it neither hears the service's own messages
    // nor exempts its process from real-time protection.
    void setupInitialCommunicationFrom(Platform::XPC::Endpoint appXPCEndpoint, Platform::ProcessToken appProcess,
                                       const CallerRights& caller, std::function<void(std::int32_t)> completion) override;
    // Stores the five values of the configuration in one commit; a write that fails is answered
    // with an "Antivirus.Settings" error and logged, and changes nothing.
    void configure(AntivirusSetupConfiguration configuration, ErrorReply completion) override;
    // Stores the four switches in one commit, then applies them, then replies; a write that
    // fails is answered with an "Antivirus.Settings" error and logged, and switches nothing.
    void configureFeatures(bool realTimeEnabled, bool webcamEnabled, bool ransomwareEnabled, bool externalScanEnabled,
                           ErrorReply completion) override;
    void createAntivirusUpdateFolder(Done completion) override;
    void stopRansomware(Done completion) override;
    void appTerminated(Done completion) override;
    void setupAntivirusService(ErrorReply completion) override;
    void reloadAntivirusService(Done completion) override;
    void scan(std::vector<std::string> paths, std::int64_t scanType, const CallerRights& caller,
              Done completion) override;
    void isFullDiskAccessEnabled(BoolReply completion) override;
    void stopScan(const CallerRights& caller, Done completion) override;
    void currentScanType(IntReply completion) override;
    void isScanInProgress(BoolReply completion) override;
    void getManuallyScannedFilesCount(IntReply completion) override;
    void stopAntivirusService(Done completion) override;
    void updateExclusionList(std::string listData, ErrorReply completion) override;
    void reloadExternalDrivesList(Done completion) override;
    void scanRealTime(std::vector<std::string> paths, const CallerRights& caller, Done completion) override;
    void ping(ErrorReply completion) override;
    void pingFrom(const CallerRights& caller, ErrorReply completion) override;
    void synchronizeQuarantineList(const CallerRights& caller,
                                   std::function<void(std::optional<std::string>)> completion) override;
    void updateQuarantineWithAppsList(std::string listData, const CallerRights& caller, ErrorReply completion) override;
    void revertFromQuarantine(std::string id, const CallerRights& caller, ErrorReply completion) override;
    void deleteFromQuarantine(std::string id, const CallerRights& caller, ErrorReply completion) override;
    void cleanQuarantine(const CallerRights& caller, ErrorReply completion) override;
    void revertQuarantine(const CallerRights& caller, ErrorReply completion) override;
    void updateWebcamTrustedAppList(std::string trustedAppListData, ErrorReply completion) override;
    void updateRansomwareTrustedAppList(std::string trustedAppListData, ErrorReply completion) override;
    void updateRansomwareProtectedFolders(std::string protectedFoldersListData, ErrorReply completion) override;
    void sendRansomwareResponse(std::string appPath, std::int32_t pid, bool shouldAllow,
                                ErrorReply completion) override;
    void sendWebcamResponse(std::string appPath, std::int32_t pid, bool shouldAllow, ErrorReply completion) override;
    void preventAppFromWaking(bool isEnabled, Done completion) override;

    // The requested paths, followed by the external volumes' for a quick or scheduled quick scan
    // while external scanning is on.
    std::vector<std::string> pathsIncludingExternalStorage(std::vector<std::string> paths,
                                                           const OVAVModels::ScanType& scanType) const;

private:
    // A user's quarantine-list calls beyond this many waiting, or waiting longer than this, are
    // answered as failed at once: the application's own call limit is 60 s.
    static constexpr std::size_t kCostlyWaitingPerUser = 256;
    static constexpr std::chrono::milliseconds kCostlyWait{30'000};

    explicit SysExAntivirusExportedObject(Collaborators collaborators);

    // Runs `work` on the global queue with this object, skipped when it is gone.
    void global(std::function<void(SysExAntivirusExportedObject&)> work);
    // The same on a thread of its own, for calls that cost much (the quarantine list): any number
    // of them, from clients that never read their answers, takes that one thread, so the shared
    // queue stays free for everyone else's calls. Callers wait by user and are served in turn, so
    // one user's many connections delay only that user; `busy` runs instead of `work` when the
    // user already has too many waiting or the call waited too long.
    void costly(uid_t user, std::function<void(SysExAntivirusExportedObject&)> work, std::function<void()> busy);
    static void answerPing(Support::Promise<void> pong, ErrorReply completion);
    void info(const std::string& text) const;
    void error(const std::string& text) const;

    const Collaborators c_;
    Platform::NetworkExtension::OwnerLookupQueue costly_{1, kCostlyWaitingPerUser, kCostlyWait};
};

} // namespace Antivirus
