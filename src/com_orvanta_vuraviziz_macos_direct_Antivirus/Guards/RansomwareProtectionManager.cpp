/*
 * Decides whether a process may touch a protected folder, and holds the access while the user is
 * asked. handleEvent settles the plain cases on the caller's thread, then moves the parent check
 * and the question to a queue. requestRansomwarePermission files the waiting callback in the event
 * cache, and ask sends the question to the delegate. The callback is released by answer through
 * resolvePendingEvent, or by the expiry timer with a refusal. These paths meet only in the cache,
 * so they must agree on the key's form.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectionManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProcessTable.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cmath>
#include <map>

namespace Antivirus {

namespace {

// Maps a program's full path to the signing id it must carry; a matching path alone is not enough.
const std::map<std::string, std::string>& protectedFolderAllowedProcesses()
{
    static const std::map<std::string, std::string> table{
        {"/System/Library/CoreServices/CoreServicesUIAgent.app/Contents/MacOS/CoreServicesUIAgent",
         "com.apple.coreservices.uiagent"},
        {"/System/Library/CoreServices/screencaptureui.app/Contents/MacOS/screencaptureui", "com.apple.screencaptureui"},
        {"/Library/Apple/System/Library/CoreServices/XProtect.app/Contents/MacOS/XProtect",
         "com.apple.XProtectFramework.XProtect"},
    };
    return table;
}

constexpr const char* alwaysTrustedSigningId = "com.apple.XProtectFramework";

bool startsWith(const std::string& text, std::string_view prefix)
{
    // Searching backwards from position 0 tests only the start of the text.
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix)
{
    // The length test comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::shared_ptr<RansomwareProtectionManager> RansomwareProtectionManager::make(Dependencies dependencies)
{
    // Fills in the default test before the dependencies become const; an event without a process
    // record does not count as a system process.
    if (!dependencies.isSystemProcess) {
        dependencies.isSystemProcess = [](const ESEvent& event) {
            return event.process && ProcessTable::isSystemProcess(*event.process);
        };
    }
    // Objects are created only here, under a shared_ptr, because weak_from_this in handleEvent
    // needs one.
    return std::shared_ptr<RansomwareProtectionManager>(new RansomwareProtectionManager(std::move(dependencies)));
}

// The timer is given the cache, so the cache member must stay declared before it. Checks come
// every second with a margin of 2 seconds.
RansomwareProtectionManager::RansomwareProtectionManager(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      expiryTimer_(esEventCacheManager_, [] { return PermissionExpiryTimer::Settings{2.0, 1.0}; },
                   ESEventAuthAction::deny(true))
{
}

std::string RansomwareProtectionManager::bundlePath(const std::string& processPath)
{
    if (processPath.find(".app/Contents/MacOS/") == std::string::npos) {
        return processPath;
    }
    // Cuts at the first ".app": "/Applications/A.app/Contents/Helpers/B.app/Contents/MacOS/B"
    // gives "/Applications/A.app", so a helper shares its outer application's trust and answers.
    return processPath.substr(0, processPath.find(".app")) + ".app";
}

std::string RansomwareProtectionManager::cacheKey(const std::string& appPath, const ESEvent& event)
{
    // The start time tells a new process from an older one with the same pid. It must stay last,
    // since resolvePendingEvent expects only digits after the prefix; 0 stands in when there is no
    // process record.
    return pendingKeyPrefix(appPath, event.pid) + std::to_string(event.process ? event.process->startTime() : 0);
}

void RansomwareProtectionManager::setRansomwareProtectionEnabled(bool enabled, bool fromStartup)
{
    // Outside start-up the application is taken as present. At start-up it counts only if the
    // connection test exists and says yes; until setIsAppActive changes that, questions are
    // refused.
    isAppActive_.store(!fromStartup || (deps_.isAppConnected && deps_.isAppConnected()));
    if (deps_.settings) {
        deps_.settings->setRansomwareProtectionEnabled(enabled);
    }
    enabled_.store(enabled);
    if (enabled) {
        esEventCacheManager_->startCleanTimer();
        expiryTimer_.start();
        // No list is passed, so this asks for a reload rather than a replacement; the folders are
        // read from the store only if none are in memory.
        if (deps_.trustedAppListManager) {
            deps_.trustedAppListManager->reloadTrustedAppList(std::nullopt);
        }
        if (deps_.protectedFoldersManager) {
            deps_.protectedFoldersManager->reloadProtectedFolders(std::nullopt);
        }
    } else {
        // Drops remembered answers, so switching on again starts with fresh questions. The expiry
        // timer keeps running.
        esEventCacheManager_->clear();
    }
}

void RansomwareProtectionManager::handleEvent(const ESEvent& event, const std::string& path, double timeout,
                                              ESAuthCompletion completion)
{
    // Other event kinds are allowed before any path is looked at.
    if (!event.detail<ESEventCreate>() && !event.detail<ESEventOpen>() && !event.detail<ESEventExec>() &&
        !event.detail<ESEventUnlink>()) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    // Without a folder manager nothing counts as protected, so everything is allowed.
    if (!deps_.protectedFoldersManager || !deps_.protectedFoldersManager->isProtectedPath(path)) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    const auto& allowed = protectedFolderAllowedProcesses();
    // Both path and signing id must match, and an unsigned program never does.
    if (const auto it = allowed.find(event.processPath);
        it != allowed.end() && !event.signingId.empty() && it->second == event.signingId) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    if (!event.signingId.empty() && event.signingId.find(alwaysTrustedSigningId) != std::string::npos) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    // Trust is looked up for the bundle rather than the single executable, and the same text later
    // goes into the cache key and the question.
    const auto app = bundlePath(event.processPath);
    if (deps_.trustedAppListManager && deps_.trustedAppListManager->isTrusted(app, event.signingId)) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    // The queued work may run after the manager is gone, so it holds a weak reference and copies
    // of its arguments. The completion is still called then, because the access is waiting for it.
    std::weak_ptr<RansomwareProtectionManager> weakSelf = weak_from_this();
    Platform::DispatchQueue::global(Platform::DispatchQoS::utility)
        .async([weakSelf, event, path, timeout, app, completion = std::move(completion)] {
            const auto self = weakSelf.lock();
            if (!self) {
                completion(ESEventAuthAction::allow(false));
                return;
            }
            // The parent by identity: a recycled pid never lends its trust.
            if (event.ppid != 1 && event.parent && self->deps_.trustedAppListManager) {
                // A parent whose path cannot be read lends no trust, and the event goes on to the
                // question.
                const auto parentExecutable = event.parent->executablePath();
                if (parentExecutable && self->deps_.trustedAppListManager->isTrustedParent(*parentExecutable)) {
                    completion(ESEventAuthAction::allow(true));
                    return;
                }
            }
            self->requestRansomwarePermission(app, completion, event, path, timeout);
        });
}

void RansomwareProtectionManager::requestRansomwarePermission(const std::string& app, ESAuthCompletion callback,
                                                              const ESEvent& event, const std::string& path,
                                                              double timeout)
{
    // Bundles and the tools in these two folders are asked about even when they run as system
    // processes: "/usr/bin/tar" is always asked about, while "/usr/sbin/cupsd" passes if the
    // system test says yes.
    const bool alwaysAsk = endsWith(app, ".app") || startsWith(app, "/bin/") || startsWith(app, "/usr/bin/");
    if (!alwaysAsk && deps_.isSystemProcess(event)) {
        callback(ESEventAuthAction::allow(true));
        return;
    }
    // With nobody to ask, the access is refused at once instead of being held until the timeout.
    if (!isAppActive_.load()) {
        callback(ESEventAuthAction::deny(true));
        return;
    }
    const auto key = cacheKey(app, event);
    // The callback is copied, not moved: if the key already exists this cell goes unused and the
    // callback must join the existing one.
    auto cell = std::make_shared<CachedEventCell>(CachedEvent{std::nullopt, ESEventCacheManager::now(), timeout, {callback}});
    // Inserting and testing in one call means that, of two simultaneous accesses by a process,
    // just one creates the entry.
    const auto existing = esEventCacheManager_->insertIfAbsent(key, cell);
    esEventCacheManager_->refreshExpiration(key);
    if (!existing) {
        ask(app, event, path, timeout);
    } else {
        if (!existing->join(std::move(callback))) {
            ask(app, event, path, timeout); // asked again; one answer releases every waiter
        }
    }
    // Does nothing if the timer runs; otherwise it makes sure this question can expire.
    expiryTimer_.start();
}

void RansomwareProtectionManager::ask(const std::string& app, const ESEvent& event, const std::string& path,
                                      double timeout)
{
    const auto delegate = delegate_.value().lock();
    if (!delegate) {
        return; // the expiry timer refuses the entry
    }
    // The queued call holds the delegate strongly, so it lives until the question is sent. The
    // timeout is cut to whole seconds: 20.9 becomes 20.
    Platform::DispatchQueue::global().async(
        [delegate, app, pid = event.pid, seconds = static_cast<std::int64_t>(std::trunc(timeout)), path,
         signingId = event.signingId] { delegate->requestRansomwarePermission(app, pid, seconds, path, signingId); });
}

void RansomwareProtectionManager::answer(const std::string& appPath, std::int32_t pid, bool allow)
{
    if (answerPendingEntry(*esEventCacheManager_, appPath, pid, answerEntryTimeout)) {
        resolvePendingEvent(appPath, pid, allow);
    }
    // An entry this call leaves pending needs the timer to end it: with the 20-second timeout and
    // the 2-second margin, it is refused at the first tick from 18 seconds on.
    expiryTimer_.start();
}

bool RansomwareProtectionManager::resolvePendingEvent(const std::string& appPath, std::int32_t pid, bool allow)
{
    const auto prefix = pendingKeyPrefix(appPath, pid);
    bool resolved = false;
    for (const auto& [key, cell] : esEventCacheManager_->entries()) {
        // The rest of the key must be a non-empty run of digits, the start time. This keeps out
        // keys that merely begin with the same text, and every start time under this program and
        // pid gets the answer.
        if (key.rfind(prefix, 0) == 0 && key.size() > prefix.size() &&
            key.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            // The |= operator always evaluates its right side, so the loop goes on settling
            // entries after the first success.
            resolved |= cell->resolveIfPending(allow ? ESEventAuthAction::allow(true) : ESEventAuthAction::deny(true));
        }
    }
    return resolved;
}

} // namespace Antivirus
