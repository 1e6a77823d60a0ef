/*
 * Forwards each protection request to the guard or event router held in guards_, after a null
 * check, so a build or run without some guard loses only that guard's part. Switches travel
 * through the router alone, while answers and lists go straight to their owner. The application's
 * presence is shared state: setAppProcess marks it present, and appTerminated withdraws it from
 * the ransomware guard. Nothing is queued here, so a request for an absent guard is dropped.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/GuardProtectionFeatures.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClientManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventCacheManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectedFoldersManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareTrustedAppListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamTrustedAppListManager.hpp"

namespace Antivirus {

void GuardProtectionFeatures::configure(bool realTimeEnabled, bool webcamEnabled, bool ransomwareEnabled,
                                        bool externalScanEnabled, bool fromStartup)
{
    if (guards_.esClientManager) {
        guards_.esClientManager->configure(realTimeEnabled, webcamEnabled, ransomwareEnabled, externalScanEnabled,
                                           fromStartup);
    }
}

void GuardProtectionFeatures::setAppProcess(const Platform::ProcessToken& app)
{
    // The three steps are independent, so a missing router does not keep the guards from learning
    // that the application can be asked.
    if (guards_.esClientManager) {
        guards_.esClientManager->setAppProcess(app);
    }
    if (guards_.webcam) {
        guards_.webcam->setIsAppActive(true);
    }
    if (guards_.ransomware) {
        guards_.ransomware->setIsAppActive(true);
    }
}

void GuardProtectionFeatures::stopRansomware()
{
    // Empties the remembered answers without touching the guard's enabled flag; a process answered
    // earlier is asked about again on its next access.
    if (guards_.ransomware) {
        guards_.ransomware->esEventCacheManager()->clear();
    }
}

void GuardProtectionFeatures::appTerminated()
{
    // From here on the guard refuses at once what it would otherwise have asked about, instead of
    // holding the access until its timeout.
    if (guards_.ransomware) {
        guards_.ransomware->setIsAppActive(false);
    }
}

void GuardProtectionFeatures::sendWebcamResponse(const std::string& appPath, std::int32_t pid, bool shouldAllow)
{
    if (guards_.webcam) {
        guards_.webcam->answer(appPath, pid, shouldAllow);
    }
}

void GuardProtectionFeatures::sendRansomwareResponse(const std::string& appPath, std::int32_t pid, bool shouldAllow)
{
    // appPath has to be the text the question carried, which is the bundle path for bundled
    // programs, because the pending entry is found by it.
    if (guards_.ransomware) {
        guards_.ransomware->answer(appPath, pid, shouldAllow);
    }
}

void GuardProtectionFeatures::reloadWebcamTrustedAppList(std::vector<OVAVModels::AntivirusTrustedAppData> list,
                                                         std::function<void()> completion)
{
    if (guards_.webcamTrustedApps) {
        guards_.webcamTrustedApps->reloadTrustedAppList(std::move(list), std::move(completion));
    } else if (completion) {
        // With no list manager the completion still runs, so a caller waiting for it is released;
        // an empty one is skipped because calling it would throw.
        completion();
    }
}

void GuardProtectionFeatures::reloadRansomwareTrustedAppList(std::vector<OVAVModels::AntivirusTrustedAppData> list)
{
    if (guards_.ransomwareTrustedApps) {
        guards_.ransomwareTrustedApps->reloadTrustedAppList(std::move(list));
    }
}

void GuardProtectionFeatures::reloadRansomwareProtectedFolders(std::vector<OVAVModels::RansomwareProtectedFolderData> list)
{
    // An empty list is still passed on as a list, so it clears the folders; only an absent list
    // means loading from the store.
    if (guards_.protectedFolders) {
        guards_.protectedFolders->reloadProtectedFolders(std::move(list));
    }
}

} // namespace Antivirus
