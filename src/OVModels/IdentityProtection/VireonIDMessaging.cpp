/*
 * Maps the messaging service's records to and from their coded form, and prints them without
 * message texts or push tokens. Enum cases get their texts from two tables, which the constructor,
 * the printers and the status coding all reach through rawValue. Conversations and messages are
 * coded in both directions, the two lists and the send answer are only decoded, and an event is
 * only encoded. An event is built once, with its enums turned into text by the constructor, and
 * encode then writes what it holds.
 */
#include "OVModels/IdentityProtection/VireonIDMessaging.hpp"

#include "OVModels/Engagement/RawValueTable.hpp"

#include <array>
#include <ostream>
#include <utility>

namespace OVModels {

namespace vireon_id_messaging_detail {

// These are the texts used in coding and printing. The number in the type counts the rows, so a
// new status needs a row here, a higher count and an entry in the loop of the Status decode below.
constexpr RawValueTable<OVAPIVirIDConversationItem::Status, 5> conversationItemStatuses{{
    {OVAPIVirIDConversationItem::Status::received, "received"},
    {OVAPIVirIDConversationItem::Status::delivered, "delivered"},
    {OVAPIVirIDConversationItem::Status::queued, "queued"},
    {OVAPIVirIDConversationItem::Status::rejected, "rejected"},
    {OVAPIVirIDConversationItem::Status::unknown, "unknown"},
}};

// Each row repeats the case name as the text sent under "eventType". Renaming a case in code is
// harmless as long as its text here stays; changing the text changes what is sent.
constexpr RawValueTable<VireonIDEventType, 6> vireonIDEventTypes{{
    {VireonIDEventType::registerTokens, "registerTokens"},
    {VireonIDEventType::updateMessageStatus, "updateMessageStatus"},
    {VireonIDEventType::deleteConversation, "deleteConversation"},
    {VireonIDEventType::deleteMessage, "deleteMessage"},
    {VireonIDEventType::sendMessage, "sendMessage"},
    {VireonIDEventType::activateTokens, "activateTokens"},
}};

} // namespace vireon_id_messaging_detail

// Serves the printer and both directions of the status coding, which keeps the three in agreement.
std::string rawValue(OVAPIVirIDConversationItem::Status status)
{
    return rawValueIn(vireon_id_messaging_detail::conversationItemStatuses, status);
}

std::string rawValue(VireonIDEventType type) { return rawValueIn(vireon_id_messaging_detail::vireonIDEventTypes, type); }

// The reverse lookup in the same table. It returns an optional because a text may match no row.
std::optional<VireonIDEventType> vireonIDEventTypeFromRawValue(std::string_view raw)
{
    return caseIn(vireon_id_messaging_detail::vireonIDEventTypes, raw);
}

// The parameter is unnamed because there is one case and so one answer. A second case needs a real
// choice here and in the function below.
std::string rawValue(VireonIDEventMessageType) { return "text"; }

std::optional<VireonIDEventMessageType> vireonIDEventMessageTypeFromRawValue(std::string_view raw)
{
    // The comparison is exact, so "Text" or an empty text gives nullopt.
    if (raw == "text") {
        return VireonIDEventMessageType::text;
    }
    return std::nullopt;
}

// Nothing here checks that the optional parts suit the event type: a sendMessage event without a
// body is built without complaint, so the caller must supply what the type needs. Six of the
// parameters before read are optional strings or a flag in a fixed order, and two swapped strings
// would still compile.
OVAPIVireonIDEvent::OVAPIVireonIDEvent(VireonIDEventType eventType, std::optional<std::string> bundleId,
                                       std::optional<bool> sandbox, std::optional<std::string> pushToken,
                                       std::optional<std::string> voipToken, std::optional<std::string> deviceId,
                                       std::optional<std::string> conversationId, std::optional<std::string> messageId,
                                       std::optional<bool> read, std::optional<std::string> body,
                                       std::optional<VireonIDEventMessageType> type)
    : eventType_(rawValue(eventType)), bundleId_(std::move(bundleId)), sandbox_(sandbox), pushToken_(std::move(pushToken)),
      voipToken_(std::move(voipToken)), deviceId_(std::move(deviceId)), conversationId_(std::move(conversationId)),
      messageId_(std::move(messageId)), read_(read), body_(std::move(body))
{
    // The enum is optional, so its text is set only when a type was given; otherwise type_ stays
    // empty and its key is left out when encoding.
    if (type) {
        type_ = rawValue(*type);
    }
}

namespace vireon_id_messaging_detail {

// Starts with the separator, so it must follow something already printed. It takes only a bool,
// which keeps the value itself out of reach of the output.
void printPresence(std::ostream& out, std::string_view name, bool present)
{
    out << ", " << name << (present ? " set" : " none");
}

} // namespace vireon_id_messaging_detail

// A deleteMessage event for conversation c1 and message m1 prints as
// OVAPIVireonIDEvent(deleteMessage, conversation c1, message m1, pushToken none, voipToken none,
// body none).
std::ostream& operator<<(std::ostream& out, const OVAPIVireonIDEvent& event)
{
    out << "OVAPIVireonIDEvent(" << event.eventType();
    if (event.conversationId()) {
        out << ", conversation " << *event.conversationId();
    }
    if (event.messageId()) {
        out << ", message " << *event.messageId();
    }
    // Presence is has_value, so a token or body that is given but empty still prints as set.
    vireon_id_messaging_detail::printPresence(out, "pushToken", event.pushToken().has_value());
    vireon_id_messaging_detail::printPresence(out, "voipToken", event.voipToken().has_value());
    vireon_id_messaging_detail::printPresence(out, "body", event.body().has_value());
    return out << ")";
}

void PrintTo(const OVAPIVireonIDEvent& event, std::ostream* out) { *out << event; }

// Prints the body's length in place of its text: a text of "hello" ends the line with 5
// characters.
std::ostream& operator<<(std::ostream& out, const OVAPIVirIDConversationItem& item)
{
    return out << "OVAPIVirIDConversationItem(" << item.id << ", " << item.type << ", " << item.direction << ", "
               << rawValue(item.status) << ", " << item.body.text.size() << " characters)";
}

void PrintTo(const OVAPIVirIDConversationItem& item, std::ostream* out) { *out << item; }

// Names the last message by its id; customData.lastMessage holds the text itself and is left out
// on purpose of the output's rule.
std::ostream& operator<<(std::ostream& out, const OVAPIVirIDConversation& conversation)
{
    return out << "OVAPIVirIDConversation(" << conversation.id << ", " << conversation.status << ", last message "
               << conversation.customData.lastMessageId << ")";
}

void PrintTo(const OVAPIVirIDConversation& conversation, std::ostream* out) { *out << conversation; }

} // namespace OVModels

namespace Support::Coding {

using OVModels::OVAPIVirIDConversation;
using OVModels::OVAPIVirIDConversationItem;

OVAPIVirIDConversation::CustomData Coding<OVAPIVirIDConversation::CustomData>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIVirIDConversation::CustomData data;
    data.lastMessage = container.decode<std::string>("lastMessage");
    data.lastMessageTime = container.decode<std::string>("lastMessageTime");
    data.lastMessageId = container.decode<std::string>("lastMessageId");
    // messageType and errorCode are the two optional keys here; a missing one of the other four
    // fails customData and with it the conversation.
    data.messageType = container.decodeIfPresent<std::string>("messageType");
    data.read = container.decode<bool>("read");
    data.errorCode = container.decodeIfPresent<std::string>("errorCode");
    return data;
}

void Coding<OVAPIVirIDConversation::CustomData>::encode(Encoder& encoder, const OVAPIVirIDConversation::CustomData& data)
{
    auto container = encoder.container();
    container.encode("lastMessage", data.lastMessage);
    container.encode("lastMessageTime", data.lastMessageTime);
    container.encode("lastMessageId", data.lastMessageId);
    // Mirrors decode: what was read as absent is left absent when written again.
    container.encodeIfPresent("messageType", data.messageType);
    container.encode("read", data.read);
    container.encodeIfPresent("errorCode", data.errorCode);
}

OVAPIVirIDConversation Coding<OVAPIVirIDConversation>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIVirIDConversation conversation;
    conversation.id = container.decode<std::string>("id");
    conversation.createdAt = container.decode<std::string>("createdAt");
    conversation.updatedAt = container.decode<std::string>("updatedAt");
    conversation.from = container.decode<std::string>("from");
    conversation.to = container.decode<std::string>("to");
    conversation.status = container.decode<std::string>("status");
    // Hands the nested object to the CustomData specialisation above, so its required keys are
    // required for the conversation as well.
    conversation.customData = container.decode<OVAPIVirIDConversation::CustomData>("customData");
    return conversation;
}

void Coding<OVAPIVirIDConversation>::encode(Encoder& encoder, const OVAPIVirIDConversation& conversation)
{
    auto container = encoder.container();
    container.encode("id", conversation.id);
    container.encode("createdAt", conversation.createdAt);
    container.encode("updatedAt", conversation.updatedAt);
    container.encode("from", conversation.from);
    container.encode("to", conversation.to);
    container.encode("status", conversation.status);
    container.encode("customData", conversation.customData);
}

OVAPIVirIDConversationItem::Body Coding<OVAPIVirIDConversationItem::Body>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Filled by position, messageType before text; both are strings, so a swap would go unnoticed
    // by the compiler.
    return {container.decode<std::string>("messageType"), container.decode<std::string>("text")};
}

void Coding<OVAPIVirIDConversationItem::Body>::encode(Encoder& encoder, const OVAPIVirIDConversationItem::Body& body)
{
    auto container = encoder.container();
    container.encode("messageType", body.messageType);
    container.encode("text", body.text);
}

OVAPIVirIDConversationItem::Status Coding<OVAPIVirIDConversationItem::Status>::decode(const Decoder& decoder)
{
    // The status is a bare string, not an object with keys, hence the single-value container.
    const auto raw = decoder.singleValueContainer().decode<std::string>();
    // The case unknown is left out because the return after the loop yields it anyway, also for
    // the text "unknown". A status missing from this list would be read as unknown even if the
    // table had a row for it.
    for (const auto status : {OVAPIVirIDConversationItem::Status::received, OVAPIVirIDConversationItem::Status::delivered,
                              OVAPIVirIDConversationItem::Status::queued, OVAPIVirIDConversationItem::Status::rejected}) {
        if (OVModels::rawValue(status) == raw) {
            return status;
        }
    }
    return OVAPIVirIDConversationItem::Status::unknown;
}

// An unrecognised text is not kept: "failed" is decoded to unknown and would be written back as
// "unknown".
void Coding<OVAPIVirIDConversationItem::Status>::encode(Encoder& encoder, const OVAPIVirIDConversationItem::Status& status)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(status));
}

OVAPIVirIDConversationItem Coding<OVAPIVirIDConversationItem>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIVirIDConversationItem item;
    item.id = container.decode<std::string>("id");
    item.type = container.decode<std::string>("type");
    item.direction = container.decode<std::string>("direction");
    item.body = container.decode<OVAPIVirIDConversationItem::Body>("body");
    // The key must be present; only an unfamiliar text falls back to unknown, not a missing
    // status.
    item.status = container.decode<OVAPIVirIDConversationItem::Status>("status");
    item.createdAt = container.decode<std::string>("createdAt");
    item.updatedAt = container.decode<std::string>("updatedAt");
    return item;
}

void Coding<OVAPIVirIDConversationItem>::encode(Encoder& encoder, const OVAPIVirIDConversationItem& item)
{
    auto container = encoder.container();
    container.encode("id", item.id);
    container.encode("type", item.type);
    container.encode("direction", item.direction);
    container.encode("body", item.body);
    container.encode("status", item.status);
    container.encode("createdAt", item.createdAt);
    container.encode("updatedAt", item.updatedAt);
}

OVModels::OVAPIVireonIDConversationList Coding<OVModels::OVAPIVireonIDConversationList>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Read first and required, so a list without a count fails whatever its items hold. The count
    // is not compared with the number of items.
    const auto totalCount = container.decode<std::int64_t>("totalCount");
    return {totalCount, container.decode<OVModels::DecodingResultsWrapper<OVAPIVirIDConversation>>("items")};
}

OVModels::OVAPIVireonIDEventsList Coding<OVModels::OVAPIVireonIDEventsList>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    const auto totalCount = container.decode<std::int64_t>("totalCount");
    // Same shape as the conversation list, but the elements are messages.
    return {totalCount, container.decode<OVModels::DecodingResultsWrapper<OVAPIVirIDConversationItem>>("items")};
}

OVModels::OVAPIVirIDSendMessageResponse Coding<OVModels::OVAPIVirIDSendMessageResponse>::decode(const Decoder& decoder)
{
    return {decoder.container().decode<std::string>("eventId")};
}

// Writes eventType and source in every case and the other ten keys only when set. The
// deleteMessage event for c1 and m1 therefore has four keys: eventType, conversationId, messageId
// and source.
void Coding<OVModels::OVAPIVireonIDEvent>::encode(Encoder& encoder, const OVModels::OVAPIVireonIDEvent& event)
{
    auto container = encoder.container();
    container.encode("eventType", event.eventType());
    container.encodeIfPresent("bundleId", event.bundleId());
    // A flag that is set to false counts as present and is written as false; only an unset one
    // drops its key. The same holds for read below.
    container.encodeIfPresent("sandbox", event.sandbox());
    container.encodeIfPresent("pushToken", event.pushToken());
    container.encodeIfPresent("voipToken", event.voipToken());
    container.encodeIfPresent("deviceId", event.deviceId());
    container.encodeIfPresent("conversationId", event.conversationId());
    container.encodeIfPresent("messageId", event.messageId());
    container.encodeIfPresent("read", event.read());
    container.encodeIfPresent("body", event.body());
    container.encodeIfPresent("type", event.type());
    container.encode("source", event.source());
}

} // namespace Support::Coding
