/*
 * Turns the scan engine's callbacks into results for the application. handleReport converts a
 * report, takes the scanner type from the user data and finds the matching host through the lookup
 * set by setScannerLookup; until one is set, reports are dropped. handleScanResult then informs
 * the delegate, hands the result to the host and, for an infected file, queues a quarantine move.
 * Moves run on a global queue and are counted in one dispatch group, which waitForQuarantineMoves
 * waits on.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanReportHandler.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CachedPath.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/ServiceErrorConversion.hpp"

#include "OVLog/DiagLog.hpp"
#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Support/UUID.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace Antivirus {

namespace {

using OVAVModels::AntivirusScanResultType;

// Reports read the lookup under a shared lock, so several can be served at once; replacing it
// takes the lock exclusively.
struct LookupSlot {
    std::shared_mutex mutex;
    ScanReportHandler::ScannerLookup lookup;
};

LookupSlot& lookupSlot()
{
    static LookupSlot slot;
    return slot;
}

// Quarantine moves run apart from the engine's thread; the group lets shutdown and tests wait.
const Platform::DispatchGroup& quarantineMoves()
{
    static const Platform::DispatchGroup group;
    return group;
}

std::optional<std::string> text(const void* chars)
{
    // The char-string entry points hand the report's texts over as char strings.
    if (chars == nullptr) {
        return std::nullopt;
    }
    return std::string(static_cast<const char*>(chars));
}

std::optional<OVAVModels::AntivirusFileType> fileTypeOf(std::uint32_t code)
{
    return OVAVModels::antivirusFileTypeFromRawValue(static_cast<std::int64_t>(code));
}

// Parts are separated by "_". For "_ab_12" the first part is empty, so the search restarts at
// index 1, finds the next separator at 3 and returns "ab". Text made only of separators gives an
// empty string, and handleReport then ignores the report.
std::string firstNonEmptyPart(const std::string& userData)
{
    std::size_t start = 0;
    while (start <= userData.size()) {
        const std::size_t end = userData.find('_', start);
        const std::size_t stop = end == std::string::npos ? userData.size() : end;
        if (stop > start) {
            return userData.substr(start, stop - start);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

// With HOME set to "/home/u", "~/a" becomes "/home/u/a". A form such as "~bob/a" stays as it is,
// and so does every path when HOME is not set.
std::string expandTilde(const std::string& path)
{
    if (path == "~" || path.rfind("~/", 0) == 0) {
        if (const char* home = std::getenv("HOME")) {
            return std::string(home) + path.substr(1);
        }
    }
    return path;
}

std::string lastComponent(const std::string& path)
{
    std::string trimmed = path;
    // "/a/b/" gives "b". The size test keeps "/" from being emptied here; its last component then
    // comes out as an empty string.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

void logQuarantineFailure(const std::string& prefix, const std::exception_ptr& error)
{
    std::string description = "unknown error";
    // Rethrowing is the way to reach the text behind an exception_ptr. An exception not derived
    // from std::exception keeps "unknown error".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
    }
    OVLog::DiagLog::shared()->logError(prefix + description);
}

} // namespace

void ScanReportHandler::setScannerLookup(ScannerLookup lookup)
{
    auto& slot = lookupSlot();
    // Waits for lookups in progress, because handleReport calls the lookup while holding the
    // shared lock.
    std::unique_lock lock(slot.mutex);
    slot.lookup = std::move(lookup);
}

std::optional<AntivirusScanResult> ScanReportHandler::resultFromFileStatus(const KELDRO_FILE_STATUS_DATA& report)
{
    const auto type = OVAVModels::antivirusScanResultTypeFromRawValue(report.status);
    const auto name = text(report.object.name);
    // An unknown status or a missing name drops the whole report, whereas an unknown malware
    // category below only leaves the malware type empty.
    if (!type || !name) {
        return std::nullopt;
    }
    std::optional<OVAVModels::AntivirusMalwareType> malwareType;
    if (const auto category = text(report.malware_category)) {
        malwareType = OVAVModels::antivirusMalwareTypeFromRawValue(*category);
    }
    return AntivirusScanResult(*type, std::nullopt, *name, fileTypeOf(report.object.file_type), report.object.level,
                               text(report.malware_name), text(report.malware_info), malwareType,
                               report.removable == 1);
}

std::optional<AntivirusScanResult> ScanReportHandler::resultFromErrorReport(const KELDRO_ERROR_REPORT_DATA& report)
{
    const auto name = text(report.object.name);
    // Only this code yields a result, of type finished and without malware details. Other error
    // reports give none, and handleReport ignores them.
    if (report.code != KELDRO_E_FILE_OPEN || !name) {
        return std::nullopt;
    }
    return AntivirusScanResult(AntivirusScanResultType::finished, std::nullopt, *name,
                               fileTypeOf(report.object.file_type), report.object.level, std::nullopt, std::nullopt,
                               std::nullopt, true);
}

// Returns 0 on every path, including reports it ignores. The callback id must be tested before
// callback_data is cast, since it tells which structure the pointer refers to. A report with any
// other id produces no result and ends before the user data is read.
int ScanReportHandler::handleReport(const KELDRO_CALLBACK_DATA* data)
{
    if (data == nullptr || data->callback_data == nullptr) {
        return 0;
    }
    std::optional<AntivirusScanResult> result;
    std::int64_t risk = 0;
    if (data->callback_id == KELDRO_CALLBACK_FILE_STATUS) {
        const auto& report = *static_cast<const KELDRO_FILE_STATUS_DATA*>(data->callback_data);
        result = resultFromFileStatus(report);
        risk = riskLevel(report);
    } else if (data->callback_id == KELDRO_CALLBACK_ERROR_REPORT) {
        result = resultFromErrorReport(*static_cast<const KELDRO_ERROR_REPORT_DATA*>(data->callback_data));
    }
    if (!result || data->user_data == nullptr) {
        return 0;
    }
    // Copied as a null-terminated string; the full text later identifies the scan instance to the
    // host, while its first part only selects the scanner.
    const std::string userData(static_cast<const char*>(data->user_data));
    const std::string scannerType = firstNonEmptyPart(userData);
    if (scannerType.empty()) {
        return 0;
    }
    // Declared outside the locked block so that the shared pointer keeps the host alive while the
    // result is handled with the lock released. The lookup itself runs under the shared lock and
    // must not call setScannerLookup, which would wait for that same lock.
    std::shared_ptr<ScanReportHost> host;
    {
        auto& slot = lookupSlot();
        std::shared_lock lock(slot.mutex);
        if (slot.lookup) {
            host = slot.lookup(scannerType);
        }
    }
    if (host) {
        handleScanResult(host, *result, userData, risk);
    }
    return 0;
}

// The delegate is told first, then the result is collected, and only an infected result goes on to
// quarantine. The move runs later on another queue, so this returns before the file has been dealt
// with.
void ScanReportHandler::handleScanResult(const std::shared_ptr<ScanReportHost>& host, const AntivirusScanResult& result,
                                         const std::string& userData, std::int64_t riskLevel)
{
    const auto requester = host->requesterOf(userData);
    if (const auto delegate = delegateForRequester(host->serviceDelegate(), requester)) {
        delegate->didScanFile(result, riskLevel);
    }
    const auto instance = host->instanceState(userData);
    const std::optional<OVAVModels::ScanType> scanType = instance ? instance->scanType : std::nullopt;
    // Converted reports carry no scan type, so it is added here from the instance; without an
    // instance it stays empty.
    host->collectResult(userData, AntivirusScanResult(result.filePath, scanType, result));

    if (result.type != AntivirusScanResultType::infected) {
        return;
    }
    // For an object inside an archive the instance's file is the archive itself.
    const std::string path =
        instance && !instance->currentlyScanningFile.empty() ? instance->currentlyScanningFile : result.filePath;
    // Built before the move is queued, so the size and type are read from the file while it is
    // still expected at its own path.
    const auto record = quarantineRecord(AntivirusScanResult(path, scanType, result), path, scanType);

    const auto& group = quarantineMoves();
    // Entered before the work is queued, so a wait that begins after this method returns cannot
    // miss the move. The collector is told of the start here for the same reason, and of the end
    // inside the block.
    group.enter();
    const auto collector = host->collectorOf(userData);
    if (collector) {
        collector->quarantineStarted();
    }
    Platform::DispatchQueue::global().async([host, record, group, collector, requester] {
        // Stays true when the move fails but the quarantine in place succeeds; only the failure of
        // both clears it.
        bool quarantined = true;
        try {
            host->moveToQuarantine(record);
        } catch (...) {
            logQuarantineFailure("Failed to move file to quarantine. ", std::current_exception());
            try {
                host->quarantineInPlace(record);
            } catch (...) {
                // Keeps the second failure for the application's error. The first one, from the
                // move, appears only in the log.
                const auto failure = std::current_exception();
                logQuarantineFailure("Failed quarantine file in place. ", failure);
                // Neither moved nor renamed: the file is still there under its own name, and the
                // application must hear of the finding all the same.
                if (const auto delegate = delegateForRequester(host->serviceDelegate(), requester)) {
                    delegate->providedPathScanFailed(record.path(),
                                                     std::make_exception_ptr(notQuarantinedError(record, failure)));
                }
                quarantined = false;
                // The error result is appended before quarantineEnded is called, so the collector
                // already has it when it learns that this move is over.
                if (collector) {
                    collector->append(AntivirusScanResult(OVAVModels::AntivirusScanResultType::error, record.scanType(),
                                                          record.path(), record.fileType(), 0, record.malwareName(),
                                                          record.malwareMessage(), record.malwareType(),
                                                          record.isMalwareRemovable()));
                }
            }
        }
        if (collector) {
            collector->quarantineEnded(quarantined);
        }
        // Left last, after the collector and the delegate have been informed, so whoever waits on
        // the group finds that work done.
        group.leave();
    });
}

// For a record with no malware name at "/tmp/a" and a failure of unknown type, the text reads "a
// threat found in /tmp/a was not quarantined: unknown error" and the code stays unknownErrorCode.
Platform::Error ScanReportHandler::notQuarantinedError(const OVAVModels::QuarantineFileData& record,
                                                       const std::exception_ptr& failure)
{
    // The quarantine's own failure gives its code; a failure of the file system has none of its own.
    std::int64_t code = unknownErrorCode;
    std::string reason = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const QuarantineServiceException& error) {
        code = quarantineErrorCode(error.error());
        reason = error.what();
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
    }
    const std::string text = record.malwareName().value_or("a threat") + " found in " + record.path() +
                             " was not quarantined: " + reason;
    return Platform::Error(std::string(quarantineServiceErrorDomain), code,
                           {{std::string(Platform::NSLocalizedDescriptionKey), text}});
}

OVAVModels::QuarantineFileData ScanReportHandler::quarantineRecord(const AntivirusScanResult& result,
                                                                   const std::string& path,
                                                                   const std::optional<OVAVModels::ScanType>& scanType)
{
    // The expanded path is used to reach the file and to derive its name and extension; the record
    // itself keeps the path as it was given.
    const std::string expanded = expandTilde(path);
    struct stat st {};
    // lstat describes a link itself rather than its target. If it fails, the record is still made,
    // with size 0 and no system file type, so a finding is not lost because the file cannot be
    // examined.
    const bool readable = ::lstat(expanded.c_str(), &st) == 0;
    std::optional<std::string> systemFileType;
    if (readable) {
        const CachedPath cached(expanded);
        if (const auto type = cached.fileType()) {
            systemFileType = CachedPath::fileTypeText(*type);
        }
    }
    // A missing scan type counts as not found in real time.
    const bool foundInRealTime = scanType && scanType->kind() == OVAVModels::ScanType::Case::realTime;
    return OVAVModels::QuarantineFileData(
        Support::UUID::random().uuidString(), path, path, Platform::Date::now(), result.type, lastComponent(expanded),
        CachedPath::pathExtension(expanded), readable ? static_cast<std::int64_t>(st.st_size) : 0, scanType,
        result.fileType, systemFileType, result.malwareName, result.malwareMessage, result.malwareType,
        result.isMalwareRemovable, false, false, foundInRealTime, OVAVModels::QuarantineFileData::FileStatus::quarantined);
}

// Must not be called from inside a quarantine move: that move leaves the group only at its end, so
// it would wait for itself.
void ScanReportHandler::waitForQuarantineMoves()
{
    quarantineMoves().wait();
}

} // namespace Antivirus

extern "C" int av_scan_callback(KELDRO_CALLBACK_DATA* data)
{
    // Steps finished before an exception stand: if collecting the result throws, the delegate has
    // already been told, but no quarantine is started.
    try {
        return Antivirus::ScanReportHandler::handleReport(data);
    } catch (...) {
        // A report must never unwind into the engine.
        return 0;
    }
}
