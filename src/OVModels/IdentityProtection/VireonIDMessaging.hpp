/*
 * Declares the value types for both directions of messaging, with their printers and Coding
 * specialisations. Incoming data is decoded into open structs that callers read directly. Outgoing
 * data goes through OVAPIVireonIDEvent, whose fields are fixed at construction and reachable only
 * through getters until the encoder reads them. The enums convert to text by rawValue and back by
 * functions that return an optional, apart from the message status, whose decoding has a fallback
 * case instead.
 */
#pragma once
// The alternative-identity messaging service's records: conversations and their messages, the
// two lists (each element decoded on its own), the answer to a sent message, and the events the
// application sends. Times stay the texts the service sends.

#include "OVModels/Coding/DecodingResultsWrapper.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

// One SMS thread. The summary of its latest message sits in the nested customData, as it does in
// the coded form, so showing a thread does not need its message list.
struct OVAPIVirIDConversation {
    struct CustomData {
        std::string lastMessage;
        // Text here, whereas VireonIDConversationDBO::lastMessageDate is a Platform::Date, so code
        // that fills one from the other has to parse it.
        std::string lastMessageTime;
        std::string lastMessageId;
        std::optional<std::string> messageType;
        bool read = false;
        // Also text, while the database conversation keeps an optional integer; a conversion must
        // decide what to do with a text that is not a number.
        std::optional<std::string> errorCode;
    };

    std::string id;
    std::string createdAt;
    std::string updatedAt;
    std::string from;
    std::string to;
    std::string status;
    CustomData customData;
};

// One message of a conversation. type and direction are kept as the texts received, and only
// status is turned into an enum.
struct OVAPIVirIDConversationItem {
    struct Body {
        std::string messageType;
        std::string text;
    };
    // Any text the service sends that is none of the raw values reads as `unknown`.
    enum class Status { received, delivered, queued, rejected, unknown };

    std::string id;
    std::string type;
    std::string direction;
    Body body;
    // A hand-built message starts as unknown, the same value an unfamiliar status text decodes to.
    Status status = Status::unknown;
    std::string createdAt;
    std::string updatedAt;
};

std::string rawValue(OVAPIVirIDConversationItem::Status status);

struct OVAPIVireonIDConversationList {
    // The total as reported. It may differ from the number of items, so use items itself for loops
    // and sizes.
    std::int64_t totalCount = 0;
    DecodingResultsWrapper<OVAPIVirIDConversation> items{{}};
};

// Despite its name this holds messages, not the OVAPIVireonIDEvent values that the application
// sends.
struct OVAPIVireonIDEventsList {
    std::int64_t totalCount = 0;
    DecodingResultsWrapper<OVAPIVirIDConversationItem> items{{}};
};

struct OVAPIVirIDSendMessageResponse {
    std::string eventId;
};

// Adding a case also means adding a row to the table in the source file, where the text to send is
// looked up.
enum class VireonIDEventType { registerTokens, updateMessageStatus, deleteConversation, deleteMessage, sendMessage, activateTokens };
enum class VireonIDEventMessageType { text };

// The case name; "text".
std::string rawValue(VireonIDEventType type);
// Gives nullopt for a text that is no case name, so the caller must handle that outcome.
std::optional<VireonIDEventType> vireonIDEventTypeFromRawValue(std::string_view raw);
std::string rawValue(VireonIDEventMessageType type);
std::optional<VireonIDEventMessageType> vireonIDEventMessageTypeFromRawValue(std::string_view raw);

// Encoded only. `source` is always "app.ios", on every platform.
class OVAPIVireonIDEvent {
public:
    // Only the event type is required. To set a late argument such as body, the earlier ones must
    // be passed as std::nullopt. As the constructor is not explicit, a bare VireonIDEventType
    // converts to an event.
    OVAPIVireonIDEvent(VireonIDEventType eventType, std::optional<std::string> bundleId = std::nullopt,
                       std::optional<bool> sandbox = std::nullopt, std::optional<std::string> pushToken = std::nullopt,
                       std::optional<std::string> voipToken = std::nullopt, std::optional<std::string> deviceId = std::nullopt,
                       std::optional<std::string> conversationId = std::nullopt,
                       std::optional<std::string> messageId = std::nullopt, std::optional<bool> read = std::nullopt,
                       std::optional<std::string> body = std::nullopt,
                       std::optional<VireonIDEventMessageType> type = std::nullopt);

    // The getters return references into the event, so a reference must not outlive it; copy the
    // value when it is needed longer.
    const std::string& eventType() const noexcept { return eventType_; }
    const std::optional<std::string>& bundleId() const noexcept { return bundleId_; }
    // Three states: unset, false and true. Test has_value before the flag itself, since an
    // optional holding false is still set.
    const std::optional<bool>& sandbox() const noexcept { return sandbox_; }
    const std::optional<std::string>& pushToken() const noexcept { return pushToken_; }
    const std::optional<std::string>& voipToken() const noexcept { return voipToken_; }
    const std::optional<std::string>& deviceId() const noexcept { return deviceId_; }
    const std::optional<std::string>& conversationId() const noexcept { return conversationId_; }
    const std::optional<std::string>& messageId() const noexcept { return messageId_; }
    const std::optional<bool>& read() const noexcept { return read_; }
    const std::optional<std::string>& body() const noexcept { return body_; }
    const std::optional<std::string>& type() const noexcept { return type_; }
    const std::string& source() const noexcept { return source_; }

private:
    // Text rather than the enum, because the constructor has already converted it; printing and
    // encoding use it as it is.
    std::string eventType_;
    std::optional<std::string> bundleId_;
    std::optional<bool> sandbox_;
    std::optional<std::string> pushToken_;
    std::optional<std::string> voipToken_;
    std::optional<std::string> deviceId_;
    std::optional<std::string> conversationId_;
    std::optional<std::string> messageId_;
    std::optional<bool> read_;
    std::optional<std::string> body_;
    std::optional<std::string> type_;
    // Has no constructor parameter and no setter, so each event carries this value.
    std::string source_ = "app.ios";
};

// Never show the tokens or a message's text.
std::ostream& operator<<(std::ostream& out, const OVAPIVireonIDEvent& event);
// The PrintTo overloads are GoogleTest's printing hooks. They are found through the namespace of
// their argument, so they have to stay in OVModels next to the types.
void PrintTo(const OVAPIVireonIDEvent& event, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const OVAPIVirIDConversationItem& item);
void PrintTo(const OVAPIVirIDConversationItem& item, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const OVAPIVirIDConversation& conversation);
void PrintTo(const OVAPIVirIDConversation& conversation, std::ostream* out);

} // namespace OVModels

// The nested types have specialisations of their own because the outer ones decode and encode them
// by type. Changing a key means changing decode and encode together.
template <>
struct Support::Coding::Coding<OVModels::OVAPIVirIDConversation::CustomData> {
    static OVModels::OVAPIVirIDConversation::CustomData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIVirIDConversation::CustomData& data);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVirIDConversation> {
    static OVModels::OVAPIVirIDConversation decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIVirIDConversation& conversation);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVirIDConversationItem::Body> {
    static OVModels::OVAPIVirIDConversationItem::Body decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIVirIDConversationItem::Body& body);
};
// A string; any string it does not know is `unknown`, anything else fails.
template <>
struct Support::Coding::Coding<OVModels::OVAPIVirIDConversationItem::Status> {
    static OVModels::OVAPIVirIDConversationItem::Status decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIVirIDConversationItem::Status& status);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVirIDConversationItem> {
    static OVModels::OVAPIVirIDConversationItem decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIVirIDConversationItem& item);
};
// The lists and the send answer have no encode, so trying to encode one does not compile.
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDConversationList> {
    static OVModels::OVAPIVireonIDConversationList decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDEventsList> {
    static OVModels::OVAPIVireonIDEventsList decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIVirIDSendMessageResponse> {
    static OVModels::OVAPIVirIDSendMessageResponse decode(const Decoder& decoder);
};
// Absent optionals leave their keys out (never null).
template <>
struct Support::Coding::Coding<OVModels::OVAPIVireonIDEvent> {
    static void encode(Encoder& encoder, const OVModels::OVAPIVireonIDEvent& event);
};
