#pragma once
// Identity-protection records in the application database: the watched breach-alert address,
// the alternative identity's telephone number and its SMS conversations. Conversions copy field
// for field into new, unstored objects; storing them is the caller's work.

#include "OVModels/Database/Object.hpp"
#include "OVModels/IdentityProtection/AlertEmail.hpp"
#include "OVModels/IdentityProtection/VireonIDAPIRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

class AlertEmailDBO : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(AlertEmailDBO)

    enum class P : std::size_t { Id, Status, LastCheckedAt, CreatedAt, UpdatedAt, Email, NewLeaksCount };

    AlertEmailDBO();
    // The status as its raw value.
    static AlertEmailDBO fromAlertEmail(const OVAPIAlertEmail& alertEmail);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, status, Status, P::Status)
    OVAVREALM_PROPERTY(std::optional<Platform::Date>, lastCheckedAt, LastCheckedAt, P::LastCheckedAt)
    OVAVREALM_PROPERTY(Platform::Date, createdAt, CreatedAt, P::CreatedAt)
    OVAVREALM_PROPERTY(Platform::Date, updatedAt, UpdatedAt, P::UpdatedAt)
    OVAVREALM_PROPERTY(std::string, email, Email, P::Email)
    OVAVREALM_PROPERTY(std::int64_t, newLeaksCount, NewLeaksCount, P::NewLeaksCount)
};

enum class VirIDPhoneProviderName { vonage, telnyx };
// "MzikxvdYkzlmh9", "MxtsprkTbedrs6".
std::string rawValue(VirIDPhoneProviderName provider);
std::optional<VirIDPhoneProviderName> virIDPhoneProviderNameFromRawValue(std::string_view raw);

enum class VireonIDUpdateErrors { noSubscription, noProfile };

class VireonIDNumber : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VireonIDNumber)

    enum class P : std::size_t { Id, ServicesEnabled, Number, ProviderName };

    VireonIDNumber();
    // The provider name is copied as text, whatever it holds.
    static VireonIDNumber fromAPINumber(const OVAPIVireonIDNumber& apiNumber);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(bool, servicesEnabled, ServicesEnabled, P::ServicesEnabled)
    OVAVREALM_PROPERTY(std::string, number, Number, P::Number)
    OVAVREALM_PROPERTY(std::string, providerName, ProviderName, P::ProviderName)
};

// Filled by the caller; there is no conversion.
class VireonIDConversationDBO : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VireonIDConversationDBO)

    enum class P : std::size_t { Id, SenderNumber, LastMessageText, LastMessageDate, LastMessageId, HasBeenRead, ErrorCode };

    VireonIDConversationDBO();

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, senderNumber, SenderNumber, P::SenderNumber)
    OVAVREALM_PROPERTY(std::string, lastMessageText, LastMessageText, P::LastMessageText)
    OVAVREALM_PROPERTY(Platform::Date, lastMessageDate, LastMessageDate, P::LastMessageDate)
    OVAVREALM_PROPERTY(std::string, lastMessageId, LastMessageId, P::LastMessageId)
    OVAVREALM_PROPERTY(bool, hasBeenRead, HasBeenRead, P::HasBeenRead)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, errorCode, ErrorCode, P::ErrorCode)
};

// The classes above, for the application database's registry.
std::vector<ObjectSchema> identityProtectionObjectSchemas();

} // namespace OVModels
