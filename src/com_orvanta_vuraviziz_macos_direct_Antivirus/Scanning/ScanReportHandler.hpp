#pragma once
// Turns the engine's reports into scan results and hands them to the scanner they belong to.
//
// Every engine instance of the process reports through the one C callback av_scan_callback; its
// user data is the scanning instance's identifier ("<scanner type>_<UUID>"), from which the scanner
// is found through the registered lookup. The scanner's part (delegate, result collector,
// quarantine of infected files) is handleScanResult, written against ScanReportHost so the scanner
// class only supplies its state. No report ever aborts a scan: the callback always answers 0.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanResultCollector.hpp"

#include "OVAVModels/QuarantineFileData.hpp"
#include "Platform/Foundation/Error.hpp"
#include <keldro.h>

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

extern "C" int av_scan_callback(KELDRO_CALLBACK_DATA* data);

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

// What the report handling needs of a scanner.
class ScanReportHost {
public:
    struct InstanceState {
        std::optional<OVAVModels::ScanType> scanType;
        std::string currentlyScanningFile;
    };
    virtual ~ScanReportHost() = default;

    virtual std::shared_ptr<AntivirusServiceDelegate> serviceDelegate() const = 0;
    // The user whose request the instance is scanning a file for (root too); none for the
    // service's own requests: whose application hears of the file.
    virtual std::optional<uid_t> requesterOf(const std::string& identifier) const
    {
        (void)identifier;
        return std::nullopt;
    }
    // The instance with this identifier, if the scanner has one.
    virtual std::optional<InstanceState> instanceState(const std::string& identifier) const = 0;
    // Appends to the collector registered for the instance, if any (under the scanner's lock of
    // its collector map, then the collector's own).
    virtual void collectResult(const std::string& identifier, const AntivirusScanResult& result) = 0;
    // Quarantine service calls; both throw on failure.
    virtual void moveToQuarantine(const OVAVModels::QuarantineFileData& file) = 0;
    virtual void quarantineInPlace(const OVAVModels::QuarantineFileData& file) = 0;
    // The account of the request whose file the instance is scanning, if any; its quarantines are
    // followed there, so the request ends after them.
    virtual std::shared_ptr<ScanResultCollector> collectorOf(const std::string& identifier) const = 0;
};

class ScanReportHandler {
public:
    // Finds the scanner of a scanner-type text ("manualOrScheduled", "realtime"); null when the text
    // names no type or no such scanner exists. The scanners' registry installs it.
    using ScannerLookup = std::function<std::shared_ptr<ScanReportHost>(const std::string& scannerType)>;
    static void setScannerLookup(ScannerLookup lookup);

    // The risk level handed on with a report: a file-status report's heuristic suspicion level (0
    // for a plain detection or a clean object), 0 for an error report.
    static std::int64_t riskLevel(const KELDRO_FILE_STATUS_DATA& report) noexcept { return report.suspicion; }

    static std::optional<AntivirusScanResult> resultFromFileStatus(const KELDRO_FILE_STATUS_DATA& report);
    // Only the file-open failure (code 33) makes a result.
    static std::optional<AntivirusScanResult> resultFromErrorReport(const KELDRO_ERROR_REPORT_DATA& report);

    // The whole callback; always 0.
    static int handleReport(const KELDRO_CALLBACK_DATA* data);

    // The scanner's part. `host` may be asked about an instance it no longer has.
    static void handleScanResult(const std::shared_ptr<ScanReportHost>& host, const AntivirusScanResult& result,
                                 const std::string& userData, std::int64_t riskLevel);

    // The quarantine record of an infected result found while `path` was scanned.
    static OVAVModels::QuarantineFileData quarantineRecord(const AntivirusScanResult& result, const std::string& path,
                                                          const std::optional<OVAVModels::ScanType>& scanType);

    // What the application is told of a finding that could be neither moved nor renamed: the
    // quarantine's error domain and code for `failure`, and a text naming the threat and the file.
    static Platform::Error notQuarantinedError(const OVAVModels::QuarantineFileData& record,
                                               const std::exception_ptr& failure);

    // Waits until every quarantine move started so far has ended (tests, shutdown).
    static void waitForQuarantineMoves();
};

} // namespace Antivirus
