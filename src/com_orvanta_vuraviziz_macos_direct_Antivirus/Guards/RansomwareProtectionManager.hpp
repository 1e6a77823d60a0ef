#pragma once
// The protected-folder guard. Opens, executions and creations inside a protected folder by a process
// that is not on a fixed system list, not trusted (itself or its parent) and not a system service
// (ProcessTable::isSystemProcess; never a tool a user started) outside /bin and /usr/bin are held while the application asks the user; a missing answer, or
// an application that cannot be asked, refuses. Answers are remembered per program and process
// (identity: pid plus start time) in the guard's own cache, so one question covers every further access
// of that process.
//
// On Linux a creation, a deletion and a rename (its old name removed, its new one created) are seen
// only after the fact (notifications): the guard decides them the same way, so the application is
// told, but a refusal cannot undo them.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventCacheManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventGuard.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/PermissionExpiryTimer.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionAppMessages.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectedFoldersManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareTrustedAppListManager.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Antivirus {

class RansomwareProtectionManager : public RansomwareProtectionManagerProtocol,
                                    public std::enable_shared_from_this<RansomwareProtectionManager> {
public:
    struct Dependencies {
        std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
        // Whether the main application is connected now (asked at a start-up configuration).
        std::function<bool()> isAppConnected;
        std::shared_ptr<RansomwareTrustedAppListManagerProtocol> trustedAppListManager;
        std::shared_ptr<RansomwareProtectedFoldersManagerProtocol> protectedFoldersManager;
        // Whether the event's process is one the system runs for itself (by how it runs, never by
        // its program's folder). Default: ProcessTable::isSystemProcess.
        std::function<bool(const ESEvent&)> isSystemProcess;
    };

    static std::shared_ptr<RansomwareProtectionManager> make(Dependencies dependencies);

    void setRansomwareProtectionEnabled(bool enabled, bool fromStartup) override;
    void handleEvent(const ESEvent& event, const std::string& path, double timeout, ESAuthCompletion completion) override;

    void setDelegate(std::weak_ptr<RansomwareProtectionServiceDelegate> delegate) { delegate_.swap(std::move(delegate)); }
    void setIsAppActive(bool active) { isAppActive_.store(active); }
    bool isAppActive() const { return isAppActive_.load(); }
    bool ransomwareProtectionEnabled() const { return enabled_.load(); }

    // The user's answer for a program and process: resolves its pending questions (every waiting access
    // gets it). False when none was pending.
    bool resolvePendingEvent(const std::string& appPath, std::int32_t pid, bool allow);
    // The application's answer: settles the process's pending entry, or, when it has none, leaves a
    // new pending one (answerEntryTimeout) that the expiry refuses; refreshes the entry's expiry.
    void answer(const std::string& appPath, std::int32_t pid, bool allow);
    static constexpr double answerEntryTimeout = 20;

    // The outermost application bundle of a program inside one; the path itself otherwise.
    static std::string bundlePath(const std::string& processPath);
    // The cache key: program, pid and the process's start time.
    static std::string cacheKey(const std::string& appPath, const ESEvent& event);

    const std::shared_ptr<ESEventCacheManager>& esEventCacheManager() const noexcept { return esEventCacheManager_; }
    const PermissionExpiryTimer& expiryTimer() const noexcept { return expiryTimer_; }

private:
    explicit RansomwareProtectionManager(Dependencies dependencies);
    void requestRansomwarePermission(const std::string& app, ESAuthCompletion callback, const ESEvent& event,
                                     const std::string& path, double timeout);
    void ask(const std::string& app, const ESEvent& event, const std::string& path, double timeout);

    const Dependencies deps_;
    const std::shared_ptr<ESEventCacheManager> esEventCacheManager_ = ESEventCacheManager::make();
    std::atomic<bool> enabled_{false};
    std::atomic<bool> isAppActive_{false};
    AsyncPelko::Atomic<std::weak_ptr<RansomwareProtectionServiceDelegate>> delegate_{{}};
    PermissionExpiryTimer expiryTimer_;
};

} // namespace Antivirus
