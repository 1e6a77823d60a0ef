#pragma once
// A watched e-mail address of the breach-alert product as the backend describes it, its state,
// and which product an address confirmation belongs to.

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

enum class AlertEmailStatus { active, pending, scanning };

// "active", "pending", "scanning".
std::string rawValue(AlertEmailStatus status);
std::optional<AlertEmailStatus> alertEmailStatusFromRawValue(std::string_view raw);

// No JSON form.
enum class EmailConfirmationType { alert, virId };

// "" and "/virid".
std::string rawValue(EmailConfirmationType type);
std::optional<EmailConfirmationType> emailConfirmationTypeFromRawValue(std::string_view raw);

struct OVAPIAlertEmail {
    std::string id;
    AlertEmailStatus status = AlertEmailStatus::pending;
    std::optional<Platform::Date> lastCheckedAt;
    std::int64_t newLeaksCount = 0;
    Platform::Date createdAt;
    Platform::Date updatedAt;
    std::string email;
};

} // namespace OVModels

// The raw value; any other text is dataCorrupted.
template <>
struct Support::Coding::Coding<OVModels::AlertEmailStatus> {
    static OVModels::AlertEmailStatus decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::AlertEmailStatus& status);
};

// Decoded only; dates by the caller's date strategy; "lastCheckedAt" optional, the rest required.
template <>
struct Support::Coding::Coding<OVModels::OVAPIAlertEmail> {
    static OVModels::OVAPIAlertEmail decode(const Decoder& decoder);
};
