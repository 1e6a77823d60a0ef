/*
 * Defines the schema-backed objects for notification messages and their events, and the copies of
 * them handed to other code. Each entity's default constructor passes its schema to ObjectBase;
 * the full constructor delegates to it and then fills the properties through setters. In the other
 * direction, getData() reads an entity through its accessors and builds a separate shared data
 * object. Event types are stored as text, so the string conversions at the top are used both when
 * an event is written and when it is read back.
 */
#include "OVModels/Engagement/MessageCentre.hpp"

#include <array>
#include <utility>

namespace OVModels {

namespace message_centre_detail {

// The position of a string is the numeric value of its enumerator, from 0 for "trackInAppOpen" to
// 3 for "trackInAppClose". Both conversions below depend on that, so the enum and this array must
// be reordered together.
constexpr std::array<std::string_view, 4> eventTypes{"trackInAppOpen", "trackInAppClick", "trackInAppDelivery", "trackInAppClose"};

} // namespace message_centre_detail

std::string rawValue(NotificationCenterEventType type)
{
    // at() checks the index, so a value outside 0 to 3 throws std::out_of_range instead of reading
    // past the array.
    return std::string(message_centre_detail::eventTypes.at(static_cast<std::size_t>(type)));
}

std::optional<NotificationCenterEventType> notificationCenterEventTypeFromRawValue(std::string_view raw)
{
    // The index of the match becomes the enumerator: "trackInAppClick" is found at 1. The match is
    // exact, and any other text gives nullopt.
    for (std::size_t i = 0; i < message_centre_detail::eventTypes.size(); ++i) {
        if (message_centre_detail::eventTypes[i] == raw) {
            return static_cast<NotificationCenterEventType>(i);
        }
    }
    return std::nullopt;
}

const ObjectSchema& NotificationCenterEventEntity::schema()
{
    // Created once and shared by all events. The trailing true goes with the properties that may
    // have no value; id, messageId and retryCount lack it, as their constructor parameters are not
    // optional. eventTypeRaw has it although the constructor demands an event type, so readers
    // must cope with its absence.
    static const ObjectSchema value{
        "NotificationCenterEventEntity",
        {
            {"id", PropertyType::uuid},
            {"eventTypeRaw", PropertyType::text, true},
            {"messageId", PropertyType::text},
            {"deviceId", PropertyType::text, true},
            {"platform", PropertyType::text, true},
            {"appPackageName", PropertyType::text, true},
            {"createdAt", PropertyType::integer, true},
            {"clickedUrl", PropertyType::text, true},
            {"retryCount", PropertyType::integer},
        },
    };
    return value;
}

const ObjectSchema& NotificationCenterMessageEntity::schema()
{
    // The closing argument repeats the name of the messageId property, so a rename has to change
    // both places. messageId is flagged like the optional properties, which is why getData()
    // supplies a fallback for it. conditions carries no flag and is read as a map that may be
    // empty.
    static const ObjectSchema value{
        "NotificationCenterMessageEntity",
        {
            {"messageId", PropertyType::text, true},
            {"campaignId", PropertyType::integer, true},
            {"createdAt", PropertyType::date, true},
            {"expiresAt", PropertyType::date, true},
            {"saveToInbox", PropertyType::boolean, true},
            {"read", PropertyType::boolean, true},
            {"priorityLevel", PropertyType::real, true},
            {"title", PropertyType::text, true},
            {"subtitle", PropertyType::text, true},
            {"icon", PropertyType::text, true},
            {"htmlString", PropertyType::text, true},
            {"messageStyle", PropertyType::text, true},
            {"conditions", PropertyType::textMap},
        },
        "messageId",
    };
    return value;
}

std::vector<ObjectSchema> messageCentreObjectSchemas()
{
    // The list holds copies of the shared schemas. It is written by hand, so a new entity class
    // has to be added here to be included.
    return {NotificationCenterMessageEntity::schema(), NotificationCenterEventEntity::schema()};
}

// The full constructor delegates here, so the base already has its schema when the first setter
// runs.
NotificationCenterEventEntity::NotificationCenterEventEntity() : ObjectBase(schema()) {}

NotificationCenterEventEntity::NotificationCenterEventEntity(
    const Support::UUID& id, NotificationCenterEventType eventType, const std::string& messageId,
    const std::optional<std::string>& deviceId, const std::optional<std::string>& platform,
    const std::optional<std::string>& appPackageName, std::optional<std::int64_t> createdAt,
    const std::optional<std::string>& clickedUrl, std::int64_t retryCount)
    : NotificationCenterEventEntity()
{
    setId(id);
    // Stores the string and not the number. Reordering the enum together with its table leaves
    // stored events readable, but changing a spelling makes older ones come back without a type.
    setEventTypeRaw(rawValue(eventType));
    setMessageId(messageId);
    setDeviceId(deviceId);
    setPlatform(platform);
    setAppPackageName(appPackageName);
    setCreatedAt(createdAt);
    // The retry count lives only on the entity; getData() does not copy it.
    setRetryCount(retryCount);
    setClickedUrl(clickedUrl);
}

// Parameters and members share their names. Inside the initializer list the inner name is the
// parameter, and the strings are moved from, so code added to the body would see emptied
// parameters unless it writes this->.
NotificationCenterEventData::NotificationCenterEventData(Support::UUID id, std::optional<NotificationCenterEventType> eventType,
                                                         std::string messageId, std::optional<std::string> deviceId,
                                                         std::optional<std::string> platform,
                                                         std::optional<std::string> appPackageName,
                                                         std::optional<std::int64_t> createdAt,
                                                         std::optional<std::string> clickedUrl)
    : id(id), eventType(eventType), messageId(std::move(messageId)), deviceId(std::move(deviceId)),
      platform(std::move(platform)), appPackageName(std::move(appPackageName)), createdAt(createdAt),
      clickedUrl(std::move(clickedUrl))
{
}

std::shared_ptr<const NotificationCenterEventData> NotificationCenterEventData::getData(const NotificationCenterEventEntity& entity)
{
    const auto raw = entity.eventTypeRaw();
    // Missing text and unrecognized text both end as nullopt. The event is still returned with its
    // other fields, so callers must handle an event without a type.
    const auto eventType = raw ? notificationCenterEventTypeFromRawValue(*raw) : std::nullopt;
    // The arguments are positional and several neighbours share a type, such as device, platform
    // and package name, so a swap would compile unnoticed. The result is shared as const: holders
    // can read it but not change it.
    return std::make_shared<const NotificationCenterEventData>(entity.id(), eventType, entity.messageId(), entity.deviceId(),
                                                               entity.platform(), entity.appPackageName(),
                                                               entity.createdAt(), entity.clickedUrl());
}

NotificationCenterMessageEntity::NotificationCenterMessageEntity() : ObjectBase(schema()) {}

NotificationCenterMessageEntity::NotificationCenterMessageEntity(
    const std::string& messageId, std::optional<std::int64_t> campaignId, std::optional<Platform::Date> createdAt,
    std::optional<Platform::Date> expiresAt, std::optional<bool> saveToInbox, std::optional<bool> read,
    std::optional<double> priorityLevel, const std::optional<std::string>& title, const std::optional<std::string>& subtitle,
    const std::optional<std::string>& icon, const std::optional<std::string>& htmlString,
    const std::optional<std::string>& messageStyle, const Conditions& conditions)
    : NotificationCenterMessageEntity()
{
    // The thirteen setters cover the thirteen properties of the schema. A new property needs a
    // line here, in the schema and in getData(). Absent optionals are passed on to their setters
    // too, not skipped.
    setMessageId(messageId);
    setCampaignId(campaignId);
    setCreatedAt(createdAt);
    setExpiresAt(expiresAt);
    // This flag and the read flag have three states: nullopt means no value was given, which is
    // not the same as false.
    setSaveToInbox(saveToInbox);
    setRead(read);
    setPriorityLevel(priorityLevel);
    setTitle(title);
    setSubtitle(subtitle);
    setIcon(icon);
    setHtmlString(htmlString);
    setMessageStyle(messageStyle);
    setConditions(conditions);
}

// Takes its strings and the map by value and moves them into place, so a caller that passes
// temporaries, as getData() does, avoids a second copy.
NotificationCenterMessageData::NotificationCenterMessageData(
    std::string messageId, std::optional<std::int64_t> campaignId, std::optional<Platform::Date> createdAt,
    std::optional<Platform::Date> expiresAt, std::optional<bool> saveToInbox, std::optional<bool> read,
    std::optional<double> priorityLevel, std::optional<std::string> title, std::optional<std::string> subtitle,
    std::optional<std::string> icon, std::optional<std::string> htmlString, std::optional<std::string> messageStyle,
    std::optional<std::map<std::string, std::string>> conditions)
    : messageId(std::move(messageId)), campaignId(campaignId), createdAt(createdAt), expiresAt(expiresAt),
      saveToInbox(saveToInbox), read(read), priorityLevel(priorityLevel), title(std::move(title)),
      subtitle(std::move(subtitle)), icon(std::move(icon)), htmlString(std::move(htmlString)),
      messageStyle(std::move(messageStyle)), conditions(std::move(conditions))
{
}

std::shared_ptr<NotificationCenterMessageData> NotificationCenterMessageData::getData(const NotificationCenterMessageEntity& entity)
{
    // Copies the entries into an ordinary map that is independent of the entity. An entity with no
    // conditions gives an empty map that is present, so from this path the optional is not
    // nullopt.
    std::map<std::string, std::string> conditions;
    for (const auto& [key, value] : entity.conditions()) {
        conditions.emplace(key, value);
    }
    // A missing messageId becomes an empty string, since the data object requires one; the other
    // fields keep their absence. Unlike the event version, the result is not const, so everyone
    // sharing the pointer sees a change made through it.
    return std::make_shared<NotificationCenterMessageData>(
        entity.messageId().value_or(""), entity.campaignId(), entity.createdAt(), entity.expiresAt(), entity.saveToInbox(),
        entity.read(), entity.priorityLevel(), entity.title(), entity.subtitle(), entity.icon(), entity.htmlString(),
        entity.messageStyle(), std::move(conditions));
}

} // namespace OVModels
