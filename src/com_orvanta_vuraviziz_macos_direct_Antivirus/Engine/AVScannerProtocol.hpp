#pragma once
// How the antivirus service holds a scanner.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerType.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"

#include "OVAVModels/ScanType.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Antivirus {

class AVScannerInstance;

class AVScannerProtocol {
public:
    virtual ~AVScannerProtocol() = default;

    virtual AVScannerType type() const = 0;
    virtual std::int64_t scansRunningCount() const = 0;
    virtual std::int64_t manuallyScannedFilesCount() const = 0;
    // Every instance, lent out or not.
    virtual std::vector<std::shared_ptr<AVScannerInstance>> instances() const = 0;

    // Creates the engine instance of every instance in the pool; the first error is thrown (the
    // instances created so far keep theirs). Nothing for instances that already have one.
    virtual void createInstances() = 0;
    // Releases the engine instances of the instances in the pool (one lent out keeps its own).
    virtual void releaseInstances() = 0;
    // Returns at once; see DirectoryWalk. An empty completion: no results are collected.
    virtual void scan(std::vector<std::string> paths, OVAVModels::ScanType scanType, bool withCLQ,
                      ScanCompletion completion) = 0;
    // As scan (not a cloud re-scan), for the request of the user `requester` (root too), whose
    // application alone hears its call-backs: walked and each file opened with the rights of
    // `access`'s user (none: the service's own). A scanner that cannot take them refuses the request.
    virtual void scanAsCaller(std::vector<std::string> paths, OVAVModels::ScanType scanType, ScanCompletion completion,
                              std::shared_ptr<CallerFileAccess> access, uid_t requester)
    {
        (void)requester;
        if (access) {
            throw std::logic_error("this scanner cannot scan with the rights of the user who asked");
        }
        scan(std::move(paths), std::move(scanType), false, std::move(completion));
    }
    // Scans the open regular file `file` (the engine reads the descriptor, never a path) and reports
    // it under `shownPath`; the completion gets the file's results, among them an error when the
    // engine never read the descriptor. With an instance free the scan runs on the calling thread and
    // the completion comes before this returns; otherwise the file waits for one and this returns.
    // With `stopBy` set, the scan is aborted at that time (or never started after it): its instance
    // is free again then, and its results hold no verdict.
    virtual void scanDescriptor(std::shared_ptr<const FileByDescriptor::Descriptor> file, std::string shownPath,
                                OVAVModels::ScanType scanType, ScanCompletion completion,
                                Platform::Clock::TimePoint stopBy = {}) = 0;
    // Stops the running scans of this scanner; queued file jobs then scan nothing until the next
    // request clears the stop.
    virtual void stopScanning() = 0;
    // The same for the requests of the user `owner` only (the uid they are walked with; root for
    // the service's own): every other request runs on to its end.
    virtual void stopScanningOf(uid_t owner) = 0;
};

} // namespace Antivirus
