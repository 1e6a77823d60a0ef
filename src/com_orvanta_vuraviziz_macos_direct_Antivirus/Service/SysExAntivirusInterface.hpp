#pragma once
// The two interfaces between the main application and the extension on the wire: the method
// names (the selectors), the members of each call's arguments, and what each reply holds.
//
// Service (application -> extension), arguments by method:
//   setupInitialCommunication...   {"auditToken"?: [8 integers]} plus one endpoint; reply: pid
//                                  (the token used is the connection's, the argument is ignored)
//   configureWithConfiguration...  {"configuration": {productId, updateFolderPath, realmFilePath,
//                                   clqFileFolderPath, mainAppPath}}; reply null
//   configureFeatures...           {"realTimeEnabled", "webcamEnabled", "ransomwareEnabled",
//                                   "externalScanEnabled": booleans}; reply null
//   scanWithPaths:scanType:...     {"paths": [texts], "scanType": integer}; reply null
//   scanRealTimeWithPaths:...      {"paths": [texts]}
//   update...ListData / ...Data    {"listData" | "trustedAppListData" | "protectedFoldersListData":
//                                   JSON text}; reply null or {"domain", "code"}
//   revert/deleteFromQuarantine... {"id": text}; reply null or an error
//   send...ResponseForAppPath...   {"appPath": text, "pid": integer, "shouldAllow": boolean}
//   preventAppFromWaking...        {"isEnabled": boolean}
//   every other request            {}
// Replies: null (no value), a boolean, an integer, an error or null, or a text or null
// (synchronizeQuarantineList's list).
// Paths, in both directions and in quarantine records, are texts made by textFromBytes
// (SysExAntivirusPayloads.hpp), so any file name crosses unchanged.
//
// Delegate (extension -> application): arguments as named in SysExAntivirusDelegateProtocol
// ("path", "result" + "riskLevel", "error", "paths", "quarantineData" + "isFoundWithRealTime",
// "count", "appPath" + "pid" + "timeout" [+ "folder" + "signingId"]); reply null.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusDelegateProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusServiceProtocol.hpp"

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/ExportedInterface.hpp"

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace Antivirus {

namespace ServiceMethod {
inline constexpr std::string_view setupInitialCommunication = "setupInitialCommunicationWithAppXPCEndpoint:auditToken:completion:";
inline constexpr std::string_view configure = "configureWithConfiguration:completion:";
inline constexpr std::string_view configureFeatures =
    "configureFeaturesWithRealTimeEnabled:webcamEnabled:ransomwareEnabled:externalScanEnabled:completion:";
inline constexpr std::string_view createAntivirusUpdateFolder = "createAntivirusUpdateFolderWithCompletion:";
inline constexpr std::string_view stopRansomware = "stopRansomwareWithCompletion:";
inline constexpr std::string_view appTerminated = "appTerminatedWithCompletion:";
inline constexpr std::string_view setupAntivirusService = "setupAntivirusServiceWithCompletion:";
inline constexpr std::string_view reloadAntivirusService = "reloadAntivirusServiceWithCompletion:";
inline constexpr std::string_view scan = "scanWithPaths:scanType:completion:";
inline constexpr std::string_view isFullDiskAccessEnabled = "isFullDiskAccessEnabledWithCompletion:";
inline constexpr std::string_view stopScan = "stopScanWithCompletion:";
inline constexpr std::string_view currentScanType = "currentScanTypeWithCompletion:";
inline constexpr std::string_view isScanInProgress = "isScanInProgressWithCompletion:";
inline constexpr std::string_view getManuallyScannedFilesCount = "getManuallyScannedFilesCountWithCompletion:";
inline constexpr std::string_view stopAntivirusService = "stopAntivirusServiceWithCompletion:";
inline constexpr std::string_view updateExclusionList = "updateExclusionListWithListData:completion:";
inline constexpr std::string_view reloadExternalDrivesList = "reloadExternalDrivesListWithCompletion:";
inline constexpr std::string_view scanRealTime = "scanRealTimeWithPaths:completion:";
inline constexpr std::string_view ping = "pingWithCompletion:";
inline constexpr std::string_view synchronizeQuarantineList = "synchronizeQuarantineListWithCompletion:";
inline constexpr std::string_view updateQuarantineWithAppsList = "updateQuarantineWithAppsListWithListData:completion:";
inline constexpr std::string_view revertFromQuarantine = "revertFromQuarantineWithId:completion:";
inline constexpr std::string_view deleteFromQuarantine = "deleteFromQuarantineWithId:completion:";
inline constexpr std::string_view cleanQuarantine = "cleanQuarantineWithCompletion:";
inline constexpr std::string_view revertQuarantine = "revertQuarantineWithCompletion:";
inline constexpr std::string_view updateWebcamTrustedAppList = "updateWebcamTrustedAppListWithTrustedAppListData:completion:";
inline constexpr std::string_view updateRansomwareTrustedAppList =
    "updateRansomwareTrustedAppListWithTrustedAppListData:completion:";
inline constexpr std::string_view updateRansomwareProtectedFolders =
    "updateRansomwareProtectedFoldersWithProtectedFoldersListData:completion:";
inline constexpr std::string_view sendRansomwareResponse = "sendRansomwareResponseForAppPath:pid:shouldAllow:completion:";
inline constexpr std::string_view sendWebcamResponse = "sendWebcamResponseForAppPath:pid:shouldAllow:completion:";
inline constexpr std::string_view preventAppFromWaking = "preventAppFromWakingWithIsEnabled:completion:";

// In the protocol's declaration order.
inline constexpr std::array<std::string_view, 31> all = {
    setupInitialCommunication, configure, configureFeatures, createAntivirusUpdateFolder, stopRansomware,
    appTerminated, setupAntivirusService, reloadAntivirusService, scan, isFullDiskAccessEnabled, stopScan,
    currentScanType, isScanInProgress, getManuallyScannedFilesCount, stopAntivirusService, updateExclusionList,
    reloadExternalDrivesList, scanRealTime, ping, synchronizeQuarantineList, updateQuarantineWithAppsList,
    revertFromQuarantine, deleteFromQuarantine, cleanQuarantine, revertQuarantine, updateWebcamTrustedAppList,
    updateRansomwareTrustedAppList, updateRansomwareProtectedFolders, sendRansomwareResponse, sendWebcamResponse,
    preventAppFromWaking};
} // namespace ServiceMethod

namespace DelegateMethod {
inline constexpr std::string_view willScanFileAt = "willScanFileAt:completion:";
inline constexpr std::string_view didScanFileWithResult = "didScanFileWithResult:riskLevel:completion:";
inline constexpr std::string_view willScanProvidedPath = "willScanProvidedPath:completion:";
inline constexpr std::string_view didScanProvidedPath = "didScanProvidedPath:completion:";
inline constexpr std::string_view providedPathScanFailed = "providedPathScanFailed:error:completion:";
inline constexpr std::string_view scanDidFinishFor = "scanDidFinishFor:completion:";
inline constexpr std::string_view pong = "pongWithCompletion:";
inline constexpr std::string_view newFileDidMoveToQuarantine =
    "newFileDidMoveToQuarantineWithQuarantineData:isFoundWithRealTime:completion:";
inline constexpr std::string_view realtimeExperiencedError = "realtimeExperiencedError:completion:";
inline constexpr std::string_view realTimeCountUpdatedTo = "realTimeCountUpdatedTo:completion:";
inline constexpr std::string_view didRequestWebcamPermission = "didRequestWebcamPermission:pid:withTimeout:completion:";
inline constexpr std::string_view didRequestRansomwarePermission =
    "didRequestRansomwarePermission:pid:withTimeout:in:signingId:completion:";
inline constexpr std::string_view esClientManagerExperiencedError = "esClientManagerExperiencedError:completion:";
inline constexpr std::string_view webcamProtectionExperiencedError = "webcamProtectionExperiencedError:completion:";
inline constexpr std::string_view ransomwareProtectionExperiencedError =
    "ransomwareProtectionExperiencedError:completion:";
inline constexpr std::string_view didRequestToTerminate = "didRequestToTerminateWithCompletion:";

inline constexpr std::array<std::string_view, 16> all = {
    willScanFileAt, didScanFileWithResult, willScanProvidedPath, didScanProvidedPath, providedPathScanFailed,
    scanDidFinishFor, pong, newFileDidMoveToQuarantine, realtimeExperiencedError, realTimeCountUpdatedTo,
    didRequestWebcamPermission, didRequestRansomwarePermission, esClientManagerExperiencedError,
    webcamProtectionExperiencedError, ransomwareProtectionExperiencedError, didRequestToTerminate};
} // namespace DelegateMethod

// The requests that switch something for the whole machine: served only for root and members of
// the administrators' group; anyone else is answered with a not-permitted error (CallerRights.hpp)
// and nothing changes.
// The answers to the camera and folder questions let a program through for the whole machine: they
// are asked of root's or an administrator's application only, and taken only from such callers.
inline constexpr std::array<std::string_view, 9> machineWideMethods = {
    ServiceMethod::configure,
    ServiceMethod::configureFeatures,
    ServiceMethod::stopAntivirusService,
    ServiceMethod::updateExclusionList,
    ServiceMethod::updateWebcamTrustedAppList,
    ServiceMethod::updateRansomwareTrustedAppList,
    ServiceMethod::updateRansomwareProtectedFolders,
    ServiceMethod::sendRansomwareResponse,
    ServiceMethod::sendWebcamResponse};

// The service interface over `service` (held weakly: a call that finds it gone fails with
// handlerFailed). The set-up handshake's audit token is the calling connection's. Each request is
// judged by the caller's connect-time credentials; `administratorsGroup` is looked up by name at
// each request.
std::shared_ptr<const Platform::XPC::ExportedInterface>
makeServiceInterface(std::weak_ptr<SysExAntivirusServiceProtocol> service,
                     std::string administratorsGroup = std::string(defaultAdministratorsGroup()));

// The delegate interface over `delegate` (held strongly: the application's side).
std::shared_ptr<const Platform::XPC::ExportedInterface>
makeDelegateInterface(std::shared_ptr<SysExAntivirusDelegateProtocol> delegate);

// The application's side as the extension sees it: every message is a call on `connection`;
// the acknowledgement runs the completion, a failure goes to `errorHandler` instead (as an
// XPCConnectionError::unknownError carrying the connection's failure).
class SysExAntivirusDelegateProxy final : public SysExAntivirusDelegateProtocol {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    // Every message through the proxy has `callTimeLimit`: an application that never answers
    // gets a time-out, and its call leaves the connection's pending table.
    SysExAntivirusDelegateProxy(std::shared_ptr<Platform::XPC::Connection> connection, ErrorHandler errorHandler,
                                Platform::Clock::Duration callTimeLimit = Platform::XPC::defaultCallTimeLimit);

    void willScanFileAt(const std::string& path, Ack completion) override;
    void didScanFileWithResult(const AntivirusScanResult& result, std::int64_t riskLevel, Ack completion) override;
    void willScanProvidedPath(const std::string& path, Ack completion) override;
    void didScanProvidedPath(const std::string& path, Ack completion) override;
    void providedPathScanFailed(const std::string& path, const Platform::Error& error, Ack completion) override;
    void scanDidFinishFor(const std::vector<std::string>& paths, Ack completion) override;
    void pong(Ack completion) override;
    void newFileDidMoveToQuarantine(const std::string& quarantineData, bool isFoundWithRealTime,
                                    Ack completion) override;
    void realtimeExperiencedError(const Platform::Error& error, Ack completion) override;
    void realTimeCountUpdatedTo(std::int64_t count, Ack completion) override;
    void didRequestWebcamPermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                    Ack completion) override;
    void didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                        const std::string& folder, const std::string& signingId,
                                        Ack completion) override;
    void esClientManagerExperiencedError(const Platform::Error& error, Ack completion) override;
    void webcamProtectionExperiencedError(const Platform::Error& error, Ack completion) override;
    void ransomwareProtectionExperiencedError(const Platform::Error& error, Ack completion) override;
    void didRequestToTerminate(Ack completion) override;

private:
    void send(std::string_view method, Platform::XPC::Payload arguments, Ack completion);

    std::shared_ptr<Platform::XPC::Connection> connection_;
    ErrorHandler errorHandler_;
    Platform::Clock::Duration callTimeLimit_;
};

} // namespace Antivirus
