#pragma once
// The camera guard. Opens of a camera device node (by default /dev/video*, configurable) by a program
// that is not on a fixed system list, not trusted and, outside an application bundle, not a system
// service (ProcessTable::isSystemProcess; never a tool a user started, dd or cat included) are held while the application asks the user; without an answer in time,
// or without an application to ask, the open is refused. Questions and answers are kept per program
// and process (identity: pid plus start time) in the guard's own cache: several opens of one process
// share one question, a refusal is repeated without asking, an allowance is asked again next time.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventCacheManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventGuard.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/PermissionExpiryTimer.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionAppMessages.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamTrustedAppListManager.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace Antivirus {

class WebcamProtectionManager : public WebcamProtectionManagerProtocol,
                                public std::enable_shared_from_this<WebcamProtectionManager> {
public:
    struct Dependencies {
        std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
        std::function<bool()> isAppConnected;
        std::shared_ptr<WebcamTrustedAppListManager> trustedAppListManager;
        // Camera device nodes: exact paths or shell patterns ("/dev/video*"). Empty: the default.
        std::vector<std::string> cameraPaths;
        // Whether the event's process is one the system runs for itself (by how it runs, never by
        // its program's folder). Default: ProcessTable::isSystemProcess.
        std::function<bool(const ESEvent&)> isSystemProcess;
        // The running process of a program by name and path. Default: ProcessTable::processMatching.
        std::function<std::optional<Platform::ProcessToken>(const std::string& name, const std::string& containing)>
            findProcess;
        // Why the event source cannot see camera opens here (empty: it can); see
        // FanotifyEndpointSecurity::deviceOpenPermissionUnavailable. Then switching the guard on
        // tells the application it is unavailable, and it is logged once.
        std::string unavailableReason;
    };

    // The error the application gets when the guard is switched on where it cannot work.
    static constexpr const char* unavailableErrorDomain = "WebcamProtectionManager.Unavailable";
    static constexpr std::int64_t unavailableErrorCode = 1;

    // The video-call program whose helpers open the camera for it, and its process name.
    static constexpr const char* videoCallAppPath = "/System/Applications/FaceTime.app";
    static constexpr const char* videoCallProcessName = "FaceTime";
    // Seconds an entry made by an answer that found none waits before it expires.
    static constexpr double answerEntryTimeout = 13;

    static std::shared_ptr<WebcamProtectionManager> make(Dependencies dependencies);

    void setWebcamProtectionEnabled(bool enabled, bool fromStartup, double timeoutMargin,
                                    double timerRepeatingInterval) override;
    void handleEvent(const ESEvent& event, const std::string& path, double timeout, ESAuthCompletion completion) override;

    void setDelegate(std::weak_ptr<WebcamProtectionServiceDelegate> delegate) { delegate_.swap(std::move(delegate)); }
    void setIsAppActive(bool active) { isAppActive_.store(active); }
    bool isAppActive() const { return isAppActive_.load(); }
    bool webcamProtectionEnabled() const { return enabled_.load(); }
    bool available() const { return deps_.unavailableReason.empty(); }

    // The user's answer for a program and process; false when no question of theirs was pending.
    bool resolvePendingEvent(const std::string& appPath, std::int32_t pid, bool allow);
    // The application's answer: settles the process's pending entry, or, when it has none, leaves a
    // new pending one (answerEntryTimeout) that the expiry refuses; refreshes the entry's expiry.
    void answer(const std::string& appPath, std::int32_t pid, bool allow);

    bool isCameraPath(const std::string& path) const;
    // Why a camera device pattern cannot be guarded while only `protectedMounts` are (empty: it
    // can): its folder must lie on one of those mounts or on a device file system (devtmpfs), so the
    // pattern never widens the guard to the file system that happens to hold its folder.
    static std::string patternOutsideMounts(const std::string& pattern,
                                            const std::vector<std::filesystem::path>& protectedMounts,
                                            const std::filesystem::path& mountTable = "/proc/self/mountinfo");
    // The outermost application bundle of a program inside one; the path itself otherwise.
    static std::string appBundlePath(const std::string& processPath);
    // The application a system camera helper works for; empty when `app` is no helper.
    static std::string ownerAppPath(const std::string& app);
    static std::string cacheKey(const std::string& appPath, const ESEvent& event);

    const std::shared_ptr<ESEventCacheManager>& esEventCacheManager() const noexcept { return esEventCacheManager_; }
    const PermissionExpiryTimer& expiryTimer() const noexcept { return expiryTimer_; }

private:
    explicit WebcamProtectionManager(Dependencies dependencies);
    void decide(const ESEvent& event, const std::string& app, double timeout, ESAuthCompletion completion);
    void requestCameraPermission(const ESEvent& event, const std::string& app, ESAuthCompletion callback,
                                 double timeout);
    void ask(const std::string& app, const ESEvent& event, double timeout);

    const Dependencies deps_;
    const std::shared_ptr<ESEventCacheManager> esEventCacheManager_ = ESEventCacheManager::make();
    std::atomic<bool> enabled_{false};
    std::atomic<bool> isAppActive_{false};
    std::atomic<bool> unavailableLogged_{false};
    std::atomic<double> timeoutMargin_{2.0};
    std::atomic<double> timerRepeatingInterval_{1.0};
    AsyncPelko::Atomic<std::weak_ptr<WebcamProtectionServiceDelegate>> delegate_{{}};
    PermissionExpiryTimer expiryTimer_;
};

} // namespace Antivirus
