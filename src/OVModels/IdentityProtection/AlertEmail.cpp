/*
 * Converts alert e-mail states and confirmation types to and from their raw texts, and reads an
 * alert e-mail from JSON. The lookups answer nullopt for a text they don't know, and the status
 * decoder turns that into an error. Decoding an e-mail goes through the status decoder, so one
 * unknown status fails the whole record.
 */
#include "OVModels/IdentityProtection/AlertEmail.hpp"

namespace OVModels {

std::string rawValue(AlertEmailStatus status)
{
    switch (status) {
    case AlertEmailStatus::active: return "active";
    case AlertEmailStatus::pending: return "pending";
    case AlertEmailStatus::scanning: return "scanning";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return "pending";
}

std::optional<AlertEmailStatus> alertEmailStatusFromRawValue(std::string_view raw)
{
    // Searches by comparing raw texts, so matching is exact. A new status has to be added both to
    // this list and to the switch above, or its text won't be read back.
    for (const auto status : {AlertEmailStatus::active, AlertEmailStatus::pending, AlertEmailStatus::scanning}) {
        if (rawValue(status) == raw) {
            return status;
        }
    }
    return std::nullopt;
}

std::string rawValue(EmailConfirmationType type) { return type == EmailConfirmationType::alert ? "" : "/virid"; }

std::optional<EmailConfirmationType> emailConfirmationTypeFromRawValue(std::string_view raw)
{
    if (raw.empty()) {
        return EmailConfirmationType::alert;
    }
    if (raw == "/virid") {
        return EmailConfirmationType::virId;
    }
    return std::nullopt;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::AlertEmailStatus Coding<OVModels::AlertEmailStatus>::decode(const Decoder& decoder)
{
    const auto raw = decoder.singleValueContainer().decode<std::string>();
    if (auto status = OVModels::alertEmailStatusFromRawValue(raw)) {
        return *status;
    }
    throw decoder.dataCorrupted("Cannot initialize AlertEmailStatus from invalid String value " + raw);
}

void Coding<OVModels::AlertEmailStatus>::encode(Encoder& encoder, const OVModels::AlertEmailStatus& status)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(status));
}

OVModels::OVAPIAlertEmail Coding<OVModels::OVAPIAlertEmail>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::OVAPIAlertEmail email;
    email.id = container.decode<std::string>("id");
    email.status = container.decode<OVModels::AlertEmailStatus>("status");
    // Only this member may be missing; the other calls throw when theirs is.
    email.lastCheckedAt = container.decodeIfPresent<Platform::Date>("lastCheckedAt");
    email.newLeaksCount = container.decode<std::int64_t>("newLeaksCount");
    email.createdAt = container.decode<Platform::Date>("createdAt");
    email.updatedAt = container.decode<Platform::Date>("updatedAt");
    email.email = container.decode<std::string>("email");
    return email;
}

} // namespace Support::Coding
