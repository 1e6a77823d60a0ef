#pragma once
// The in-app message centre: received messages and the events reported about them, as
// application database classes, and the plain value forms the rest of the application uses.
// Values are made from the stored objects; objects are made from their fields by the caller.

#include "OVModels/Database/Object.hpp"

#include "Support/UUID.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

enum class NotificationCenterEventType { trackInAppOpen, trackInAppClick, trackInAppDelivery, trackInAppClose };
// The case name.
std::string rawValue(NotificationCenterEventType type);
std::optional<NotificationCenterEventType> notificationCenterEventTypeFromRawValue(std::string_view raw);

class NotificationCenterEventData;

// Keyed by its UUID. The event type is kept as its raw text, readable only by the value form.
class NotificationCenterEventEntity : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(NotificationCenterEventEntity)

    enum class P : std::size_t { Id, EventTypeRaw, MessageId, DeviceId, Platform, AppPackageName, CreatedAt, ClickedUrl, RetryCount };

    NotificationCenterEventEntity();
    NotificationCenterEventEntity(const Support::UUID& id, NotificationCenterEventType eventType, const std::string& messageId,
                                  const std::optional<std::string>& deviceId, const std::optional<std::string>& platform,
                                  const std::optional<std::string>& appPackageName, std::optional<std::int64_t> createdAt,
                                  const std::optional<std::string>& clickedUrl, std::int64_t retryCount);

    OVAVREALM_PROPERTY(Support::UUID, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, messageId, MessageId, P::MessageId)
    OVAVREALM_PROPERTY(std::optional<std::string>, deviceId, DeviceId, P::DeviceId)
    OVAVREALM_PROPERTY(std::optional<std::string>, platform, Platform, P::Platform)
    OVAVREALM_PROPERTY(std::optional<std::string>, appPackageName, AppPackageName, P::AppPackageName)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, createdAt, CreatedAt, P::CreatedAt)
    OVAVREALM_PROPERTY(std::optional<std::string>, clickedUrl, ClickedUrl, P::ClickedUrl)
    OVAVREALM_PROPERTY(std::int64_t, retryCount, RetryCount, P::RetryCount)

private:
    friend class NotificationCenterEventData;
    OVAVREALM_PROPERTY(std::optional<std::string>, eventTypeRaw, EventTypeRaw, P::EventTypeRaw)
};

class NotificationCenterEventData {
public:
    NotificationCenterEventData(Support::UUID id, std::optional<NotificationCenterEventType> eventType, std::string messageId,
                                std::optional<std::string> deviceId, std::optional<std::string> platform,
                                std::optional<std::string> appPackageName, std::optional<std::int64_t> createdAt,
                                std::optional<std::string> clickedUrl);
    // No event type when the stored text is missing or unknown; the retry count stays behind.
    static std::shared_ptr<const NotificationCenterEventData> getData(const NotificationCenterEventEntity& entity);

    const Support::UUID id;
    const std::optional<NotificationCenterEventType> eventType;
    const std::string messageId;
    const std::optional<std::string> deviceId;
    const std::optional<std::string> platform;
    const std::optional<std::string> appPackageName;
    const std::optional<std::int64_t> createdAt;
    const std::optional<std::string> clickedUrl;
};

// Keyed by its optional message id: at most one message without one.
class NotificationCenterMessageEntity : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(NotificationCenterMessageEntity)

    enum class P : std::size_t {
        MessageId, CampaignId, CreatedAt, ExpiresAt, SaveToInbox, Read, PriorityLevel, Title, Subtitle, Icon, HtmlString,
        MessageStyle, Conditions
    };
    using Conditions = std::map<std::string, std::string>;

    NotificationCenterMessageEntity();
    NotificationCenterMessageEntity(const std::string& messageId, std::optional<std::int64_t> campaignId,
                                    std::optional<Platform::Date> createdAt, std::optional<Platform::Date> expiresAt,
                                    std::optional<bool> saveToInbox, std::optional<bool> read,
                                    std::optional<double> priorityLevel, const std::optional<std::string>& title,
                                    const std::optional<std::string>& subtitle, const std::optional<std::string>& icon,
                                    const std::optional<std::string>& htmlString,
                                    const std::optional<std::string>& messageStyle, const Conditions& conditions);

    OVAVREALM_PROPERTY(std::optional<std::string>, messageId, MessageId, P::MessageId)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, campaignId, CampaignId, P::CampaignId)
    OVAVREALM_PROPERTY(std::optional<Platform::Date>, createdAt, CreatedAt, P::CreatedAt)
    OVAVREALM_PROPERTY(std::optional<Platform::Date>, expiresAt, ExpiresAt, P::ExpiresAt)
    OVAVREALM_PROPERTY(std::optional<bool>, saveToInbox, SaveToInbox, P::SaveToInbox)
    OVAVREALM_PROPERTY(std::optional<bool>, read, Read, P::Read)
    OVAVREALM_PROPERTY(std::optional<double>, priorityLevel, PriorityLevel, P::PriorityLevel)
    OVAVREALM_PROPERTY(std::optional<std::string>, title, Title, P::Title)
    OVAVREALM_PROPERTY(std::optional<std::string>, subtitle, Subtitle, P::Subtitle)
    OVAVREALM_PROPERTY(std::optional<std::string>, icon, Icon, P::Icon)
    OVAVREALM_PROPERTY(std::optional<std::string>, htmlString, HtmlString, P::HtmlString)
    OVAVREALM_PROPERTY(std::optional<std::string>, messageStyle, MessageStyle, P::MessageStyle)
    OVAVREALM_PROPERTY(Conditions, conditions, Conditions, P::Conditions)

private:
    // The `read` property shares its name with the base's typed read.
    using ObjectBase::read;
};

// A reference type; every field may change and starts with no value.
class NotificationCenterMessageData {
public:
    NotificationCenterMessageData() = default;
    NotificationCenterMessageData(std::string messageId, std::optional<std::int64_t> campaignId,
                                  std::optional<Platform::Date> createdAt, std::optional<Platform::Date> expiresAt,
                                  std::optional<bool> saveToInbox, std::optional<bool> read, std::optional<double> priorityLevel,
                                  std::optional<std::string> title, std::optional<std::string> subtitle,
                                  std::optional<std::string> icon, std::optional<std::string> htmlString,
                                  std::optional<std::string> messageStyle,
                                  std::optional<std::map<std::string, std::string>> conditions);
    // A missing message id reads as ""; the conditions are always present (empty for an empty map).
    static std::shared_ptr<NotificationCenterMessageData> getData(const NotificationCenterMessageEntity& entity);

    std::optional<std::string> messageId;
    std::optional<std::int64_t> campaignId;
    std::optional<Platform::Date> createdAt;
    std::optional<Platform::Date> expiresAt;
    std::optional<bool> saveToInbox;
    std::optional<bool> read;
    std::optional<double> priorityLevel;
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> icon;
    std::optional<std::string> htmlString;
    std::optional<std::string> messageStyle;
    std::optional<std::map<std::string, std::string>> conditions;
};

// Both entity classes, for the application database's registry.
std::vector<ObjectSchema> messageCentreObjectSchemas();

} // namespace OVModels
