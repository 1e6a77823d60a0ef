#pragma once
// The router between the event client and the three guards (real-time scan, camera, protected
// folders). It lets through at once what concerns the main application, the extension and the
// extension's own children, offers everything else to the switched-on guards, combines their answers
// and makes sure the event source gets an answer a tenth of the granted time before its deadline (at
// most 20 s after arrival) even when a guard is late; only that answer counts as a deadline miss.
// Notifications (a file created, removed, renamed, written) are told to the guards without any
// deadline work: nobody waits for them. Its configure call carries the feature switches.
//
// Answers combine by precedence: non-cacheable DENY, cacheable DENY, non-cacheable ALLOW, cacheable
// ALLOW. A DENY answers the event at once, without waiting for the other guards. Processes are
// compared by identity (pid plus start time), paths by whole components.
//
// A cacheable ALLOW on Linux becomes an ignore mark on the inode, valid for every process until the
// file changes. So an answer given because of who asks (the main application, our children) is never
// cacheable, and the marks are enabled only while no per-process guard (camera, folders) is on.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClient.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventGuard.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionAppMessages.hpp"

#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/EndpointSecurity/EndpointSecurity.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class ExternalStorageManager;

class ESClientManager : public std::enable_shared_from_this<ESClientManager> {
public:
    struct Guards {
        std::shared_ptr<RealTimeProtectionManagerProtocol> realTime;
        std::shared_ptr<WebcamProtectionManagerProtocol> webcam;
        std::shared_ptr<RansomwareProtectionManagerProtocol> ransomware;
    };
    struct Options {
        // The extension's own bundle; default: the main bundle's path.
        std::optional<std::string> ownBundlePath;
        // The extension's own process; default: this process.
        std::optional<Platform::ProcessToken> ownProcess;
        std::shared_ptr<OVLog::OVLogger> logger;
    };

    static constexpr std::chrono::seconds maximumHold{20};
    // Authorisation readers and delivery threads to give the event source: an open is decided and
    // scanned on the reader that read it (on a delivery thread once all other readers are busy), so
    // this many are decided at once (more than the real-time scanner's instances, so a file waiting
    // for one holds up no other guard's question).
    static constexpr std::size_t deliveryThreads = 8;

    static std::shared_ptr<ESClientManager> make(std::shared_ptr<Platform::EndpointSecurity> endpointSecurity,
                                                 OVModels::OVSettingsAntivirusSystemExtension settings,
                                                 std::shared_ptr<ExternalStorageManager> externalStorageManager,
                                                 std::shared_ptr<ProtectionAppMessages> appMessages, Guards guards,
                                                 Options options = {});
    ESClientManager(const ESClientManager&) = delete;
    ESClientManager& operator=(const ESClientManager&) = delete;

    // Decides one event; returns at once, the answer may come later. `completion` acts once.
    void handleEvent(const ESEvent& event, ESAuthCompletion completion);
    // The main application's process; none clears it.
    void setAppProcess(std::optional<Platform::ProcessToken> app);
    std::optional<Platform::ProcessToken> appProcess() const;
    void configure(bool realTimeEnabled, bool webcamEnabled, bool ransomwareEnabled, bool externalScanEnabled,
                   bool fromStartup);
    // Starts the client; failures other than "already connected" and "not permitted" are reported to
    // the application, never thrown.
    void startEventTracking();

    const std::shared_ptr<ESClient>& esClient() const noexcept { return esClient_; }

    // When the router answers on its own, and the whole seconds the guards are told they have.
    struct Schedule {
        Platform::Clock::TimePoint fire;
        double timeout = 0;
    };
    static Schedule schedule(Platform::Clock::TimePoint now, Platform::Clock::TimePoint deadline);
    // The precedence combination of guard answers (none: cacheable ALLOW).
    static ESEventAuthAction combine(const std::vector<ESEventAuthAction>& answers);
    // The path an event is about: the opened file, the executed program, the created file.
    static std::optional<std::string> eventPath(const ESEvent& event);

private:
    ESClientManager(OVModels::OVSettingsAntivirusSystemExtension settings,
                    std::shared_ptr<ExternalStorageManager> externalStorageManager,
                    std::shared_ptr<ProtectionAppMessages> appMessages, Guards guards, Options options);

    void verbose(const std::string& text) const;


    std::shared_ptr<ESClient> esClient_;
    const OVModels::OVSettingsAntivirusSystemExtension settings_;
    const std::shared_ptr<ExternalStorageManager> externalStorageManager_;
    const std::shared_ptr<ProtectionAppMessages> appMessages_;
    const Guards guards_;
    const std::string ownBundlePath_;
    const Platform::ProcessToken ownProcess_;
    const std::shared_ptr<OVLog::OVLogger> logger_;
    // The routings waiting for their fire time, in order, behind one clock timer for the earliest:
    // a timer of its own per event would wake the clock's thread for nearly every event.
    struct Deadlines;
    const std::shared_ptr<Deadlines> deadlines_;

    mutable std::mutex mutex_; // appProcess_, mainAppPath_
    std::optional<Platform::ProcessToken> appProcess_;
    std::optional<std::string> mainAppPath_;
    std::atomic<bool> realTimeEnabled_{false};
    std::atomic<bool> webcamEnabled_{false};
    std::atomic<bool> ransomwareEnabled_{false};
};

} // namespace Antivirus
