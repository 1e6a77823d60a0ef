#pragma once
// Wakes the main application after its connection ended, when the application allowed it, and
// has it terminate again once it configured the extension: a woken application runs only until
// it has handed over its endpoint and configuration once more.
//
// Both flags are plain atomics: each is read and written whole, and no decision needs both.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusServiceProtocol.hpp"

#include "OVModels/Settings/OVSettings.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Antivirus {

class AppTerminateManager {
public:
    // The application's name as the workspace launches it.
    static constexpr const char* applicationName = "Orvanta";

    // `launchApplication` starts the application by name (the workspace's launch command).
    AppTerminateManager(std::shared_ptr<SysEx2AppAntivirusServiceProtocol> sysEx2AppService,
                        std::optional<OVModels::OVSettings> settings,
                        std::function<void(const std::string&)> launchApplication);
    virtual ~AppTerminateManager() = default;

    bool preventAppFromWaking() const noexcept { return preventAppFromWaking_.load(); }
    void setPreventAppFromWaking(bool value) noexcept { preventAppFromWaking_.store(value); }
    bool extensionRequestedAppToWake() const noexcept { return extensionRequestedAppToWake_.load(); }
    void setExtensionRequestedAppToWake(bool value) noexcept { extensionRequestedAppToWake_.store(value); }

    // Unless waking is prevented: notes that the extension woke the application and launches it
    // one second later (Platform::Clock), from the global queue. A later prevention does not
    // cancel a launch already scheduled.
    virtual void wakeAppIfNeeded();

    // After a configure call: when the extension had woken the application, clears the note and
    // asks the application to terminate (not awaited). True when it asked.
    bool requestTerminateIfWoken();

private:
    std::shared_ptr<SysEx2AppAntivirusServiceProtocol> sysEx2AppService_;
    std::optional<OVModels::OVSettings> settings_;
    std::function<void(const std::string&)> launchApplication_;
    std::atomic<bool> preventAppFromWaking_{true};
    std::atomic<bool> extensionRequestedAppToWake_{false};
};

} // namespace Antivirus
