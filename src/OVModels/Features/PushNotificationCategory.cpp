/*
 * Gives each notification category its localized title and subtitle through two separate switches
 * over the same enumeration. A new category therefore needs a case in both.
 */
#include "OVModels/Features/PushNotificationCategory.hpp"

#include "Localizations/L10n.hpp"

namespace OVModels {

std::string title(PushNotificationCategory category)
{
    // Without a default label, compilers can warn when a new category has no case here.
    switch (category) {
    case PushNotificationCategory::unsecureNetwork: return L10n::Connection::notificationUnsecureNetworkTitle();
    // Both labels share the empty title, so the subtitle carries the whole message for these two.
    // Callers must be ready for an empty title.
    case PushNotificationCategory::disconnectedBecauseOfTrustedNetwork:
    case PushNotificationCategory::autoConnectConnected: return {};
    case PushNotificationCategory::avScanCompletedWithThreats: return L10n::Antivirus::notificationScanCompletedThreatsTitle();
    case PushNotificationCategory::avScanCompletedSafe: return L10n::Antivirus::notificationScanCompletedSafeTitle();
    case PushNotificationCategory::avOffline: return L10n::Antivirus::notificationOfflineTitle();
    case PushNotificationCategory::avScanMissed: return L10n::Antivirus::notificationScanMissedTitle();
    case PushNotificationCategory::avScanCancelled: return L10n::Antivirus::notificationScanCancelledTitle();
    // L10n spells the two resumed texts with the plural "notifications", unlike the neighbouring
    // entries.
    case PushNotificationCategory::realTimeResumed: return L10n::Antivirus::notificationsRealTimeResumedTitle();
    case PushNotificationCategory::realTimeUpgraded: return L10n::Antivirus::notificationRealTimeUpgradedTitle();
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    // The result then looks the same as that of a category without a title.
    return {};
}

std::string subtitle(PushNotificationCategory category)
{
    // Each category has its own lookup here, including the two that have no title.
    switch (category) {
    case PushNotificationCategory::unsecureNetwork: return L10n::Connection::notificationUnsecureNetworkSubtitle();
    case PushNotificationCategory::disconnectedBecauseOfTrustedNetwork:
        return L10n::Connection::notificationTrustedNetworkDisconnectSubtitle();
    case PushNotificationCategory::autoConnectConnected: return L10n::Connection::notificationAutoConnectedSubtitle();
    case PushNotificationCategory::avScanCompletedWithThreats:
        return L10n::Antivirus::notificationScanCompletedThreatsSubtitle();
    case PushNotificationCategory::avScanCompletedSafe: return L10n::Antivirus::notificationScanCompletedSafeSubtitle();
    case PushNotificationCategory::avOffline: return L10n::Antivirus::notificationOfflineSubtitle();
    case PushNotificationCategory::avScanMissed: return L10n::Antivirus::notificationScanMissedSubtitle();
    case PushNotificationCategory::avScanCancelled: return L10n::Antivirus::notificationScanCancelledSubtitle();
    case PushNotificationCategory::realTimeResumed: return L10n::Antivirus::notificationsRealTimeResumedSubtitle();
    case PushNotificationCategory::realTimeUpgraded: return L10n::Antivirus::notificationRealTimeUpgradedSubtitle();
    }
    // As in title(), a value outside the enumeration gives the empty text instead of running off
    // the end of the function, which would be undefined behaviour.
    return {};
}

} // namespace OVModels
