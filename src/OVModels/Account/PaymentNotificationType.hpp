/*
 * Ties each payment warning to its raw text and declares the functions that give the alert its
 * wording. One table drives both directions: rawValue searches it by enumerator and
 * paymentNotificationTypeFromRawValue by text. RawRepresentation wraps these two functions, and
 * the Coding specialisation takes its behaviour from RawValueCoding.
 */
#pragma once
// Why the account screen last warned about payment. The raw texts are the service's.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace OVModels {

enum class PaymentNotificationType { paymentMethodNotSupported, turnOnAutoRenewal, expiredPaymentMethod, paymentFailed };

namespace PaymentNotificationDetail {
// Each enumerator and each text may stand here once, as both searches stop at the first match. The
// array's size is written out and must grow with a new row.
inline constexpr std::array<std::pair<PaymentNotificationType, std::string_view>, 4> rawValues{{
    {PaymentNotificationType::paymentMethodNotSupported, "turned_off_renewal_and_not_support_provider"},
    {PaymentNotificationType::turnOnAutoRenewal, "turned_off_renewal_and_support_provider"},
    {PaymentNotificationType::expiredPaymentMethod, "renewal_and_before_expired"},
    {PaymentNotificationType::paymentFailed, "did_not_charge"},
}};
} // namespace PaymentNotificationDetail

inline std::string rawValue(PaymentNotificationType type)
{
    for (const auto& [value, raw] : PaymentNotificationDetail::rawValues) {
        if (value == type) {
            return std::string(raw);
        }
    }
    return {};
}

// The match is exact: "did_not_charge" gives paymentFailed, and a text that is not in the table
// gives nothing, leaving the caller to decide.
inline std::optional<PaymentNotificationType> paymentNotificationTypeFromRawValue(std::string_view rawValue)
{
    for (const auto& [value, raw] : PaymentNotificationDetail::rawValues) {
        if (raw == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}

template <>
struct RawRepresentation<PaymentNotificationType> {
    using RawValue = std::string;
    // The namespace must be written: a plain rawValue(type) would find this member first and call
    // itself without end.
    static RawValue rawValue(const PaymentNotificationType& type) { return OVModels::rawValue(type); }
    static std::optional<PaymentNotificationType> fromRawValue(const RawValue& raw)
    {
        return paymentNotificationTypeFromRawValue(raw);
    }
};

} // namespace OVModels

// Stands outside OVModels because a specialisation must be declared in a namespace that encloses
// its template.
template <>
struct Support::Coding::Coding<OVModels::PaymentNotificationType>
    : OVModels::RawValueCoding<OVModels::PaymentNotificationType> {};

namespace OVModels {

enum class PaymentNotificationAlertType { warning, informational };

// The alert's texts, from the "Subscription" table; the secondary button closes it.
std::string title(PaymentNotificationType type);
std::string description(PaymentNotificationType type);
std::optional<std::string> primaryButtonTitle(PaymentNotificationType type);
std::optional<std::string> secondaryButtonTitle(PaymentNotificationType type);
// Every payment alert is a warning.
PaymentNotificationAlertType alertType(PaymentNotificationType type);

} // namespace OVModels
