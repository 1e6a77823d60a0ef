/*
 * Wraps getAntivirusRealm() and turns a failed watch into an empty optional, so a caller tells
 * success from failure by the token alone. Observation uses the given opener or else get(), then
 * hands the callback to the realm together with one process-wide queue.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusRealm.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"

#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"

namespace Antivirus::AntivirusRealm {

std::shared_ptr<OVModels::Realm> get()
{
    return getAntivirusRealm();
}

std::optional<OVModels::NotificationToken> observe(const OVModels::ObjectSchema& observedType,
                                                   OVModels::RealmChangeCallback notificationCallback,
                                                   const Opener& open)
{
    try {
        const auto realm = open ? open() : get();
        if (!realm) {
            return std::nullopt;
        }
        return realm->observe(observedType, std::move(notificationCallback), notificationQueue());
    } catch (const OVModels::RealmError&) {
        // Only these two exception types become an empty result; any other type thrown by the
        // opener or by observe() still reaches the caller.
        return std::nullopt;
    } catch (const OVAVRealmModels::AntivirusRealmConfigurationException&) {
        return std::nullopt;
    }
}

Platform::DispatchQueue notificationQueue()
{
    static const Platform::DispatchQueue queue("AntivirusRealm notifications");
    return queue;
}

} // namespace Antivirus::AntivirusRealm
