/*
 * Starts, reloads and stops the antivirus engine and routes scan requests to the scanner
 * registered for a type. Changes of the engine's state and requests to stop a scanner's work are
 * barriers on one concurrent queue; path scans are ordinary blocks there, while descriptor scans
 * go straight to the scanner. The registry, the delegate and the current scan type have their own
 * guards and can be read without entering the queue. Starting the engine creates instances for the
 * scanners registered by then, so registration comes before setup. The engine's log lines come
 * back through av_log_callback.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerInstance.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusLogRedaction.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVLog/OVLogger.hpp"

#include <fcntl.h>

namespace Antivirus {

namespace {

// On the concurrent service queue a block with this flag waits for the blocks ahead of it, runs
// alone, and holds back those queued later.
const Platform::DispatchWorkItemFlags kBarrier = Platform::DispatchWorkItemFlags::barrier;

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` cannot
    // loop forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

AntivirusService::AntivirusService(std::shared_ptr<AVEngineManagerProtocol> avEngineManager, Lists lists,
                                   std::shared_ptr<OVLog::OVLogger> logger)
    : serviceQueue_("Antivirus.Service.queue", Platform::DispatchQoS::unspecified,
                    Platform::DispatchQueue::Attributes::concurrent),
      avEngineManager_(std::move(avEngineManager)),
      lists_(std::move(lists)),
      logger_(std::move(logger))
{
}

std::shared_ptr<AntivirusService> AntivirusService::make(std::shared_ptr<AVEngineManagerProtocol> avEngineManager,
                                                         Lists lists, std::shared_ptr<OVLog::OVLogger> logger)
{
    // The start and stop code uses the engine manager without a null check, so it is refused here.
    // The list managers and the logger may be null; they are tested where they are used.
    if (!avEngineManager) {
        throw std::invalid_argument("AntivirusService needs an engine manager");
    }
    // The object has to be owned by a shared_ptr: the queued blocks take weak_from_this(), which
    // would be empty otherwise, and they would then return without doing their work.
    return std::shared_ptr<AntivirusService>(
        new AntivirusService(std::move(avEngineManager), std::move(lists), std::move(logger)));
}

void AntivirusService::setAntivirusEngineServiceDelegate(std::weak_ptr<AntivirusEngineServiceDelegate> delegate)
{
    // Held weakly, so the service does not keep its delegate alive; a reload locks it when it is
    // about to notify.
    engineDelegate_.setValue(std::move(delegate));
}

void AntivirusService::info(const std::string& text) const
{
    OVLog::DiagLog::shared()->logInfo(std::string(logPrefix) + text);
}

void AntivirusService::verbose(const std::string& text) const
{
    if (logger_) {
        logger_->verbose(text);
    }
}

// Returns a copy under the mutex, because requests set the value on their callers' threads,
// outside the service queue.
std::optional<OVAVModels::ScanType> AntivirusService::scanType() const
{
    std::lock_guard lock(scanTypeMutex_);
    return scanType_;
}

// There is one slot for the whole service: when scans of two types overlap, the request made last
// decides what scanType() returns.
void AntivirusService::setScanType(std::optional<OVAVModels::ScanType> scanType)
{
    std::lock_guard lock(scanTypeMutex_);
    scanType_ = std::move(scanType);
}

// Blocks the caller until the engine start has run as a barrier, so it must not be called from a
// block of the service queue. The lists are reloaded after the barrier has ended, which lets other
// queued work go on meanwhile.
void AntivirusService::setupService()
{
    verbose("🪵 setupService");
    info("will setup service");
    serviceQueue_.sync(kBarrier, [this] { startService(avEngineManager_->loadSetupConfiguration()); });
    reloadLists();
    info("did end service setup");
}

void AntivirusService::reloadLists()
{
    if (lists_.exclusionListManager) {
        lists_.exclusionListManager->reloadExclusionList(std::nullopt);
    }
    for (const auto& list : {lists_.webcamTrustedAppListManager, lists_.ransomwareTrustedAppListManager,
                             lists_.ransomwareProtectedFoldersManager}) {
        if (list) {
            list->reloadFromStore();
        }
    }
    if (lists_.externalStorageManager) {
        lists_.externalStorageManager->reloadExternalStorageList();
    }
}

// Runs inside a barrier, from setup or from a reload. An engine that is already started is refused
// before initEngine is called, and a non-zero code leaves `serviceStarted_` false with no
// instances created.
void AntivirusService::startService(const AntivirusSetupConfiguration& configuration)
{
    if (serviceStarted_) {
        throw AntivirusServiceError::avEngineError(AVEngineError(KELDRO_E_ALREADY_INITIALIZED));
    }
    verbose("🪵 will call init in startService");
    const std::int32_t code = avEngineManager_->initEngine(configuration, av_log_callback);
    verbose("🪵 result " + std::to_string(code));
    if (code != 0) {
        throw AntivirusServiceError::fromCode(code);
    }
    // Instances belong to an initialised engine, so they are created only after initEngine has
    // returned 0. A scanner registered later is not in this loop and is reached by it at the next
    // start.
    scanners_.modify([](Registry& registry) {
        for (const auto& [type, scanner] : registry) {
            scanner->createInstances();
        }
    });
    serviceStarted_ = true;
}

// The reverse order of the start: instances go first, then the engine they were made from. Runs
// inside a barrier as well.
void AntivirusService::releaseInstancesAndStopEngine()
{
    scanners_.modify([](Registry& registry) {
        for (const auto& [type, scanner] : registry) {
            scanner->releaseInstances();
        }
    });
    // The flag is cleared only when the engine confirms its end. If it does not, the startService
    // of a reload finds the flag still set and throws KELDRO_E_ALREADY_INITIALIZED, which rejects
    // the reload's promise.
    if (avEngineManager_->deinitEngine() == 0) {
        serviceStarted_ = false;
    }
}

// Stops and starts the engine in a single barrier, so no block of the service queue runs between
// the two. The promise is rejected when the service is gone or a step throws; otherwise it is
// fulfilled after the delegate has called its completion, or at once without a delegate.
Support::Promise<void> AntivirusService::reloadService()
{
    verbose("🪵 reloadService: will reload service");
    info("will reload service");
    auto [promise, resolver] = Support::Promise<void>::pending();
    std::weak_ptr<AntivirusService> weak = weak_from_this();
    // The weak pointer keeps a waiting block from prolonging the service's life; the lock then
    // holds it for as long as the block runs.
    serviceQueue_.async(std::nullopt, Platform::DispatchQoS::unspecified, kBarrier, [weak, resolver] {
        const auto self = weak.lock();
        if (!self) {
            resolver->reject(std::runtime_error("the antivirus service is gone"));
            return;
        }
        try {
            self->releaseInstancesAndStopEngine();
            self->verbose("🪵 reloadService: stoppedService");
            self->verbose("🪵 reloadService: will start after stop");
            self->startService(self->avEngineManager_->loadSetupConfiguration());
            self->verbose("🪵 reloadService: did start after stop");
        } catch (...) {
            resolver->reject(std::current_exception());
            return;
        }
        // Off the barrier: the delegate may well call back into the service.
        Platform::DispatchQueue::global().async([self, resolver] {
            self->verbose("🪵 did end service reload");
            self->info("did end service reload");
            const auto delegate = self->engineDelegate_.value().lock();
            if (!delegate) {
                resolver->fulfill();
                return;
            }
            delegate->didReloadService([resolver] { resolver->fulfill(); });
        });
    });
    return promise;
}

// Returns before the engine is down: the scans are told to stop on the caller's thread, and the
// release is queued as a barrier. drainQueue() afterwards waits for that release.
void AntivirusService::stopService()
{
    // Running scans stop first: the engine's release waits for every walk of the scanner's queue,
    // and a walk that is not told to stop would go through the whole tree before that.
    scanners_.modify([](Registry& registry) {
        for (const auto& [type, scanner] : registry) {
            if (scanner->scansRunningCount() > 0) {
                scanner->stopScanning();
            }
        }
    });
    std::weak_ptr<AntivirusService> weak = weak_from_this();
    serviceQueue_.async(std::nullopt, Platform::DispatchQoS::unspecified, kBarrier, [weak] {
        if (const auto self = weak.lock()) {
            self->releaseInstancesAndStopEngine();
        }
    });
}

// The registration is queued, so a scanPaths call made right afterwards may not find the scanner
// yet. A barrier queued later, such as the one in setupService, does find it. A second scanner of
// the same type replaces the first in the registry.
void AntivirusService::registerScanner(std::shared_ptr<AVScannerProtocol> scanner)
{
    if (!scanner) {
        return;
    }
    std::weak_ptr<AntivirusService> weak = weak_from_this();
    serviceQueue_.async([weak, scanner = std::move(scanner)] {
        if (const auto self = weak.lock()) {
            self->scanners_.modify([&](Registry& registry) { registry[scanner->type()] = scanner; });
        }
    });
}

void AntivirusService::stopScan(AVScannerType scannerType, std::function<void()> completion)
{
    stopScanning(scannerType, std::nullopt, std::move(completion));
    info("stop scan called for " + std::string(rawValue(scannerType)));
}

void AntivirusService::stopScansOf(AVScannerType scannerType, uid_t owner, std::function<void()> completion)
{
    stopScanning(scannerType, owner, std::move(completion));
    info("stop scan called for " + std::string(rawValue(scannerType)) + " of user " + std::to_string(owner));
}

// Without an owner the whole scanner is told to stop, otherwise only the scans of that user id.
// The completion is called for an unregistered type too, but not when the service has gone before
// the block runs.
void AntivirusService::stopScanning(AVScannerType scannerType, std::optional<uid_t> owner,
                                    std::function<void()> completion)
{
    std::weak_ptr<AntivirusService> weak = weak_from_this();
    // A barrier: a scan asked for after the stop is submitted after it, so the stop never reaches it.
    serviceQueue_.async(std::nullopt, Platform::DispatchQoS::unspecified, kBarrier,
                        [weak, scannerType, owner, completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->scanners_.modify([&](Registry& registry) {
            if (const auto found = registry.find(scannerType); found != registry.end()) {
                if (owner) {
                    found->second->stopScanningOf(*owner);
                } else {
                    found->second->stopScanning();
                }
            }
            // Runs inside the barrier and the registry change, so the completion must not wait on
            // the service queue, as isScanInProgress() would.
            if (completion) {
                completion();
            }
        });
    });
}

// Goes through the queue, so the answer comes after the barriers queued before it: a stop or
// reload asked for earlier has had its turn. An unregistered type counts as not scanning.
bool AntivirusService::isScanInProgress(AVScannerType scannerType)
{
    return serviceQueue_.sync([&] {
        const Registry registry = scanners_.value();
        const auto found = registry.find(scannerType);
        return found != registry.end() && found->second->scansRunningCount() > 0;
    });
}

// False for an unregistered type, and one null entry or one instance without its engine part is
// enough for false. Waiting on the queue keeps the check out of a half-done reload.
bool AntivirusService::areInstancesReady(AVScannerType scannerType)
{
    return serviceQueue_.sync([&] {
        const Registry registry = scanners_.value();
        const auto found = registry.find(scannerType);
        if (found == registry.end()) {
            return false;
        }
        for (const auto& instance : found->second->instances()) {
            if (!instance || !instance->hasEngineInstance()) {
                return false;
            }
        }
        return true;
    });
}

// Reads a copy of the registry without entering the queue, so a running barrier does not delay the
// count.
std::int64_t AntivirusService::manuallyScannedFilesCount(AVScannerType scannerType) const
{
    const Registry registry = scanners_.value();
    const auto found = registry.find(scannerType);
    return found == registry.end() ? 0 : found->second->manuallyScannedFilesCount();
}

// Looks the scanner up on the caller's thread, so a missing one is thrown to the caller before
// anything is queued, and the scan's completion is then not called.
std::shared_ptr<AVScannerProtocol> AntivirusService::registeredScanner(AVScannerType scannerType) const
{
    const Registry registry = scanners_.value();
    const auto found = registry.find(scannerType);
    if (found == registry.end()) {
        throw AntivirusServiceError::noSuchScannerRegistered();
    }
    return found->second;
}

void AntivirusService::scanPaths(std::vector<std::string> paths, AVScannerType scannerType,
                                 OVAVModels::ScanType scanType, ScanCompletion completion)
{
    auto scanner = registeredScanner(scannerType);
    // Has to come before the capture below, which moves `scanType` away.
    setScanType(scanType);
    // The block holds the scanner itself, not the service, so it still reaches that scanner if the
    // registry entry is replaced meanwhile. It is `mutable` because the captured values are moved
    // on into the scan.
    serviceQueue_.async([scanner = std::move(scanner), paths = std::move(paths), scanType = std::move(scanType),
                         completion = std::move(completion)]() mutable {
        scanner->scan(std::move(paths), std::move(scanType), false, std::move(completion));
    });
}

void AntivirusService::scanPathsAsCaller(std::vector<std::string> paths, AVScannerType scannerType,
                                         OVAVModels::ScanType scanType, ScanCompletion completion,
                                         const CallerRights& caller)
{
    // Root's request keeps the service's rights; its call-backs are still root's alone.
    auto scanner = registeredScanner(scannerType);
    setScanType(scanType);
    // `caller` arrives by reference and is copied into the block, which may run after this call
    // has returned. The file access for that caller is built only there.
    serviceQueue_.async([scanner = std::move(scanner), paths = std::move(paths), scanType = std::move(scanType),
                         completion = std::move(completion), caller]() mutable {
        scanner->scanAsCaller(std::move(paths), std::move(scanType), std::move(completion),
                              CallerFileAccess::forCaller(caller), caller.uid);
    });
}

// Passes no holder, which selects the duplicating branch below; the caller keeps its own
// descriptor.
void AntivirusService::scanDescriptor(int fd, std::string shownPath, AVScannerType scannerType,
                                      OVAVModels::ScanType scanType, ScanCompletion completion)
{
    scanHeldDescriptor(fd, nullptr, std::nullopt, std::move(shownPath), scannerType, std::move(scanType),
                       std::move(completion));
}

// Hands an open file to the scanner in one of two ways: borrowed, when a holder vouches for the
// descriptor's lifetime, or as a duplicate. A missing scanner or an unusable descriptor throws on
// the caller's thread, before the completion is handed on.
void AntivirusService::scanHeldDescriptor(int fd, std::shared_ptr<const void> holder,
                                          std::optional<FileByDescriptor::FileIdentity> judged, std::string shownPath,
                                          AVScannerType scannerType, OVAVModels::ScanType scanType,
                                          ScanCompletion completion, Platform::Clock::TimePoint stopBy)
{
    const auto scanner = scanners_.withValue([scannerType](const Registry& registry) -> std::shared_ptr<AVScannerProtocol> {
        const auto found = registry.find(scannerType);
        return found != registry.end() ? found->second : nullptr;
    });
    if (!scanner) {
        throw AntivirusServiceError::noSuchScannerRegistered();
    }
    std::shared_ptr<const FileByDescriptor::Descriptor> file;
    if (holder && fd >= 0) {
        auto* borrowed = new FileByDescriptor::Descriptor(fd);
        if (judged) {
            borrowed->setJudgedIdentity(*judged);
        }
        // Not owned: the holder keeps the descriptor open, and it is let go, never closed, here.
        file.reset(borrowed,
                   [holder = std::move(holder)](const FileByDescriptor::Descriptor* borrowed) {
                       const_cast<FileByDescriptor::Descriptor*>(borrowed)->release();
                       delete borrowed;
                   });
    } else {
        // The duplicate stays valid when the caller closes its own descriptor, and it is closed on
        // exec. A negative `fd` skips the call and ends in the same file-open error as a failed
        // duplication.
        const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (copy < 0) {
            throw AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_FILE_OPEN);
        }
        file = std::make_shared<const FileByDescriptor::Descriptor>(copy);
    }
    setScanType(scanType);
    // Straight to the scanner: there is no walk to order behind the service's queue.
    scanner->scanDescriptor(std::move(file), std::move(shownPath), std::move(scanType), std::move(completion), stopBy);
}

// Unlike scanPaths, an unregistered type is ignored without an error, the current scan type stays
// as it was, and no completion is passed.
void AntivirusService::scanPathsWithCLQ(std::vector<std::string> paths, AVScannerType scannerType,
                                        OVAVModels::ScanType scanType)
{
    const Registry registry = scanners_.value();
    const auto found = registry.find(scannerType);
    if (found == registry.end()) {
        return;
    }
    serviceQueue_.async([scanner = found->second, paths = std::move(paths), scanType = std::move(scanType)]() mutable {
        scanner->scan(std::move(paths), std::move(scanType), true, nullptr);
    });
}

// `serviceStarted_` has no lock of its own; it is written inside barriers, so it is read in one
// too. The call therefore waits for a start or reload in progress.
bool AntivirusService::isServiceStarted()
{
    return serviceQueue_.sync(kBarrier, [this] { return serviceStarted_; });
}

// An empty barrier returns once the blocks queued before it have finished. It does not cover the
// delegate call of a reload, which runs on the global queue.
void AntivirusService::drainQueue()
{
    serviceQueue_.sync(kBarrier, [] {});
}

// "KELDRO: open /home/u1/a" becomes "DEDez: open /home/<redacted>/a".
std::string AntivirusService::engineLogText(const std::string& message)
{
    std::string text = AntivirusLogRedaction::redact(message);
    replaceAll(text, "KELDRO", "DEDez");
    return text;
}

// Levels other than 1, 2 and 4 are dropped, and their text is not processed since each case builds
// its own. The null test comes first because a std::string cannot be made from a null pointer.
void AntivirusService::handleLogCallback(std::int32_t logLevel, const char* message, void* /*userData*/)
{
    if (message == nullptr) {
        return;
    }
    const auto log = OVLog::DiagLog::shared();
    switch (logLevel) {
    case 1: log->logInfo("DEDez: " + engineLogText(message)); break;
    case 2: log->logWarning("DEDez: " + engineLogText(message)); break;
    case 4: log->logError("DEDez: " + engineLogText(message)); break;
    default: break;
    }
}

} // namespace Antivirus

// startService gives this function to initEngine; C linkage makes it callable from the engine's C
// interface.
extern "C" void av_log_callback(int level, const char* message, void* userData)
{
    // The handler can throw, for example when memory for the text runs out or the redaction
    // pattern does not compile.
    try {
        Antivirus::AntivirusService::handleLogCallback(level, message, userData);
    } catch (...) {
        // A log line must never unwind into the engine.
    }
}
