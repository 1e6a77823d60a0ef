#pragma once
// Everything the main application can ask of the extension: 31 requests, each answered through
// its completion exactly once (appTerminated's completion may be empty). The wire form of each
// request is in SysExAntivirusInterface.hpp.
//
// Two answers differ from a plain reply: the audit token of the set-up handshake is the one the
// listener derived from the connection, never the request's; and a list update whose data does
// not decode answers with an error and leaves the current list in force.
//
// The requests that act for a user get that user's rights (CallerRights, from the connection's
// credentials): scans walk with them, quarantine requests reach only that user's items unless it
// is root or an administrator. The switches that act on the whole machine are refused to others
// before they get here (SysExAntivirusInterface).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AntivirusSetupConfiguration.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerRights.hpp"

#include "Platform/Foundation/Error.hpp"
#include "Platform/Process/ProcessToken.hpp"
#include "Platform/XPC/Endpoint.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Antivirus {

// The eight words the application may name in its handshake (ignored: see above).
using AuditToken = std::array<std::uint32_t, 8>;

class SysExAntivirusServiceProtocol {
public:
    using Done = std::function<void()>;
    using ErrorReply = std::function<void(std::optional<Platform::Error>)>;
    using BoolReply = std::function<void(bool)>;
    using IntReply = std::function<void(std::int64_t)>;

    virtual ~SysExAntivirusServiceProtocol() = default;

    // In the protocol's declaration order.
    // `appProcess`: the calling process as its connection names it (pid and start time).
    virtual void setupInitialCommunication(Platform::XPC::Endpoint appXPCEndpoint, Platform::ProcessToken appProcess,
                                           std::function<void(std::int32_t)> completion) = 0;
    // The same for the application of `caller` (the connection's rights): it hears the messages of
    // that user's requests, and, when the caller is root or an administrator, those no user asked
    // for.
    virtual void setupInitialCommunicationFrom(Platform::XPC::Endpoint appXPCEndpoint,
                                               Platform::ProcessToken appProcess, const CallerRights& caller,
                                               std::function<void(std::int32_t)> completion)
    {
        (void)caller;
        setupInitialCommunication(std::move(appXPCEndpoint), std::move(appProcess), std::move(completion));
    }
    // Both answer an error when the values cannot be stored; then nothing changes.
    virtual void configure(AntivirusSetupConfiguration configuration, ErrorReply completion) = 0;
    virtual void configureFeatures(bool realTimeEnabled, bool webcamEnabled, bool ransomwareEnabled,
                                   bool externalScanEnabled, ErrorReply completion) = 0;
    virtual void createAntivirusUpdateFolder(Done completion) = 0;
    virtual void stopRansomware(Done completion) = 0;
    virtual void appTerminated(Done completion) = 0;
    virtual void setupAntivirusService(ErrorReply completion) = 0;
    virtual void reloadAntivirusService(Done completion) = 0;
    virtual void scan(std::vector<std::string> paths, std::int64_t scanType, const CallerRights& caller,
                      Done completion) = 0;
    virtual void isFullDiskAccessEnabled(BoolReply completion) = 0;
    // Root and administrators stop every user's scans; anyone else only the scans it asked for.
    virtual void stopScan(const CallerRights& caller, Done completion) = 0;
    virtual void currentScanType(IntReply completion) = 0;
    virtual void isScanInProgress(BoolReply completion) = 0;
    virtual void getManuallyScannedFilesCount(IntReply completion) = 0;
    virtual void stopAntivirusService(Done completion) = 0;
    virtual void updateExclusionList(std::string listData, ErrorReply completion) = 0;
    virtual void reloadExternalDrivesList(Done completion) = 0;
    virtual void scanRealTime(std::vector<std::string> paths, const CallerRights& caller, Done completion) = 0;
    virtual void ping(ErrorReply completion) = 0;
    // The same for `caller`: the pong goes to that user's application.
    virtual void pingFrom(const CallerRights& caller, ErrorReply completion)
    {
        (void)caller;
        ping(std::move(completion));
    }
    virtual void synchronizeQuarantineList(const CallerRights& caller,
                                           std::function<void(std::optional<std::string>)> completion) = 0;
    virtual void updateQuarantineWithAppsList(std::string listData, const CallerRights& caller,
                                              ErrorReply completion) = 0;
    virtual void revertFromQuarantine(std::string id, const CallerRights& caller, ErrorReply completion) = 0;
    virtual void deleteFromQuarantine(std::string id, const CallerRights& caller, ErrorReply completion) = 0;
    virtual void cleanQuarantine(const CallerRights& caller, ErrorReply completion) = 0;
    virtual void revertQuarantine(const CallerRights& caller, ErrorReply completion) = 0;
    virtual void updateWebcamTrustedAppList(std::string trustedAppListData, ErrorReply completion) = 0;
    virtual void updateRansomwareTrustedAppList(std::string trustedAppListData, ErrorReply completion) = 0;
    virtual void updateRansomwareProtectedFolders(std::string protectedFoldersListData, ErrorReply completion) = 0;
    virtual void sendRansomwareResponse(std::string appPath, std::int32_t pid, bool shouldAllow,
                                        ErrorReply completion) = 0;
    virtual void sendWebcamResponse(std::string appPath, std::int32_t pid, bool shouldAllow, ErrorReply completion) = 0;
    virtual void preventAppFromWaking(bool isEnabled, Done completion) = 0;
};

} // namespace Antivirus
