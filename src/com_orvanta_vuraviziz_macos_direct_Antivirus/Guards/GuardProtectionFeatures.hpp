/*
 * Declares a stateless adapter between the protection interface and a fixed set of guards handed
 * over once at construction. Each override reads one or more pointers from that set and passes the
 * call on, so decisions, caches and locking stay inside the guards. Construction must therefore
 * come after the guards have been created, since none can be added later.
 */
#pragma once
// The protection features over the running guards: the switches go to the event router, the
// application's process to the router and the guards, the user's answers and the lists to the
// guard that owns them.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionFeaturesProtocol.hpp"

#include <memory>

namespace Antivirus {

// Forward declarations suffice because a shared_ptr can hold an incomplete type; the source file
// includes the full headers before it calls anything.
class ESClientManager;
class WebcamProtectionManager;
class RansomwareProtectionManager;
class WebcamTrustedAppListManager;
class RansomwareTrustedAppListManagerProtocol;
class RansomwareProtectedFoldersManagerProtocol;

class GuardProtectionFeatures final : public ProtectionFeaturesProtocol {
public:
    // Any pointer may be null, and the methods test the one they need on every call.
    struct Guards {
        std::shared_ptr<ESClientManager> esClientManager;
        std::shared_ptr<WebcamProtectionManager> webcam;
        std::shared_ptr<RansomwareProtectionManager> ransomware;
        std::shared_ptr<WebcamTrustedAppListManager> webcamTrustedApps;
        std::shared_ptr<RansomwareTrustedAppListManagerProtocol> ransomwareTrustedApps;
        std::shared_ptr<RansomwareProtectedFoldersManagerProtocol> protectedFolders;
    };

    // Takes the set by value and moves it in, sharing ownership of the guards with whoever else
    // holds them.
    explicit GuardProtectionFeatures(Guards guards) : guards_(std::move(guards)) {}

    void configure(bool realTimeEnabled, bool webcamEnabled, bool ransomwareEnabled, bool externalScanEnabled,
                   bool fromStartup) override;
    void setAppProcess(const Platform::ProcessToken& app) override;
    void stopRansomware() override;
    void appTerminated() override;
    void sendWebcamResponse(const std::string& appPath, std::int32_t pid, bool shouldAllow) override;
    void sendRansomwareResponse(const std::string& appPath, std::int32_t pid, bool shouldAllow) override;
    // The completion runs even when there is no webcam list manager.
    void reloadWebcamTrustedAppList(std::vector<OVAVModels::AntivirusTrustedAppData> list,
                                    std::function<void()> completion) override;
    void reloadRansomwareTrustedAppList(std::vector<OVAVModels::AntivirusTrustedAppData> list) override;
    void reloadRansomwareProtectedFolders(std::vector<OVAVModels::RansomwareProtectedFolderData> list) override;

private:
    // Being const, the pointers never change after construction, so methods on different threads
    // can read them without a lock.
    const Guards guards_;
};

} // namespace Antivirus
