#pragma once
// How the rest of the extension holds the antivirus service: the engine's life, the scanner
// registry, scan stops and submissions.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerType.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AntivirusSetupConfiguration.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"

#include "OVAVModels/ScanType.hpp"
#include "Support/Promise/Promise.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Antivirus {

class AntivirusServiceProtocol {
public:
    virtual ~AntivirusServiceProtocol() = default;

    // The scan type of the scan last submitted through scanPaths.
    virtual std::optional<OVAVModels::ScanType> scanType() const = 0;
    virtual void setScanType(std::optional<OVAVModels::ScanType> scanType) = 0;

    // Starts the engine from the stored settings and creates the registered scanners' instances,
    // then reloads the lists. Throws; a second set-up while the engine runs throws the engine's
    // "already initialized" error (code 2) and reloads nothing.
    virtual void setupService() = 0;
    // Releases the instances, stops and restarts the engine, then tells the engine delegate. Settles
    // once all of that is done; rejected with the first error.
    virtual Support::Promise<void> reloadService() = 0;
    // Releases the instances and stops the engine; returns without waiting.
    virtual void stopService() = 0;
    // Runs inside the caller's barrier block on the service queue.
    virtual void startService(const AntivirusSetupConfiguration& configuration) = 0;
    virtual void registerScanner(std::shared_ptr<AVScannerProtocol> scanner) = 0;
    // The completion runs also when no scanner of the type is registered; not when the service is
    // gone. It must not use the registry.
    virtual void stopScan(AVScannerType scanner, std::function<void()> completion) = 0;
    // As stopScan, for the requests of the user `owner` only: every other user's scans run on to
    // their ends, with their call-backs.
    virtual void stopScansOf(AVScannerType scanner, uid_t owner, std::function<void()> completion) = 0;
    virtual bool isScanInProgress(AVScannerType scanner) = 0;
    virtual bool areInstancesReady(AVScannerType scanner) = 0;
    virtual std::int64_t manuallyScannedFilesCount(AVScannerType scanner) const = 0;
    // Throws AntivirusServiceError::noSuchScannerRegistered when no scanner of the type is registered.
    virtual void scanPaths(std::vector<std::string> paths, AVScannerType scannerType, OVAVModels::ScanType scanType,
                           ScanCompletion completion) = 0;
    // As scanPaths, for the user `caller`, whose application alone hears the call-backs: root's
    // request keeps the service's rights; any other user's is walked and opened with that user's
    // rights, and refused by a service that cannot take them.
    virtual void scanPathsAsCaller(std::vector<std::string> paths, AVScannerType scannerType,
                                   OVAVModels::ScanType scanType, ScanCompletion completion, const CallerRights& caller)
    {
        if (!caller.isRoot()) {
            throw CallerNotPermitted("this service cannot scan with the rights of the user who asked");
        }
        scanPaths(std::move(paths), scannerType, std::move(scanType), std::move(completion));
    }
    // Scans the open file `fd` with the scanner of the type, reported under `shownPath`: the verdict is
    // the descriptor's file, whatever the path names by now. The descriptor is duplicated, so the
    // caller may close its own once this returns. The completion may come before this returns (a
    // scanner with an instance free scans on the calling thread). Throws as scanPaths does, and
    // avEngineError(KELDRO_E_FILE_OPEN) when the descriptor cannot be duplicated.
    virtual void scanDescriptor(int fd, std::string shownPath, AVScannerType scannerType,
                                OVAVModels::ScanType scanType, ScanCompletion completion) = 0;
    // As scanDescriptor, for a descriptor that stays open as long as `holder` lives: the scan keeps
    // `holder` instead of a duplicate (on-access opens, which pay for every system call). `judged`,
    // when given, is the identity of the regular file `fd` as the caller just took it from `fd`.
    // `stopBy`, when set, is when the scan is aborted, as AVScannerProtocol::scanDescriptor says.
    virtual void scanHeldDescriptor(int fd, std::shared_ptr<const void> holder,
                                    std::optional<FileByDescriptor::FileIdentity> judged, std::string shownPath,
                                    AVScannerType scannerType, OVAVModels::ScanType scanType, ScanCompletion completion,
                                    Platform::Clock::TimePoint stopBy = {})
    {
        (void)holder;
        (void)judged;
        (void)stopBy;
        scanDescriptor(fd, std::move(shownPath), scannerType, std::move(scanType), std::move(completion));
    }
    // A cloud re-scan; an unregistered scanner type ends it silently.
    virtual void scanPathsWithCLQ(std::vector<std::string> paths, AVScannerType scannerType,
                                  OVAVModels::ScanType scanType) = 0;
};

} // namespace Antivirus
