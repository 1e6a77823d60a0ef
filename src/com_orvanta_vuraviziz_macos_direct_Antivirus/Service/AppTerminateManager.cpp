/*
 * Links a delayed launch of the application to a later terminate request through one atomic flag:
 * waking sets it, and the terminate request consumes it. Waking starts out prevented, so nothing
 * launches until the setter allows it.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AppTerminateManager.hpp"

#include "OVLog/DiagLog.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"

namespace Antivirus {

AppTerminateManager::AppTerminateManager(std::shared_ptr<SysEx2AppAntivirusServiceProtocol> sysEx2AppService,
                                         std::optional<OVModels::OVSettings> settings,
                                         std::function<void(const std::string&)> launchApplication)
    : sysEx2AppService_(std::move(sysEx2AppService)), settings_(std::move(settings)),
      launchApplication_(std::move(launchApplication))
{
}

void AppTerminateManager::wakeAppIfNeeded()
{
    if (preventAppFromWaking_.load()) {
        return;
    }
    extensionRequestedAppToWake_.store(true);
    // The launcher is copied into the block, which therefore does not need this object to be alive
    // a second later.
    Platform::DispatchQueue::global().asyncAfter(
        Platform::DispatchTime::now() + Platform::DispatchTimeInterval::seconds(1), [launch = launchApplication_] {
            if (launch) {
                launch(applicationName);
            }
        });
}

bool AppTerminateManager::requestTerminateIfWoken()
{
    bool expected = true;
    // Test and clear are one atomic step, so of two concurrent calls after one wake only one goes
    // on to ask.
    if (!extensionRequestedAppToWake_.compare_exchange_strong(expected, false)) {
        return false;
    }
    if (sysEx2AppService_) {
        sysEx2AppService_->requestToTerminate().catchError([](std::exception_ptr) {});
    }
    return true;
}

} // namespace Antivirus
