/*
 * Pins down the JSON form of the identity records, mostly with tables that start from one valid
 * text, change a single key and expect either success or a `DecodingError`. Round trips compare
 * parsed JSON instead of strings, so key order and spacing do not matter. Lists are tested for
 * tolerance: a bad element is recorded as a failure while the list itself still decodes. Records
 * that carry tokens or message text are also printed, to check that those contents stay out of the
 * output. Nothing here touches a database, and the tests share only constant texts and two small
 * helpers.
 */
#include "OVModels/IdentityProtection/AlertEmail.hpp"
#include "OVModels/IdentityProtection/VireonIDAPIRecords.hpp"
#include "OVModels/IdentityProtection/VireonIDMessaging.hpp"

#include "OVModels/Dates/ISO8601.hpp"
#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace identity_records_tests {

using namespace OVModels;
using Support::Coding::decode;
using Support::Coding::DecodingError;

// A JSON object text with one key replaced (or removed when value is empty).
std::string with(nlohmann::json object, const std::string& key, const std::optional<std::string>& value)
{
    // `value` is itself JSON text, so a string needs its own quotes: `"active"` with quotes
    // becomes a string, while `1` becomes a number. `object` was taken by value, so the caller's
    // base stays intact for the next row.
    if (value) {
        object[key] = nlohmann::json::parse(*value);
    } else {
        object.erase(key);
    }
    return object.dump();
}

// The alert e-mail record has ISO 8601 text dates, which decode only with this strategy set.
Support::Coding::DecodingOptions isoDates()
{
    Support::Coding::DecodingOptions options;
    options.dateDecodingStrategy = defaultISO8601();
    return options;
}

TEST(AlertEmailRecords, DecodingTable)
{
    // `updatedAt` has a fraction of a second on purpose, for the difference checked further down.
    const auto base = nlohmann::json::parse(R"({"id":"e1","status":"pending","lastCheckedAt":"2024-01-02T03:04:05Z",
        "newLeaksCount":3,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00.5Z","email":"a@b.c"})");
    struct Row {
        std::string key;
        std::optional<std::string> value; // none: key removed
        bool decodes;
    };
    // Only `lastCheckedAt` may be absent or null; removing `createdAt` or `id`, or making `email`
    // null, fails. Status must match exactly, so "Pending" is rejected. A count has to be a whole
    // JSON number: 2.5 and the string "3" both fail. A key the record does not know is ignored.
    const std::vector<Row> rows{
        {"lastCheckedAt", std::nullopt, true},
        {"lastCheckedAt", "null", true},
        {"status", R"("active")", true},
        {"status", R"("scanning")", true},
        {"status", R"("Pending")", false},
        {"status", R"("deleted")", false},
        {"status", "1", false},
        {"newLeaksCount", "2.5", false},
        {"newLeaksCount", R"("3")", false},
        {"newLeaksCount", "null", false},
        {"createdAt", R"("2024-01-01")", false},
        {"createdAt", std::nullopt, false},
        {"id", std::nullopt, false},
        {"email", "null", false},
        {"unlisted", R"("ignored")", true},
    };
    for (const auto& row : rows) {
        const auto text = with(base, row.key, row.value);
        if (row.decodes) {
            EXPECT_NO_THROW(decode<OVAPIAlertEmail>(text, isoDates())) << text;
        } else {
            EXPECT_THROW(decode<OVAPIAlertEmail>(text, isoDates()), DecodingError) << text;
        }
    }
    const auto email = decode<OVAPIAlertEmail>(base.dump(), isoDates());
    EXPECT_EQ(email.status, AlertEmailStatus::pending);
    EXPECT_EQ(email.newLeaksCount, 3);
    ASSERT_TRUE(email.lastCheckedAt);
    // 00:00:00.5 minus 00:00:00 gives 0.5, so the fraction is kept and not rounded to a second.
    // Exact comparison works because 0.5 has an exact binary form.
    EXPECT_EQ(email.updatedAt.secondsSinceReferenceDate - email.createdAt.secondsSinceReferenceDate, 0.5);
    EXPECT_FALSE(decode<OVAPIAlertEmail>(with(base, "lastCheckedAt", "null"), isoDates()).lastCheckedAt);
    // The record fixes no date form: the default strategy reads numbers only.
    EXPECT_THROW(decode<OVAPIAlertEmail>(base.dump()), DecodingError);
}

TEST(AlertEmailRecords, RawValues)
{
    // Each status must come back from its own raw text, which catches a value added to one
    // direction of the mapping and not the other.
    for (const auto status : {AlertEmailStatus::active, AlertEmailStatus::pending, AlertEmailStatus::scanning}) {
        EXPECT_EQ(alertEmailStatusFromRawValue(rawValue(status)), status);
    }
    EXPECT_EQ(rawValue(AlertEmailStatus::pending), "pending");
    EXPECT_EQ(alertEmailStatusFromRawValue("Active"), std::nullopt);
    EXPECT_EQ(emailConfirmationTypeFromRawValue(""), EmailConfirmationType::alert);
    // The slash is part of the raw value: "/virid" matches and "virid" does not.
    EXPECT_EQ(emailConfirmationTypeFromRawValue("/virid"), EmailConfirmationType::virId);
    EXPECT_EQ(emailConfirmationTypeFromRawValue("virid"), std::nullopt);
    EXPECT_EQ(rawValue(EmailConfirmationType::virId), "/virid");
}

// `addressTwo` and the first e-mail's `alias` are left out so that the checks below cover absent
// optionals next to present ones.
const char* const profileJSON = R"({"id":"p1","firstName":"Ann","middleName":"","lastName":"Lee","gender":"f",
    "birthDate":"1990-02-03","address":{"country":{"code":"DE","name":"Germany"},"city":"Berlin","zip":"10115",
    "addressOne":"A 1","region":{"code":"BE","name":"Berlin"}},
    "emails":[{"id":"m1","email":"a@x","proxyEmail":"p@x","active":true,"primary":true,"forwardingEnabled":false},
              {"id":"m2","email":"b@x","proxyEmail":"q@x","active":false,"primary":false,"forwardingEnabled":true,"alias":"work"}]})";

TEST(VireonIDAPIRecords, ProfileDecodingTable)
{
    const auto base = nlohmann::json::parse(profileJSON);
    // No date strategy is needed, because `birthDate` stays plain text in this record.
    const auto profile = decode<OVAPIVireonIDProfile>(base.dump());
    EXPECT_EQ(profile.birthDate, "1990-02-03");
    EXPECT_EQ(profile.address.addressOne, "A 1");
    EXPECT_FALSE(profile.address.addressTwo);
    ASSERT_TRUE(profile.address.region);
    EXPECT_EQ(profile.address.region->code, "BE");
    ASSERT_EQ(profile.emails.size(), 2u);
    EXPECT_FALSE(profile.emails[0].alias);
    EXPECT_EQ(profile.emails[1].alias, "work");
    EXPECT_TRUE(profile.emails[1].forwardingEnabled);

    // Optional address parts may be absent, as here, or explicitly null, as in `nulls` below; both
    // must read as no value.
    auto bare = base;
    bare["address"].erase("addressOne");
    bare["address"].erase("region");
    EXPECT_FALSE(decode<OVAPIVireonIDProfile>(bare.dump()).address.region);
    auto nulls = base;
    nulls["address"]["addressOne"] = nullptr;
    nulls["address"]["addressTwo"] = nullptr;
    nulls["address"]["region"] = nullptr;
    const auto nulled = decode<OVAPIVireonIDProfile>(nulls.dump());
    // One check covers three fields: any of them holding a value makes the whole expression true
    // and fails it.
    EXPECT_FALSE(nulled.address.addressOne || nulled.address.addressTwo || nulled.address.region);

    struct Row {
        std::string pointer;
        std::optional<std::string> value;
    };
    // Each row breaks one rule. The value is parsed as JSON, so the unquoted 10115 turns the zip
    // into a number and fails, and the birth date fails the same way. The region may be left out,
    // but once present it needs both code and name.
    const std::vector<Row> failing{
        {"/middleName", std::nullopt},
        {"/middleName", "null"},
        {"/emails/1/active", R"("true")"},
        {"/emails/0/id", std::nullopt},
        {"/emails", "null"},
        {"/emails", "{}"},
        {"/address/zip", "10115"},
        {"/address/country/name", std::nullopt},
        {"/address/region", R"({"code":"BE"})"},
        {"/birthDate", "19900203"},
    };
    for (const auto& row : failing) {
        auto changed = base;
        // The pointer reaches nested keys, including array elements: "/emails/1/active" is the
        // flag of the second e-mail.
        const nlohmann::json::json_pointer pointer(row.pointer);
        if (row.value) {
            changed[pointer] = nlohmann::json::parse(*row.value);
        } else {
            // Erasing goes through the parent with the last part of the pointer as key. That works
            // for object members only, so a row without a value must not end in an array index.
            changed[pointer.parent_pointer()].erase(pointer.back());
        }
        EXPECT_THROW(decode<OVAPIVireonIDProfile>(changed.dump()), DecodingError) << row.pointer;
    }
    // An empty array is a valid list of emails, unlike the null and the object rejected above.
    auto noEmails = base;
    noEmails["emails"] = nlohmann::json::array();
    EXPECT_TRUE(decode<OVAPIVireonIDProfile>(noEmails.dump()).emails.empty());
}

TEST(VireonIDAPIRecords, NumberTokenAndRegistration)
{
    // The provider name is free text with a non-ASCII letter, which must survive encoding and
    // decoding unchanged.
    const OVAPIVireonIDNumber number{"+15550100", true, "n1", "any provider \u00e9"};
    const auto text = Support::Coding::encode(number);
    const auto back = decode<OVAPIVireonIDNumber>(text);
    EXPECT_EQ(back.number, number.number);
    EXPECT_EQ(back.servicesEnabled, number.servicesEnabled);
    EXPECT_EQ(back.id, number.id);
    EXPECT_EQ(back.providerName, number.providerName);
    // Exactly the four fields are written, so an extra key in the encoded form fails here.
    EXPECT_EQ(nlohmann::json::parse(text).size(), 4u);
    EXPECT_THROW(decode<OVAPIVireonIDNumber>(R"({"number":"1","servicesEnabled":"yes","id":"n","providerName":"p"})"),
                 DecodingError);

    // The marker text must appear when the token is encoded, since the round trip needs it, but
    // not when the token is printed. Printing is checked both through GoogleTest's printer, which
    // writes values into failure messages, and through the stream operator.
    const OVAPIVireonIDToken token{"SENTINEL-token-55aa"};
    EXPECT_EQ(decode<OVAPIVireonIDToken>(Support::Coding::encode(token)).token, token.token);
    EXPECT_EQ(::testing::PrintToString(token).find("SENTINEL"), std::string::npos);
    std::ostringstream streamed;
    streamed << token;
    EXPECT_EQ(streamed.str().find("SENTINEL"), std::string::npos);

    // An explicit false decodes, while an absent key is an error, so a reply without the field is
    // not taken for "not activated".
    EXPECT_FALSE(decode<OVAPIRegisterVirIDTokensResponse>(R"({"tokensActivated":false})").tokensActivated);
    EXPECT_THROW(decode<OVAPIRegisterVirIDTokensResponse>("{}"), DecodingError);
}

// Times such as "t0" are arbitrary text because these records keep them as strings. `messageType`
// and `errorCode` are left out to test optional fields.
const char* const conversationJSON = R"({"id":"c1","createdAt":"t0","updatedAt":"t1","from":"+1","to":"+2","status":"open",
    "customData":{"lastMessage":"hi","lastMessageTime":"t1","lastMessageId":"m9","read":false}})";
const char* const itemJSON = R"({"id":"i1","type":"sms","direction":"in","body":{"messageType":"text","text":"hello"},
    "status":"delivered","createdAt":"t0","updatedAt":"t1"})";

TEST(VireonIDMessagingRecords, ConversationsRoundTripAndTolerantLists)
{
    const auto conversation = decode<OVAPIVirIDConversation>(conversationJSON);
    EXPECT_FALSE(conversation.customData.messageType);
    const auto encoded = nlohmann::json::parse(Support::Coding::encode(conversation));
    // Optionals without a value are dropped on encoding, not written as null; otherwise the
    // comparison with the source text below would fail.
    EXPECT_FALSE(encoded["customData"].contains("messageType"));
    EXPECT_FALSE(encoded["customData"].contains("errorCode"));
    EXPECT_EQ(encoded, nlohmann::json::parse(conversationJSON));

    auto noCustomData = nlohmann::json::parse(conversationJSON);
    noCustomData.erase("customData");
    // Three elements, the middle one without its `customData`. Two decode and one fails, and
    // `results()` keeps the positions, so the failure is at index 1. `totalCount` is taken as
    // given: 40 stands although the list has three elements.
    const std::string list = R"({"totalCount":40,"items":[)" + std::string(conversationJSON) + "," + noCustomData.dump() +
                             "," + conversationJSON + "]}";
    const auto decoded = decode<OVAPIVireonIDConversationList>(list);
    EXPECT_EQ(decoded.totalCount, 40);
    EXPECT_EQ(decoded.items.values().size(), 2u);
    ASSERT_EQ(decoded.items.failures().size(), 1u);
    EXPECT_FALSE(decoded.items.results()[1].isSuccess());

    // Tolerance ends at the elements. The list needs a numeric `totalCount` and an `items` array,
    // and a missing, null or object `items` makes the whole decode fail.
    for (const auto* bad : {R"({"items":[]})", R"({"totalCount":1})", R"({"totalCount":1,"items":{}})",
                            R"({"totalCount":1,"items":null})", R"({"totalCount":"1","items":[]})"}) {
        EXPECT_THROW(decode<OVAPIVireonIDConversationList>(bad), DecodingError) << bad;
        EXPECT_THROW(decode<OVAPIVireonIDEventsList>(bad), DecodingError) << bad;
    }
}

TEST(VireonIDMessagingRecords, ItemsStatusesAndEventsList)
{
    struct Row {
        std::string status;
        std::optional<OVAPIVirIDConversationItem::Status> decoded; // none: the item fails
        std::string written;
    };
    // A string that is not a known status, including one that differs only in case, decodes as
    // `unknown` instead of failing. That loses the original: "failed" is written back as
    // "unknown". A number or null is still an error.
    const std::vector<Row> rows{
        {R"("received")", OVAPIVirIDConversationItem::Status::received, "received"},
        {R"("delivered")", OVAPIVirIDConversationItem::Status::delivered, "delivered"},
        {R"("queued")", OVAPIVirIDConversationItem::Status::queued, "queued"},
        {R"("rejected")", OVAPIVirIDConversationItem::Status::rejected, "rejected"},
        {R"("unknown")", OVAPIVirIDConversationItem::Status::unknown, "unknown"},
        {R"("failed")", OVAPIVirIDConversationItem::Status::unknown, "unknown"},
        {R"("Delivered")", OVAPIVirIDConversationItem::Status::unknown, "unknown"},
        {"3", std::nullopt, ""},
        {"null", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        const auto text = with(nlohmann::json::parse(itemJSON), "status", row.status);
        if (!row.decoded) {
            EXPECT_THROW(decode<OVAPIVirIDConversationItem>(text), DecodingError) << row.status;
            // A row that must fail leaves no item to compare.
            continue;
        }
        const auto item = decode<OVAPIVirIDConversationItem>(text);
        EXPECT_EQ(item.status, *row.decoded) << row.status;
        EXPECT_EQ(nlohmann::json::parse(Support::Coding::encode(item))["status"], row.written);
    }
    const auto item = decode<OVAPIVirIDConversationItem>(itemJSON);
    EXPECT_EQ(nlohmann::json::parse(Support::Coding::encode(item)), nlohmann::json::parse(itemJSON));
    // The message text must not appear when an item is printed.
    EXPECT_EQ(::testing::PrintToString(item).find("hello"), std::string::npos);

    // Null and 5 are not items, so they count as two failures beside the one decoded item, and the
    // `totalCount` of 0 is again not compared with the list.
    const auto events = decode<OVAPIVireonIDEventsList>(R"({"totalCount":0,"items":[null,5,)" + std::string(itemJSON) + "]}");
    EXPECT_EQ(events.totalCount, 0);
    ASSERT_EQ(events.items.values().size(), 1u);
    EXPECT_EQ(events.items.values()[0].id, "i1");
    EXPECT_EQ(events.items.failures().size(), 2u);

    EXPECT_EQ(decode<OVAPIVirIDSendMessageResponse>(R"({"eventId":"e"})").eventId, "e");
    EXPECT_THROW(decode<OVAPIVirIDSendMessageResponse>(R"({"eventId":1})"), DecodingError);
}

TEST(VireonIDMessagingRecords, EventsWriteOnlyWhatTheyHold)
{
    // Arguments are positional: after the type, five empty optionals come before the conversation
    // id. Only the fields with a value are written, plus `source`, which the event adds without
    // being given it.
    const OVAPIVireonIDEvent deletion(VireonIDEventType::deleteConversation, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, "c1");
    EXPECT_EQ(nlohmann::json::parse(Support::Coding::encode(deletion)),
              nlohmann::json::parse(R"({"eventType":"deleteConversation","conversationId":"c1","source":"app.ios"})"));

    const OVAPIVireonIDEvent send(VireonIDEventType::sendMessage, "com.b", false, "SENTINEL-push", "SENTINEL-voip", "d1",
                                  "c1", "m1", true, "SENTINEL-body", VireonIDEventMessageType::text);
    const auto written = nlohmann::json::parse(Support::Coding::encode(send));
    // Eleven arguments plus the added `source` make 12 keys. `sandbox` is false and still written,
    // so an optional holding false must not be treated as empty.
    EXPECT_EQ(written.size(), 12u);
    EXPECT_EQ(written["type"], "text");
    EXPECT_EQ(written["sandbox"], false);
    EXPECT_EQ(written["source"], "app.ios");
    const std::string printed = ::testing::PrintToString(send);
    // The push token, the voip token and the message body carry the marker and must stay out of
    // the printed form, while the event type remains readable there.
    EXPECT_EQ(printed.find("SENTINEL"), std::string::npos) << printed;
    EXPECT_NE(printed.find("sendMessage"), std::string::npos);

    const OVAPIVireonIDEvent tokens(VireonIDEventType::registerTokens);
    // An event built without a message type writes no `type` key.
    EXPECT_FALSE(nlohmann::json::parse(Support::Coding::encode(tokens)).contains("type"));

    const std::vector<std::string> names{"registerTokens", "updateMessageStatus", "deleteConversation",
                                         "deleteMessage", "sendMessage", "activateTokens"};
    for (const auto& name : names) {
        const auto type = vireonIDEventTypeFromRawValue(name);
        // An unknown name must stop the test here, because the next line dereferences the result.
        ASSERT_TRUE(type) << name;
        EXPECT_EQ(rawValue(*type), name);
    }
    // Both event lookups are case-sensitive and give no value for text they do not know.
    EXPECT_EQ(vireonIDEventTypeFromRawValue("RegisterTokens"), std::nullopt);
    EXPECT_EQ(vireonIDEventMessageTypeFromRawValue("text"), VireonIDEventMessageType::text);
    EXPECT_EQ(vireonIDEventMessageTypeFromRawValue("Text"), std::nullopt);
}

} // namespace identity_records_tests
