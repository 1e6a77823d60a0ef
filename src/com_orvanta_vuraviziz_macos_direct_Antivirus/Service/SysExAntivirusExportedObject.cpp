/*
 * Answers the application's requests by passing each one to a collaborator held in c_. Many
 * handlers queue their work on the global dispatch queue through a weak reference to this object.
 * Some reply from that work with its outcome, while others acknowledge at once and leave a failure
 * to the log, so a successful reply does not always mean that the work is done. Scan and
 * quarantine requests carry the caller's rights, which decide whose scans or records are touched.
 * The list updates decode their JSON before the protection object sees anything.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusExportedObject.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/ServiceErrorConversion.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"

#include "OVAVModels/RecordListCoding.hpp"
#include "OVLog/DiagLog.hpp"
#include "OVLog/OVLogger.hpp"
#include "OVModels/Settings/TypedKey.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Support/Promise/PromiseHelpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace Antivirus {

namespace {

// Rethrows the stored exception to recover its type. The service's own error is tried first so
// that its errorDescription() is used, then what(), and anything else becomes "unknown error". The
// pointer must not be null, as rethrowing a null exception_ptr is undefined.
std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AntivirusServiceError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// True only for an avEngineError that carries an engine error with the raw value 2. A different
// case, a missing engine error or another exception type gives false, and setupAntivirusService
// then treats the exception as a real failure.
bool isEngineAlreadyInitialized(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AntivirusServiceError& e) {
        return e.errorCase() == AntivirusServiceError::Case::avEngineError && e.engineError() &&
               static_cast<std::int64_t>(*e.engineError()) == 2;
    } catch (...) {
    }
    return false;
}

// The error answered when a list sent by the application is rejected. The code is 1 whatever the
// cause, so only the description tells failures apart: a reason "bad record" reads "The list could
// not be decoded: bad record".
Platform::Error listUpdateError(const std::string& why)
{
    Platform::Error::UserInfo info;
    info[std::string(Platform::NSLocalizedDescriptionKey)] = "The list could not be decoded: " + why;
    return Platform::Error(std::string(listUpdateErrorDomain), 1, std::move(info));
}

const OVModels::TypedKey<std::optional<std::string>>& productIdKey()
{
    // A function-local static is built on the first call, and the language makes that
    // initialization thread-safe. configure takes the stored name from this key instead of
    // repeating the literal, so the typed key and the written value cannot drift apart.
    static const OVModels::TypedKey<std::optional<std::string>> key("avSysEx_productId");
    return key;
}

// Writes the values in one commit: all of them or, when the suite cannot be written, none, with
// one error line and the error to answer.
std::optional<Platform::Error> storeTogether(Platform::UserDefaults& suite, Platform::UserDefaults::KeyValues values,
                                             const std::string& logPrefix)
{
    // The update is given the names of exactly the entries it will write, so the list is derived
    // from the values and needs no separate upkeep.
    std::vector<std::string> keys;
    for (const auto& entry : values) {
        keys.push_back(entry.first);
    }
    try {
        // The current values handed to the callback are ignored: the new ones replace them
        // whatever was stored. The callback returns a copy, which leaves `values` intact.
        suite.update(keys, [&](const Platform::UserDefaults::KeyValues&) { return values; });
        return std::nullopt;
    } catch (const std::exception& failure) {
        const std::string why = failure.what();
        OVLog::DiagLog::shared()->logError(logPrefix + why);
        // A system error keeps its own number as the answered code, and any other exception is
        // answered with 1. A write that fails with a system_error of value 28, for example,
        // reaches the application as code 28 in the settings domain.
        const auto* system = dynamic_cast<const std::system_error*>(&failure);
        Platform::Error::UserInfo info;
        info[std::string(Platform::NSLocalizedDescriptionKey)] = "The settings could not be stored: " + why;
        return Platform::Error(std::string(settingsErrorDomain), system ? system->code().value() : 1, std::move(info));
    }
}

} // namespace

// The object has to be owned by a shared_ptr. global and costly rely on weak_from_this(), which is
// empty for an object without such an owner, and their work would then be dropped.
std::shared_ptr<SysExAntivirusExportedObject> SysExAntivirusExportedObject::make(Collaborators collaborators)
{
    return std::shared_ptr<SysExAntivirusExportedObject>(new SysExAntivirusExportedObject(std::move(collaborators)));
}

SysExAntivirusExportedObject::SysExAntivirusExportedObject(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Runs `work` asynchronously on the global queue. Only a weak reference is queued, so waiting work
// does not prolong the object's life. The lock holds the object for as long as the work runs, and
// if it is already gone the work is skipped. Handlers that answer inside `work` do so on that
// queue, not on the calling thread.
void SysExAntivirusExportedObject::global(std::function<void(SysExAntivirusExportedObject&)> work)
{
    std::weak_ptr<SysExAntivirusExportedObject> weak = weak_from_this();
    Platform::DispatchQueue::global().async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// Like global, but submitted to costly_ under the requesting user's id, and the work may be turned
// away. When its turn comes in time and the object still exists, `work` runs. When it does not
// come in time, `busy` runs instead, so the caller still gets an answer. `busy` needs nothing from
// this object and therefore runs even after the object is gone.
void SysExAntivirusExportedObject::costly(uid_t user, std::function<void(SysExAntivirusExportedObject&)> work,
                                          std::function<void()> busy)
{
    std::weak_ptr<SysExAntivirusExportedObject> weak = weak_from_this();
    costly_.submit(user, [weak, work = std::move(work), busy = std::move(busy)](bool inTime) {
        auto self = weak.lock();
        if (inTime && self) {
            work(*self);
        } else if (!inTime) {
            busy();
        }
    });
}

void SysExAntivirusExportedObject::info(const std::string& text) const { OVLog::DiagLog::shared()->logInfo(text); }

void SysExAntivirusExportedObject::error(const std::string& text) const { OVLog::DiagLog::shared()->logError(text); }

// The variant without a caller acts with the service's own rights and shares the whole path of
// setupInitialCommunicationFrom.
void SysExAntivirusExportedObject::setupInitialCommunication(Platform::XPC::Endpoint appXPCEndpoint,
                                                             Platform::ProcessToken appProcess,
                                                             std::function<void(std::int32_t)> completion)
{
    setupInitialCommunicationFrom(std::move(appXPCEndpoint), std::move(appProcess), CallerRights::service(),
                                  std::move(completion));
}

void SysExAntivirusExportedObject::setupInitialCommunicationFrom(Platform::XPC::Endpoint appXPCEndpoint,
                                                                 Platform::ProcessToken appProcess,
                                                                 const CallerRights& caller,
                                                                 std::function<void(std::int32_t)> completion)
{
    if (c_.sysEx2AppXPCManager) {
        c_.sysEx2AppXPCManager->setAppXPCEndpoint(std::move(appXPCEndpoint), caller);
    }
    // The endpoint is stored for any caller together with its rights, but only an administrator's
    // process becomes the application process known to the protection. Without this condition an
    // ordinary user's connection could replace it.
    if (c_.protection && caller.administrator) {
        c_.protection->setAppProcess(appProcess);
    }
    info("setup initial communication");
    // The reply is this process's own pid, which tells the application which process it is talking
    // to.
    completion(static_cast<std::int32_t>(::getpid()));
}

// Stores the paths and the product id in one commit, then answers. A failed commit returns early
// with the error, so neither the "configured" line nor the termination request follows. Without a
// settings suite the storing step is skipped and the request still succeeds.
void SysExAntivirusExportedObject::configure(AntivirusSetupConfiguration configuration, ErrorReply completion)
{
    if (c_.settings && c_.settings->antivirusSystemExtension.userDefaults) {
        Platform::UserDefaults::KeyValues values{
            {"avSysEx_realmFilePath", Platform::PropertyListValue(configuration.realmFilePath)},
            {"avSysEx_updateFolderPath", Platform::PropertyListValue(configuration.updateFolderPath)},
            {"avSysEx_clqFileFolderPath", Platform::PropertyListValue(configuration.clqFileFolderPath)},
            {productIdKey().keyName(), Platform::PropertyListValue(configuration.productId)},
            {"avSysEx_mainAppPath", Platform::PropertyListValue(configuration.mainAppPath)},
        };
        if (auto failure = storeTogether(*c_.settings->antivirusSystemExtension.userDefaults, std::move(values),
                                         "🦠 not configured: the configuration cannot be stored: ")) {
            completion(std::move(failure));
            return;
        }
    }
    info("configured");
    // Asked only once the configuration is stored or there is no suite to store it in, so a failed
    // configuration does not lead to a termination request.
    if (c_.appTerminateManager) {
        c_.appTerminateManager->requestTerminateIfWoken();
    }
    completion(std::nullopt);
}

void SysExAntivirusExportedObject::configureFeatures(bool realTimeEnabled, bool webcamEnabled, bool ransomwareEnabled,
                                                     bool externalScanEnabled, ErrorReply completion)
{
    // The two pointers are copied into locals so that the block captures them and not `this`. The
    // work then finishes and answers even if this object is released meanwhile. For the same
    // reason the block logs through DiagLog directly: calling the member info() would capture
    // `this`.
    auto protection = c_.protection;
    auto settings = c_.settings;
    Platform::DispatchQueue::global().async([=] {
        // Stored first and together: a write that fails (a lock file replaced by a link, no
        // permission, a full disk) leaves the suite and the guards as they were, and the
        // application hears of it. The guards then store their own switch again, unchanged.
        if (settings && settings->antivirusSystemExtension.userDefaults) {
            Platform::UserDefaults::KeyValues values{
                {"avSysEx_realTimeEnabled", Platform::PropertyListValue(realTimeEnabled)},
                {"avSysEx_webcamProtectionEnabled", Platform::PropertyListValue(webcamEnabled)},
                {"avSysEx_ransomwareProtectionEnabled", Platform::PropertyListValue(ransomwareEnabled)},
                {"avSysEx_externalScanEnabled", Platform::PropertyListValue(externalScanEnabled)},
            };
            if (auto failure = storeTogether(*settings->antivirusSystemExtension.userDefaults, std::move(values),
                                             "🦠 features not configured: the switches cannot be stored: ")) {
                completion(std::move(failure));
                return;
            }
        }
        if (protection) {
            protection->configure(realTimeEnabled, webcamEnabled, ransomwareEnabled, externalScanEnabled, false);
        }
        OVLog::DiagLog::shared()->logInfo("🦠 features configured");
        completion(std::nullopt);
    });
}

// The completion takes no error, so it runs after success and failure alike, and only the log
// tells them apart. It is called after the attempt, so the application can wait for the attempt to
// be over.
void SysExAntivirusExportedObject::createAntivirusUpdateFolder(Done completion)
{
    global([completion](SysExAntivirusExportedObject& self) {
        try {
            if (self.c_.antivirusLocationHelper) {
                self.c_.antivirusLocationHelper->createAntivirusFolderManually();
            }
            self.info("🦠 Created antivirus folder from Antivirus extension");
        } catch (...) {
            self.error("Failed to create antivirus folder from Antivirus extension. " + describe(std::current_exception()));
        }
        completion();
    });
}

// Acknowledged as soon as the work is queued: the protection may still be running when the
// completion is called.
void SysExAntivirusExportedObject::stopRansomware(Done completion)
{
    global([](SysExAntivirusExportedObject& self) {
        if (self.c_.protection) {
            self.c_.protection->stopRansomware();
        }
        self.info("🦠 ransomware protection stopped");
    });
    completion();
}

void SysExAntivirusExportedObject::appTerminated(Done completion)
{
    global([](SysExAntivirusExportedObject& self) {
        if (self.c_.protection) {
            self.c_.protection->appTerminated();
        }
        self.info("🦠 app is terminated");
    });
    // This handler accepts an empty completion. Calling an empty std::function throws
    // std::bad_function_call, so the check has to stay for callers that pass none.
    if (completion) {
        completion();
    }
}

// Sets up the engine, then registers the manual scanner and creates its instances. The request can
// be repeated: when the engine says it is already initialized and the manual instances are ready,
// it succeeds without registering again. When the engine is initialized but the instances are not
// ready, it carries on to the registration.
void SysExAntivirusExportedObject::setupAntivirusService(ErrorReply completion)
{
    global([completion](SysExAntivirusExportedObject& self) {
        const auto& service = self.c_.antivirusService;
        // Captures by reference, which is sound only because it is called within this block and is
        // not stored. It logs the cause and sends the converted error, so each caller must return
        // straight after it.
        const auto fail = [&](std::exception_ptr failure) {
            self.error("antivirus service setup failed with error: " + describe(failure));
            completion(nsError(failure));
        };
        try {
            service->setupService();
        } catch (...) {
            const auto failure = std::current_exception();
            // Any other exception means that there is no usable engine, so no scanner is
            // registered on top of it.
            if (!isEngineAlreadyInitialized(failure)) {
                fail(failure);
                return;
            }
            if (service->areInstancesReady(AVScannerType::manualOrScheduled)) {
                completion(std::nullopt);
                return;
            }
        }
        self.info("registering manual scanners");
        try {
            // The scanner comes from a factory, so it is built here and not together with this
            // object. A missing factory and a factory that returns null both end as
            // noSuchScannerRegistered, which the catch below answers like any other failure.
            auto scanner = self.c_.manualScanner ? self.c_.manualScanner() : nullptr;
            if (!scanner) {
                throw AntivirusServiceError::noSuchScannerRegistered();
            }
            // Registration comes before the instances are created. If createInstances throws, the
            // request fails, and a later setup request can reach this point again as long as the
            // instances are not ready.
            service->registerScanner(scanner);
            scanner->createInstances();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        completion(std::nullopt);
    });
}

// The acknowledgement is sent before the reload begins, so the application learns nothing here
// about its result. Success and failure are visible only in the log.
void SysExAntivirusExportedObject::reloadAntivirusService(Done completion)
{
    completion();
    std::weak_ptr<SysExAntivirusExportedObject> weak = weak_from_this();
    auto self = weak.lock();
    if (!self) {
        return;
    }
    info("antivirus service will reload");
    // The rejected promise is a starting value that the call below replaces. An exception thrown
    // by reloadService itself is also turned into a rejected promise, so immediate and later
    // failures end in the same handler and none escapes to the caller.
    Support::Promise<void> reload = Support::Promise<void>::rejected(std::runtime_error("no antivirus service"));
    try {
        reload = c_.antivirusService->reloadService();
    } catch (...) {
        reload = Support::Promise<void>::rejected(std::current_exception());
    }
    reload.done([] { OVLog::DiagLog::shared()->logInfo("antivirus service did reload"); })
        .catchError(Support::CatchPolicy::allErrors, [](std::exception_ptr failure) {
            OVLog::DiagLog::shared()->logInfo("antivirus service reload failed: " + describe(failure));
        });
}

// Adds the external storage paths to a quick or scheduled quick scan while external scanning is
// switched on; other scan types get their paths back unchanged. The additions go to the end and
// duplicates are not removed. Two requested paths and three storage paths, for example, give five.
std::vector<std::string> SysExAntivirusExportedObject::pathsIncludingExternalStorage(
    std::vector<std::string> paths, const OVAVModels::ScanType& scanType) const
{
    const auto kind = scanType.kind();
    const bool quick = kind == OVAVModels::ScanType::Case::quick || kind == OVAVModels::ScanType::Case::scheduledQuick;
    if (quick && c_.externalStorageManager && c_.externalStorageManager->externalScanEnabled()) {
        for (const auto& path : c_.externalStorageManager->externalStoragePaths()) {
            paths.push_back(path);
        }
    }
    return paths;
}

// The completion means that the scan was queued, not that it ran. The rights are copied into the
// block because the reference may no longer be valid when the block runs. The service receives
// them with the paths and scans on the caller's behalf.
void SysExAntivirusExportedObject::scan(std::vector<std::string> paths, std::int64_t scanType,
                                        const CallerRights& caller, Done completion)
{
    global([paths = std::move(paths), scanType, caller](SysExAntivirusExportedObject& self) {
        // Counted before external storage is added, so the log lines give the number of paths
        // requested, which can be lower than the number handed to the scanner.
        const auto count = std::to_string(paths.size());
        self.info("antivirus scan will start for " + count + " paths");
        // A number that matches no scan type is treated as a quick scan instead of being refused.
        // Such a request therefore also takes in external storage when that is switched on.
        const auto type = OVAVModels::ScanType::rawValue(scanType).value_or(OVAVModels::ScanType::quick());
        auto all = self.pathsIncludingExternalStorage(paths, type);
        try {
            self.c_.antivirusService->scanPathsAsCaller(std::move(all), AVScannerType::manualOrScheduled, type, {},
                                                        caller);
        } catch (...) {
            const auto text = describe(std::current_exception());
            if (self.c_.logger) {
                self.c_.logger->error(text);
            }
            self.error("antivirus scan did failed: " + text);
            return;
        }
        self.info("antivirus scan did end for " + count + " paths");
    });
    completion();
}

// Finds out by trying to open a probe file, either the one given among the collaborators or the
// default. The descriptor is closed at once and nothing is read: only the outcome of the open
// matters.
void SysExAntivirusExportedObject::isFullDiskAccessEnabled(BoolReply completion)
{
    const auto probe = c_.fullDiskAccessProbe.value_or(
        Platform::FileSystemLayout::fromDesignPath("/Library/Preferences/com.apple.TimeMachine.plist"));
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        completion(true);
        return;
    }
    // Only a refusal for lack of permission counts as missing access. A probe file that does not
    // exist fails with ENOENT and is answered with true, because the system did not deny anything.
    completion(!(errno == EPERM || errno == EACCES));
}

void SysExAntivirusExportedObject::stopScan(const CallerRights& caller, Done completion)
{
    info("antivirus will stop scan");
    // The scanner is shared by every user's requests: a user's stop ends only its own.
    if (caller.administrator) {
        // The completion is handed on to the service, which decides when the stop is acknowledged.
        // An administrator's stop is not limited to one user id.
        c_.antivirusService->stopScan(AVScannerType::manualOrScheduled, std::move(completion));
    } else {
        c_.antivirusService->stopScansOf(AVScannerType::manualOrScheduled, caller.uid, std::move(completion));
    }
    info("antivirus did stop scan");
}

// With no scan type set, the answer is the id of the real-time type, so the reply is a valid type
// id even when no scan is running.
void SysExAntivirusExportedObject::currentScanType(IntReply completion)
{
    completion(c_.antivirusService->scanType().value_or(OVAVModels::ScanType::realTime()).id());
}

void SysExAntivirusExportedObject::isScanInProgress(BoolReply completion)
{
    completion(c_.antivirusService->isScanInProgress(AVScannerType::manualOrScheduled));
}

void SysExAntivirusExportedObject::getManuallyScannedFilesCount(IntReply completion)
{
    completion(c_.antivirusService->manuallyScannedFilesCount(AVScannerType::manualOrScheduled));
}

void SysExAntivirusExportedObject::stopAntivirusService(Done completion)
{
    c_.antivirusService->stopService();
    info("antivirus service stopped");
    completion();
}

// A list that is accepted is answered from the manager's own callback. A non-empty return value is
// the reason for a rejection and is answered here as a list error. Without a manager there is
// nothing to update, and the request succeeds.
void SysExAntivirusExportedObject::updateExclusionList(std::string listData, ErrorReply completion)
{
    global([listData = std::move(listData), completion](SysExAntivirusExportedObject& self) {
        if (!self.c_.exclusionListManager) {
            completion(std::nullopt);
            return;
        }
        const auto failure = self.c_.exclusionListManager->reloadExclusionListFromJSON(
            listData, [completion] { completion(std::nullopt); });
        if (!failure.empty()) {
            completion(listUpdateError(failure));
        }
    });
}

void SysExAntivirusExportedObject::reloadExternalDrivesList(Done completion)
{
    global([](SysExAntivirusExportedObject& self) {
        if (self.c_.externalStorageManager) {
            self.c_.externalStorageManager->reloadExternalStorageList();
        }
    });
    completion();
}

// Goes to the real-time scanner with the real-time type, so external storage is not added. The
// application is acknowledged at once, and a failure is written to the logger if there is one.
void SysExAntivirusExportedObject::scanRealTime(std::vector<std::string> paths, const CallerRights& caller,
                                                Done completion)
{
    global([paths = std::move(paths), caller](SysExAntivirusExportedObject& self) {
        try {
            self.c_.antivirusService->scanPathsAsCaller(paths, AVScannerType::realtime,
                                                        OVAVModels::ScanType::realTime(), {}, caller);
        } catch (...) {
            if (self.c_.logger) {
                self.c_.logger->error(describe(std::current_exception()));
            }
        }
    });
    completion();
}

// Tests the way back to the application: the extension sends its own pong message, and the ping
// succeeds when that is acknowledged. Without the call-back service there is no way to ask, so the
// error is answered immediately.
void SysExAntivirusExportedObject::ping(ErrorReply completion)
{
    if (!c_.sysEx2AppAntivirusService) {
        completion(Platform::Error("unknown error", unknownErrorCode));
        return;
    }
    answerPing(c_.sysEx2AppAntivirusService->pong(), std::move(completion));
}

void SysExAntivirusExportedObject::pingFrom(const CallerRights& caller, ErrorReply completion)
{
    if (!c_.sysEx2AppAntivirusService) {
        completion(Platform::Error("unknown error", unknownErrorCode));
        return;
    }
    // Sends the pong by the caller's user id, so the reply reflects that user's connection and not
    // another's.
    answerPing(c_.sysEx2AppAntivirusService->pongTo(caller.uid), std::move(completion));
}

// Shared ending of both pings. The timeout keeps an application that does not acknowledge from
// leaving the ping open. Exactly one of the two handlers answers: no error for a fulfilled pong,
// the converted failure otherwise.
void SysExAntivirusExportedObject::answerPing(Support::Promise<void> pong, ErrorReply completion)
{
    pong.timeout(1.0)
        .done([completion] { completion(std::nullopt); })
        .catchError(Support::CatchPolicy::allErrors,
                    [completion](std::exception_ptr failure) { completion(defaultNSError(failure)); });
}

// Runs through costly under the caller's user id, so a request may be turned away. An empty reply
// means either a failed synchronization or one that did not get its turn in time; an empty
// quarantine is encoded as a list and is not the same as no reply value.
void SysExAntivirusExportedObject::synchronizeQuarantineList(const CallerRights& caller,
                                                             std::function<void(std::optional<std::string>)> completion)
{
    // The owner is worked out now and captured by value, because `caller` is a reference that may
    // not outlive this call. The other quarantine requests do the same.
    costly(
        caller.uid,
        [completion, owner = caller.quarantineOwner()](SysExAntivirusExportedObject& self) {
            try {
                const auto list = self.c_.quarantineService->synchronizeQuarantineList(owner);
                auto data = encodeQuarantineList(list);
                self.info("Synchronize Quarantine done");
                completion(std::move(data));
            } catch (...) {
                self.error("Failed to Synchronize Quarantine: " + describe(std::current_exception()));
                completion(std::nullopt);
            }
        },
        // Not logged: a flood would write a line per call.
        [completion] { completion(std::nullopt); });
}

// Decoding comes first, so a malformed list throws before updateQuarantine is called and the
// stored records are not touched. The update is limited to the caller's quarantine owner.
void SysExAntivirusExportedObject::updateQuarantineWithAppsList(std::string listData, const CallerRights& caller,
                                                                ErrorReply completion)
{
    global([listData = std::move(listData), completion, owner = caller.quarantineOwner()](
               SysExAntivirusExportedObject& self) {
        try {
            const auto list = decodeQuarantineList(listData);
            self.info("Updating Quarantine with app's list: " + std::to_string(list.size()) + ". Done");
            self.c_.quarantineService->updateQuarantine(list, owner);
            completion(std::nullopt);
        } catch (...) {
            self.error("Failed to update Quarantine with app's list: " + describe(std::current_exception()));
            // Every failure, a malformed list included, is answered as failedToWriteToDatabase.
            // The actual cause is only in the log line above.
            completion(nsError(std::make_exception_ptr(
                QuarantineServiceException(QuarantineServiceError::failedToWriteToDatabase))));
        }
    });
}

// The owner goes to the service together with the id, so the id alone does not select the record.
// The reply waits for the service to return, and a failure is answered with its own converted
// error.
void SysExAntivirusExportedObject::revertFromQuarantine(std::string id, const CallerRights& caller,
                                                        ErrorReply completion)
{
    global([id = std::move(id), completion, owner = caller.quarantineOwner()](SysExAntivirusExportedObject& self) {
        try {
            self.c_.quarantineService->revertFromQuarantine(id, owner);
            self.info("reverting from quarantine " + id + " done");
            completion(std::nullopt);
        } catch (...) {
            self.error("revert from quarantine " + id + " error: " + describe(std::current_exception()));
            completion(nsError(std::current_exception()));
        }
    });
}

// Takes the same path as the revert of a single record: owner and id go to the service, and the
// reply follows the result.
void SysExAntivirusExportedObject::deleteFromQuarantine(std::string id, const CallerRights& caller,
                                                        ErrorReply completion)
{
    global([id = std::move(id), completion, owner = caller.quarantineOwner()](SysExAntivirusExportedObject& self) {
        try {
            self.c_.quarantineService->deleteFromQuarantine(id, owner);
            self.info("delete from quarantine " + id + " done");
            completion(std::nullopt);
        } catch (...) {
            self.error("delete from quarantine " + id + " error: " + describe(std::current_exception()));
            completion(nsError(std::current_exception()));
        }
    });
}

// Applies to the whole quarantine of the caller's owner, not to one id. Success is answered only
// after the service has returned.
void SysExAntivirusExportedObject::cleanQuarantine(const CallerRights& caller, ErrorReply completion)
{
    global([completion, owner = caller.quarantineOwner()](SysExAntivirusExportedObject& self) {
        try {
            self.c_.quarantineService->cleanQuarantine(owner);
            self.info("cleaninig quarantine done");
            completion(std::nullopt);
        } catch (...) {
            self.error("Failed to clean quarantine. error: " + describe(std::current_exception()));
            completion(nsError(std::current_exception()));
        }
    });
}

void SysExAntivirusExportedObject::revertQuarantine(const CallerRights& caller, ErrorReply completion)
{
    global([completion, owner = caller.quarantineOwner()](SysExAntivirusExportedObject& self) {
        try {
            self.c_.quarantineService->revertQuarantine(owner);
            self.info("reverting all quarantine done");
            completion(std::nullopt);
        } catch (...) {
            self.error("Failed to revert all quarantine. error: " + describe(std::current_exception()));
            completion(nsError(std::current_exception()));
        }
    });
}

// A list that does not decode is refused whole and the protection keeps the one it has. A valid
// list is answered only when the protection calls back after its reload, unlike the protected
// folders' list, which is answered before it is applied.
void SysExAntivirusExportedObject::updateWebcamTrustedAppList(std::string trustedAppListData, ErrorReply completion)
{
    global([data = std::move(trustedAppListData), completion](SysExAntivirusExportedObject& self) {
        std::vector<OVAVModels::AntivirusTrustedAppData> list;
        try {
            list = OVAVModels::decodeRecordList<OVAVModels::AntivirusTrustedAppData>(data);
        } catch (const std::exception& e) {
            self.error(std::string("The camera's trusted application list does not decode: ") + e.what());
            completion(listUpdateError(e.what()));
            return;
        }
        if (!self.c_.protection) {
            completion(std::nullopt);
            return;
        }
        self.c_.protection->reloadWebcamTrustedAppList(std::move(list), [completion] { completion(std::nullopt); });
    });
}

// Answered as soon as the list has decoded, before the protection reloads it. Success therefore
// means that the list is well formed, not that it is already in force.
void SysExAntivirusExportedObject::updateRansomwareTrustedAppList(std::string trustedAppListData, ErrorReply completion)
{
    global([data = std::move(trustedAppListData), completion](SysExAntivirusExportedObject& self) {
        std::vector<OVAVModels::AntivirusTrustedAppData> list;
        try {
            list = OVAVModels::decodeRecordList<OVAVModels::AntivirusTrustedAppData>(data);
        } catch (const std::exception& e) {
            self.error(std::string("The protected folders' trusted application list does not decode: ") + e.what());
            completion(listUpdateError(e.what()));
            return;
        }
        completion(std::nullopt);
        if (self.c_.protection) {
            self.c_.protection->reloadRansomwareTrustedAppList(std::move(list));
        }
    });
}

// Follows the same order as the trusted applications of the protected folders: decode, answer,
// then reload. A decoding failure returns before the reload, so the folders already protected stay
// as they are.
void SysExAntivirusExportedObject::updateRansomwareProtectedFolders(std::string protectedFoldersListData,
                                                                    ErrorReply completion)
{
    global([data = std::move(protectedFoldersListData), completion](SysExAntivirusExportedObject& self) {
        std::vector<OVAVModels::RansomwareProtectedFolderData> list;
        try {
            list = OVAVModels::decodeRecordList<OVAVModels::RansomwareProtectedFolderData>(data);
        } catch (const std::exception& e) {
            self.error(std::string("The protected folder list does not decode: ") + e.what());
            completion(listUpdateError(e.what()));
            return;
        }
        completion(std::nullopt);
        if (self.c_.protection) {
            self.c_.protection->reloadRansomwareProtectedFolders(std::move(list));
        }
    });
}

// Brings back the user's decision for an earlier didRequestRansomwarePermission, matched by
// application path and pid. The reply confirms receipt only and is sent before the decision is
// passed on, so it does not tell whether a request was still waiting.
void SysExAntivirusExportedObject::sendRansomwareResponse(std::string appPath, std::int32_t pid, bool shouldAllow,
                                                          ErrorReply completion)
{
    global([appPath = std::move(appPath), pid, shouldAllow, completion](SysExAntivirusExportedObject& self) {
        completion(std::nullopt);
        if (self.c_.protection) {
            self.c_.protection->sendRansomwareResponse(appPath, pid, shouldAllow);
        }
    });
}

// The camera's counterpart, for decisions on didRequestWebcamPermission, with the same early
// reply.
void SysExAntivirusExportedObject::sendWebcamResponse(std::string appPath, std::int32_t pid, bool shouldAllow,
                                                      ErrorReply completion)
{
    global([appPath = std::move(appPath), pid, shouldAllow, completion](SysExAntivirusExportedObject& self) {
        completion(std::nullopt);
        if (self.c_.protection) {
            self.c_.protection->sendWebcamResponse(appPath, pid, shouldAllow);
        }
    });
}

// Runs on the calling thread and not on the global queue, so the setting has been handed over by
// the time the completion is called.
void SysExAntivirusExportedObject::preventAppFromWaking(bool isEnabled, Done completion)
{
    if (c_.appTerminateManager) {
        c_.appTerminateManager->setPreventAppFromWaking(isEnabled);
    }
    completion();
}

} // namespace Antivirus
