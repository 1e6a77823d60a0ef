/*
 * Decides whether a process may open a camera device node. handleEvent settles at once what needs
 * no question, such as other paths, listed system programs and trusted applications, and sends the
 * rest to a background queue. There decide either answers or has the open stored as a cache entry
 * and the delegate asked. The held completion waits in that entry until an answer settles it or
 * the expiry timer refuses it. Entries are keyed by application path, pid and start time, so an
 * answer has to name the path and pid of the entry it is meant for.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamProtectionManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProcessTable.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVModels/NotificationNames/NotificationNames.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"

#include "Platform/Volumes/Volumes.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace Antivirus {

namespace {

// Compared with the lowercased process path, so an entry written here with a capital letter would
// never match.
const std::vector<std::string>& allowedSystemProcesses()
{
    static const std::vector<std::string> list{
        "/sbin/launchd",
        "/usr/sbin/spindump",
        "/usr/libexec/logd_helper",
        "/system/library/frameworks/coreservices.framework/versions/a/frameworks/metadata.framework/versions/a/"
        "support/mdsync",
    };
    return list;
}

// Bundle names: a component equal to the name or the name followed by an extension.
const std::vector<std::string>& allowedSystemServices()
{
    static const std::vector<std::string> list{"com.apple.MobileSoftwareUpdate.UpdateBrainService",
                                               "com.apple.NRD.UpdateBrainService"};
    return list;
}

// Maps a helper's executable to the application it opens the camera for, so that trust and
// questions concern that application. None of the helper paths contains ".app/", which is why
// appBundlePath leaves them whole for this lookup.
const std::vector<std::pair<std::string, std::string>>& cameraHelperOwners()
{
    static const std::vector<std::pair<std::string, std::string>> table{
        {"/Library/Apple/System/Library/StagedFrameworks/Safari/WebKit.framework/Versions/A/XPCServices/"
         "com.apple.WebKit.GPU.xpc/Contents/MacOS/com.apple.WebKit.GPU",
         "/Applications/Safari.app"},
        {"/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.WebContent.xpc/Contents/"
         "MacOS/com.apple.WebKit.WebContent",
         "/Applications/Safari.app"},
        {"/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.GPU.xpc/Contents/MacOS/"
         "com.apple.WebKit.GPU",
         "/Applications/Safari.app"},
        {"/usr/libexec/avconferenced", "/System/Applications/FaceTime.app"},
        {"/usr/sbin/screencapture", "/System/Applications/QuickTime Player.app"},
    };
    return table;
}

std::string lowercased(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a non-ASCII byte in a path would give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Compares whole path components, so a name buried in a longer one does not count:
// "com.apple.NRD.UpdateBrainService.xpc" matches, "com.apple.NRD.UpdateBrainServiceX" does not.
// The size test must come before the look at component[name.size()], which would otherwise read
// past the component.
bool hasServiceComponent(const std::string& path)
{
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view component(path.data() + start, end - start);
        for (const auto& name : allowedSystemServices()) {
            if (component == name || (component.size() > name.size() && component.substr(0, name.size()) == name &&
                                      component[name.size()] == '.')) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

// The file system type of the table's mount at `mountPoint` (the last one mounted there); empty when
// none. Octal escapes in the table ("\040" for a blank) are undone before comparing.
std::string mountType(const std::filesystem::path& mountPoint, const std::filesystem::path& mountTable)
{
    std::ifstream table(mountTable);
    const auto unescape = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // For "\040" the sum is 0*64 + 4*8 + 0 = 32, a blank. A backslash without three digits
            // after it is copied as it stands.
            if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isdigit(static_cast<unsigned char>(text[i + 2])) && std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
                out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
                i += 3;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    };
    std::string found;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point) || unescape(point) != mountPoint.string()) {
            continue;
        }
        // The optional fields after the mount options vary in number, so the type cannot be found
        // by position; it is the first word after the " - " separator.
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        if (rest >> type) {
            found = type;
        }
    }
    return found;
}

bool isBundle(const std::string& app)
{
    // The size test keeps app.size() - 4 from wrapping round on a shorter string.
    return (app.size() >= 4 && app.compare(app.size() - 4, 4, ".app") == 0) || app.find(".app/") != std::string::npos;
}

} // namespace

// Fills in the defaults before construction, because the dependencies are const afterwards. The
// object must be owned by a shared_ptr: handleEvent posts its work with weak_from_this(), which
// would be empty otherwise, and each posted open would then be refused.
std::shared_ptr<WebcamProtectionManager> WebcamProtectionManager::make(Dependencies dependencies)
{
    if (dependencies.cameraPaths.empty()) {
        dependencies.cameraPaths = {"/dev/video*"};
    }
    if (!dependencies.isSystemProcess) {
        dependencies.isSystemProcess = [](const ESEvent& event) {
            // An event that carries no process counts as not run by the system, which leaves the
            // open to the other checks.
            return event.process && ProcessTable::isSystemProcess(*event.process);
        };
    }
    if (!dependencies.findProcess) {
        dependencies.findProcess = [](const std::string& name, const std::string& containing) {
            return ProcessTable::processMatching(name, containing);
        };
    }
    return std::shared_ptr<WebcamProtectionManager>(new WebcamProtectionManager(std::move(dependencies)));
}

// The timer gets a callback instead of fixed numbers, so a margin or interval stored later can
// still reach it. It is the last member declared: the cache and the atomics it uses are built
// before it and destroyed after it, an order to keep when adding fields.
WebcamProtectionManager::WebcamProtectionManager(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      expiryTimer_(
          esEventCacheManager_,
          [this] { return PermissionExpiryTimer::Settings{timeoutMargin_.load(), timerRepeatingInterval_.load()}; },
          ESEventAuthAction::deny(false))
{
}

bool WebcamProtectionManager::isCameraPath(const std::string& path) const
{
    return std::any_of(deps_.cameraPaths.begin(), deps_.cameraPaths.end(), [&](const std::string& pattern) {
        // FNM_PATHNAME stops a wildcard from matching a slash and FNM_PERIOD from matching a
        // leading dot, so "/dev/video*" covers "/dev/video0" but not "/dev/video/x".
        return ::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
    });
}

std::string WebcamProtectionManager::patternOutsideMounts(const std::string& pattern,
                                                          const std::vector<std::filesystem::path>& protectedMounts,
                                                          const std::filesystem::path& mountTable)
{
    const std::filesystem::path folder = std::filesystem::path(pattern).parent_path();
    const auto quoted = "the camera device pattern \"" + pattern + "\"";
    if (pattern.empty() || pattern.front() != '/' || folder.string().find_first_of("*?[\\") != std::string::npos) {
        return quoted + " must be an absolute path whose folder has no pattern characters";
    }
    const auto holder = Platform::mountPointHolding(folder, mountTable);
    if (!holder) {
        return quoted + ": no mount holds " + folder.string();
    }
    for (const auto& mount : protectedMounts) {
        // The comparison is textual: "/data/./cam" equals "/data/cam", but symbolic links are not
        // followed.
        if (mount.lexically_normal() == holder->lexically_normal()) {
            return {};
        }
    }
    if (mountType(*holder, mountTable) == "devtmpfs") {
        return {};
    }
    return quoted + " lies on " + holder->string() +
           ", which no --protect-mount names: name that mount, or give a pattern on a named mount or on the device folder";
}

// Cuts at the first ".app/", so a helper nested in a bundle is credited to the outer one:
// "/Applications/A.app/Contents/B.app/Contents/MacOS/b" becomes "/Applications/A.app". A path that
// merely ends in ".app" is returned unchanged.
std::string WebcamProtectionManager::appBundlePath(const std::string& processPath)
{
    const auto inside = processPath.find(".app/");
    if (inside == std::string::npos) {
        return processPath;
    }
    return processPath.substr(0, inside) + ".app";
}

std::string WebcamProtectionManager::ownerAppPath(const std::string& app)
{
    for (const auto& [helper, owner] : cameraHelperOwners()) {
        if (AntivirusPathChecks::isSameOrInside(app, helper)) {
            return owner;
        }
    }
    return {};
}

// The start time tells a process from a later one given the same pid; an event without a process
// uses 0. resolvePendingEvent relies on this form, the prefix followed by nothing but digits.
std::string WebcamProtectionManager::cacheKey(const std::string& appPath, const ESEvent& event)
{
    return pendingKeyPrefix(appPath, event.pid) + std::to_string(event.process ? event.process->startTime() : 0);
}

void WebcamProtectionManager::setWebcamProtectionEnabled(bool enabled, bool fromStartup, double timeoutMargin,
                                                         double timerRepeatingInterval)
{
    // A call not marked as startup counts the application as active. At startup it counts only if
    // isAppConnected is set and returns true, since decide refuses opens when there is no one to
    // ask.
    isAppActive_.store(!fromStartup || (deps_.isAppConnected && deps_.isAppConnected()));
    if (deps_.settings) {
        deps_.settings->setWebcamProtectionEnabled(enabled);
    }
    // Posted after the setting is stored, so an observer that reads it back finds the new value.
    Platform::NotificationCenter::defaultCenter()->post(
        OVModels::NotificationNames::Antivirus::cameraProtectionSettingsDidChange());
    enabled_.store(enabled);
    timeoutMargin_.store(timeoutMargin);
    timerRepeatingInterval_.store(timerRepeatingInterval);
    if (enabled && !deps_.unavailableReason.empty()) {
        const auto text = "Camera protection is unavailable: " + deps_.unavailableReason;
        // exchange returns the earlier value, so only the first switch-on writes the log line,
        // while the delegate is told each time.
        if (!unavailableLogged_.exchange(true)) {
            OVLog::DiagLog::shared()->logError("[Webcam] " + text);
        }
        if (const auto delegate = delegate_.value().lock()) {
            delegate->webcamProtectionExperiencedError(
                Platform::Error(unavailableErrorDomain, unavailableErrorCode,
                                {{std::string(Platform::NSLocalizedDescriptionKey), text}}));
        }
    }
    if (enabled) {
        // The timers start after the margin and interval are stored above, so the settings
        // callback already returns the new values.
        esEventCacheManager_->startCleanTimer();
        expiryTimer_.start();
        if (deps_.trustedAppListManager) {
            deps_.trustedAppListManager->reloadTrustedAppList(std::nullopt);
        }
    } else {
        esEventCacheManager_->clear();
    }
}

void WebcamProtectionManager::handleEvent(const ESEvent& event, const std::string& path, double timeout,
                                          ESAuthCompletion completion)
{
    if (!event.detail<ESEventOpen>() || !isCameraPath(path)) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    // Only the fixed program list is compared in lower case; the service, bundle and trust checks
    // use the path as it came.
    const auto lowered = lowercased(event.processPath);
    const auto& system = allowedSystemProcesses();
    // A folder of a service's name can be made by anyone: such a program passes only while the system
    // runs it as a service.
    if (std::find(system.begin(), system.end(), lowered) != system.end() ||
        (hasServiceComponent(event.processPath) && deps_.isSystemProcess(event))) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    auto app = appBundlePath(event.processPath);
    const auto trusted = [this](const std::string& candidate) {
        return deps_.trustedAppListManager && deps_.trustedAppListManager->isTrusted(candidate);
    };
    if (trusted(app)) {
        completion(ESEventAuthAction::allow(false));
        return;
    }
    // A helper that is not trusted itself passes if its owner is. If neither is, app becomes the
    // owner, so for "/usr/libexec/avconferenced" the question names FaceTime.
    if (const auto owner = ownerAppPath(app); !owner.empty()) {
        if (trusted(owner)) {
            completion(ESEventAuthAction::allow(false));
            return;
        }
        app = owner;
    }
    std::weak_ptr<WebcamProtectionManager> weakSelf = weak_from_this();
    Platform::DispatchQueue::global(Platform::DispatchQoS::utility)
        .async([weakSelf, event, app, timeout, completion = std::move(completion)] {
            if (const auto self = weakSelf.lock()) {
                self->decide(event, app, timeout, completion);
            } else {
                // The opener is still waiting, so the completion has to be called even when the
                // manager has gone.
                completion(ESEventAuthAction::deny(false));
            }
        });
}

void WebcamProtectionManager::decide(const ESEvent& event, const std::string& app, double timeout,
                                     ESAuthCompletion completion)
{
    // A program in a bundle goes on to the question even if the system runs it. Helpers arrive
    // here under their owner's name, so they count as bundles too and do not pass on this line.
    if (!isBundle(app) && deps_.isSystemProcess(event)) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    if (!isAppActive_.load()) {
        // With no application to show the question, the open is refused now instead of being held
        // until it expires.
        completion(ESEventAuthAction::deny(false));
        return;
    }
    requestCameraPermission(event, app, std::move(completion), timeout);
}

void WebcamProtectionManager::requestCameraPermission(const ESEvent& event, const std::string& app,
                                                      ESAuthCompletion callback, double timeout)
{
    auto key = cacheKey(app, event);
    if (app == videoCallAppPath) {
        // Its helpers open the camera for it: the question is the running video-call program's.
        if (const auto program = deps_.findProcess(videoCallProcessName, app)) {
            key = pendingKeyPrefix(app, program->pid()) + std::to_string(program->startTime());
        }
    }
    // The cell holds a copy of the callback before it is inserted, so an answer that comes right
    // after the insert finds the waiter. The original is kept for joining an entry that was there
    // first.
    auto cell = std::make_shared<CachedEventCell>(CachedEvent{std::nullopt, ESEventCacheManager::now(), timeout, {callback}});
    const auto existing = esEventCacheManager_->insertIfAbsent(key, cell);
    esEventCacheManager_->refreshExpiration(key);
    if (!existing) {
        ask(app, event, timeout);
        return;
    }
    // A refusal is repeated at once; an allowance is asked for again; a pending question is asked
    // again and its one answer releases every waiter. One step, so no answer falls between.
    if (existing->joinKeepingRefusal(std::move(callback))) {
        return;
    }
    ask(app, event, timeout);
}

void WebcamProtectionManager::ask(const std::string& app, const ESEvent& event, double timeout)
{
    const auto delegate = delegate_.value().lock();
    if (!delegate) {
        return; // the expiry timer refuses the entry
    }
    // Runs on a global queue, so the caller does not wait for the delegate, which the captured
    // pointer keeps alive until the request is made. The timeout is cut to whole seconds: 12.9 is
    // passed as 12.
    Platform::DispatchQueue::global().async(
        [delegate, app, pid = event.pid, seconds = static_cast<std::int64_t>(std::trunc(timeout))] {
            delegate->requestWebcamPermission(app, pid, seconds);
        });
}

void WebcamProtectionManager::answer(const std::string& appPath, std::int32_t pid, bool allow)
{
    // When this returns false, the value of allow is not used at all, so an answer with no
    // question behind it grants nothing.
    if (answerPendingEntry(*esEventCacheManager_, appPath, pid, answerEntryTimeout)) {
        resolvePendingEvent(appPath, pid, allow);
    }
    // Started in both cases, because an entry left by an answer without a question also needs the
    // timer to end it.
    expiryTimer_.start();
}

bool WebcamProtectionManager::resolvePendingEvent(const std::string& appPath, std::int32_t pid, bool allow)
{
    const auto prefix = pendingKeyPrefix(appPath, pid);
    bool resolved = false;
    for (const auto& [key, cell] : esEventCacheManager_->entries()) {
        // The answer carries no start time, so any key made of the prefix and at least one digit
        // matches. A remainder that is empty or holds another character, such as "84/x", belongs
        // to something else and is passed over.
        if (key.rfind(prefix, 0) == 0 && key.size() > prefix.size() &&
            key.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            // Several entries can match, one for each start time seen with this pid; |= still
            // calls resolveIfPending on the rest after one has succeeded.
            resolved |= cell->resolveIfPending(allow ? ESEventAuthAction::allow(false) : ESEventAuthAction::deny(false));
        }
    }
    return resolved;
}

} // namespace Antivirus
