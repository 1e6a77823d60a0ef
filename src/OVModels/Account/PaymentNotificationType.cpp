/*
 * Supplies what a payment alert shows, chosen by the reason for the warning. The title, the
 * description and the primary button each have their own localised text per reason, while the
 * secondary button and the alert type are the same for all of them. A new reason needs a case in
 * each of the three switches here and a row in the header's table of raw texts.
 */
#include "OVModels/Account/PaymentNotificationType.hpp"

#include "Localizations/Tables/Localizable.hpp"
#include "Localizations/Tables/Subscription.hpp"

namespace OVModels {

std::string title(PaymentNotificationType type)
{
    switch (type) {
    case PaymentNotificationType::paymentMethodNotSupported: return L10n::Subscription::autoRenewalOffUpdatePaymentTitle();
    case PaymentNotificationType::turnOnAutoRenewal: return L10n::Subscription::autoRenewalOffTurnOnTitle();
    case PaymentNotificationType::expiredPaymentMethod: return L10n::Subscription::autoRenewalPaymentMethodExpiredTitle();
    case PaymentNotificationType::paymentFailed: return L10n::Subscription::autoRenewalPaymentFailedTitle();
    }
    // Reached by a value outside the enumerators, such as a cast number; the return keeps the
    // function from running off its end.
    return {};
}

std::string description(PaymentNotificationType type)
{
    switch (type) {
    case PaymentNotificationType::paymentMethodNotSupported:
        return L10n::Subscription::autoRenewalOffUpdatePaymentSubtitle();
    case PaymentNotificationType::turnOnAutoRenewal: return L10n::Subscription::autoRenewalOffTurnOnSubtitle();
    case PaymentNotificationType::expiredPaymentMethod:
        return L10n::Subscription::autoRenewalPaymentMethodExpiredSubtitle();
    case PaymentNotificationType::paymentFailed: return L10n::Subscription::autoRenewalPaymentFailedSubtitle();
    }
    return {};
}

std::optional<std::string> primaryButtonTitle(PaymentNotificationType type)
{
    switch (type) {
    case PaymentNotificationType::paymentMethodNotSupported:
        return L10n::Subscription::autoRenewalOffUpdatePaymentPrimaryButton();
    case PaymentNotificationType::turnOnAutoRenewal: return L10n::Subscription::autoRenewalOffTurnOnPrimaryButton();
    case PaymentNotificationType::expiredPaymentMethod:
        return L10n::Subscription::autoRenewalPaymentMethodExpiredPrimaryButton();
    case PaymentNotificationType::paymentFailed: return L10n::Subscription::autoRenewalPaymentFailedPrimaryButton();
    }
    // The four known reasons all have a primary button; no button is the answer for a value
    // outside them.
    return std::nullopt;
}

std::optional<std::string> secondaryButtonTitle(PaymentNotificationType)
{
    // The reason is ignored and the optional is always filled. This text comes from the
    // Localizable table, not from Subscription like the others.
    return L10n::Localizable::closeButton();
}

PaymentNotificationAlertType alertType(PaymentNotificationType)
{
    return PaymentNotificationAlertType::warning;
}

} // namespace OVModels
