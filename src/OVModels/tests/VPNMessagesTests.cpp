// Tunnel-provider messages, the plug-in statistics exchange and the small records beside it.

#include "OVModels/VPN/OVVPNAppPlugInCommunication.hpp"
#include "OVModels/VPN/TunnelProviderMessage.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using namespace OVModels::OVVPNAppPlugInCommunication;
using Support::Coding::DecodingError;
using Support::Coding::DecodingErrorKind;
using Support::Coding::decode;
using Support::Coding::encode;
using Case = TunnelProviderMessage::Case;

// A distinctive value that would not turn up by chance, so finding it in an error or a printed
// object means a password got out.
const std::string sentinel = "S3ntinel-Pa55w0rd";

TEST(TunnelProviderMessageTests, EveryCaseRoundTripsInItsExactForm)
{
    const WebContentBlockerAccountRefRequest account{"user@example.com", sentinel};
    // Pairs each message with its exact JSON. The case name is the single key; a case without a
    // payload has an empty object, and a payload sits under "_0". Keys are sorted, so password
    // comes before username although the struct takes the username first. Both ends of the tunnel
    // need the same form, so a change here is a change of protocol.
    const std::vector<std::pair<TunnelProviderMessage, std::string>> cases = {
        {TunnelProviderMessage(Case::getAuthStatus), R"({"getAuthStatus":{}})"},
        {TunnelProviderMessage(Case::getServerIp), R"({"getServerIp":{}})"},
        {TunnelProviderMessage(Case::getTransferredData), R"({"getTransferredData":{}})"},
        {TunnelProviderMessage(Case::getCurrentConfig), R"({"getCurrentConfig":{}})"},
        {TunnelProviderMessage(Case::getVpnSessionInfo), R"({"getVpnSessionInfo":{}})"},
        {TunnelProviderMessage(Case::completeVpnSessionInfo), R"({"completeVpnSessionInfo":{}})"},
        {TunnelProviderMessage(Case::disablePQSCallback), R"({"disablePQSCallback":{}})"},
        {TunnelProviderMessage::enableWebContentBlocker(3), R"({"enableWebContentBlocker":{"_0":3}})"},
        {TunnelProviderMessage(Case::disableWebContentBlocker), R"({"disableWebContentBlocker":{}})"},
        {TunnelProviderMessage(Case::currentNetworkTrustStatusChanged), R"({"currentNetworkTrustStatusChanged":{}})"},
        {TunnelProviderMessage::updateWebContentBlockerCategories(-12),
         R"({"updateWebContentBlockerCategories":{"_0":-12}})"},
        {TunnelProviderMessage::saveWebContentBlockerCredentials(account),
         R"({"saveWebContentBlockerCredentials":{"_0":{"password":")" + sentinel
             + R"(","username":"user@example.com"}}})"},
    };
    for (const auto& [message, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encode(message), text);
        const auto back = decode<TunnelProviderMessage>(text);
        EXPECT_EQ(back.kind(), message.kind());
        EXPECT_EQ(back.integerPayload(), message.integerPayload());
        // Presence is compared first, so credentials that appear on one side alone fail here, and
        // the block below runs just when there is something to read.
        EXPECT_EQ(back.credentials().has_value(), message.credentials().has_value());
        if (back.credentials()) {
            EXPECT_EQ(back.credentials()->username, "user@example.com");
            EXPECT_EQ(back.credentials()->password, sentinel);
        }
    }
}

TEST(TunnelProviderMessageTests, DecodingSkipsUnknownNamesAndRefusesEverythingElse)
{
    // For a case without a payload the contents of its object are ignored.
    EXPECT_EQ(decode<TunnelProviderMessage>(R"({"getAuthStatus":{"_0":1}})").kind(), Case::getAuthStatus);
    // Unknown names are skipped before the keys are counted, which leaves one known key here.
    EXPECT_EQ(decode<TunnelProviderMessage>(R"({"getAuthStatus":{},"unknown":5})").kind(), Case::getAuthStatus);
    // Zero is a real payload and must not be confused with a missing one.
    EXPECT_EQ(decode<TunnelProviderMessage>(R"({"enableWebContentBlocker":{"_0":0}})").integerPayload(), 0);

    // Each text leaves a number of known keys other than one: none for the empty object, the
    // unknown name and the wrongly capitalised name, and two where both names are known. They all
    // share a single error kind and text.
    for (const char* text : {"{}", R"({"getAuthStatus":{},"getServerIp":{}})", R"({"unknown":{}})",
                             R"({"GetAuthStatus":{}})"}) {
        SCOPED_TRACE(text);
        try {
            decode<TunnelProviderMessage>(text);
            // Without this line a decode that wrongly succeeds would leave the try block quietly
            // and the test would pass.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingErrorKind::typeMismatch);
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
    // One known key, or no object at all, but with the wrong contents. The number
    // 9223372036854775808 is one above the int64 maximum, so it has to be refused instead of
    // wrapping to a negative value. The last text lacks the password.
    for (const char* text : {"[]", R"({"getAuthStatus":true})", R"({"enableWebContentBlocker":{}})",
                             R"({"enableWebContentBlocker":{"_0":"3"}})", R"({"enableWebContentBlocker":{"_0":1.5}})",
                             R"({"updateWebContentBlockerCategories":{"_0":9223372036854775808}})",
                             R"({"saveWebContentBlockerCredentials":{"_0":{"username":"u"}}})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decode<TunnelProviderMessage>(text), DecodingError);
    }
    // A case that needs a payload must go through its factory; the plain constructor throws.
    EXPECT_THROW(TunnelProviderMessage(Case::enableWebContentBlocker), std::invalid_argument);
}

TEST(TunnelProviderMessageTests, ResponseIsExactlyAuthFail)
{
    EXPECT_EQ(tunnelProviderMessageResponseFromRawValue("authFail"), TunnelProviderMessageResponse::authFail);
    EXPECT_EQ(tunnelProviderMessageResponseFromRawValue("authfail"), std::nullopt);
    EXPECT_EQ(encode(TunnelProviderMessageResponse::authFail), R"("authFail")");
    EXPECT_EQ(decode<TunnelProviderMessageResponse>(R"("authFail")"), TunnelProviderMessageResponse::authFail);
    try {
        decode<TunnelProviderMessageResponse>(R"("AuthFail")");
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        // The JSON type is right and the value is unknown, so the kind is dataCorrupted and not
        // typeMismatch.
        EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
    }
}

TEST(PlugInCommunicationTests, RequestsAndRepliesReadTheFirstKnownKey)
{
    // A request has no data, so its key carries null.
    EXPECT_EQ(encode(MessageToPlugIn::interfaceStatistic), R"({"interfaceStatistic":null})");
    EXPECT_EQ(decode<MessageToPlugIn>(R"({"transportStatistic":null})"), MessageToPlugIn::transportStatistic);
    // When both keys are present, interfaceStatistic wins. Its value is not examined, so 5 does as
    // well as null.
    EXPECT_EQ(decode<MessageToPlugIn>(R"({"interfaceStatistic":5,"transportStatistic":null})"),
              MessageToPlugIn::interfaceStatistic);

    // The structs take sent before received, but the sorted JSON prints received first: {1, 2}
    // becomes bytesReceived 2 and bytesSent 1. A null under a statistic key reads back as the
    // request itself, not as a statistic. The bytes 00 01 FF split into the six-bit values 0, 0, 7
    // and 63, which base64 writes as "AAH/".
    const std::vector<std::pair<std::string, ResponseFromPlugIn>> replies = {
        {R"({"interfaceStatistic":{"bytesReceived":2,"bytesSent":1}})", InterfaceStatistic{1, 2}},
        {R"({"transportStatistic":{"bytesReceived":2,"bytesSent":1,"packetsReceived":4,"packetsSent":3}})",
         TransportStatistic{1, 2, 3, 4}},
        {R"({"interfaceStatistic":null})", MessageToPlugIn::interfaceStatistic},
        {R"({"transportStatistic":null})", MessageToPlugIn::transportStatistic},
        {R"({"badMessageData":"AAH/"})", BadMessageData{{{0x00, 0x01, 0xFF}}}},
    };
    for (const auto& [text, reply] : replies) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encode(reply), text);
        EXPECT_EQ(decode<ResponseFromPlugIn>(text), reply);
    }
    // The bad-message key stands first in the text, yet the statistic is returned. Precedence
    // comes from the order in which the decoder looks for keys, not from their order in the JSON.
    EXPECT_EQ(decode<ResponseFromPlugIn>(R"({"badMessageData":"AA==","interfaceStatistic":{"bytesSent":1,"bytesReceived":2}})"),
              ResponseFromPlugIn(InterfaceStatistic{1, 2}));

    // A statistic with a missing counter is an error; it is not filled up with zeros.
    for (const char* text : {R"({"interfaceStatistic":{"bytesSent":1}})", R"({"badMessageData":"not base64!"})",
                             R"({"transportStatistic":{"bytesSent":1,"bytesReceived":2,"packetsSent":3}})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decode<ResponseFromPlugIn>(text), DecodingError);
    }
    // Both types share one failure text that ends in the type name, so the expected message is
    // built from the first member of each pair.
    const std::vector<std::pair<std::string, std::string>> empties = {{"MessageToPlugIn", "request"},
                                                                      {"ResponseFromPlugIn", "reply"}};
    for (const auto& [typeName, which] : empties) {
        SCOPED_TRACE(which);
        try {
            if (which == "request") {
                decode<MessageToPlugIn>("{}");
            } else {
                decode<ResponseFromPlugIn>("{}");
            }
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
            EXPECT_EQ(error.debugDescription(), "Data doesn't contain any known keys to decode. " + typeName);
            EXPECT_EQ(error.codingPath().depth(), 3u);
        }
    }
}

TEST(PlugInCommunicationTests, SmallRecordsRoundTripAndRequireTheirKeys)
{
    // An absent reference is left out of the JSON altogether, while on reading a missing key and
    // an explicit null mean the same.
    EXPECT_EQ(encode(PasswordRefResponse{}), "{}");
    EXPECT_EQ(decode<PasswordRefResponse>("{}"), PasswordRefResponse{});
    EXPECT_EQ(decode<PasswordRefResponse>(R"({"passwordRef":null})"), PasswordRefResponse{});
    const PasswordRefResponse withRef{Support::Coding::Data{{1, 2, 3}}};
    EXPECT_EQ(decode<PasswordRefResponse>(encode(withRef)), withRef);
    const WebContentBlockerAccountRefResponse account{Support::Coding::Data{{9}}};
    EXPECT_EQ(decode<WebContentBlockerAccountRefResponse>(encode(account)), account);
    EXPECT_EQ(decode<WebContentBlockerAccountRefResponse>("{}"), WebContentBlockerAccountRefResponse{});

    EXPECT_EQ(decode<PasswordRefRequest>(encode(PasswordRefRequest{sentinel})).password, sentinel);
    EXPECT_EQ(encode(PauseVpnSettings{300}), R"({"pauseTimeInSeconds":300})");
    // This is the uint64 maximum. It would not survive a detour through a signed integer or a
    // double.
    EXPECT_EQ(decode<PauseVpnSettings>(R"({"pauseTimeInSeconds":18446744073709551615})").pauseTimeInSeconds,
              18446744073709551615ull);
    // A pause of zero seconds means resume; one second is already a real pause.
    EXPECT_TRUE(PauseVpnSettings{0}.shouldResume());
    EXPECT_FALSE(PauseVpnSettings{1}.shouldResume());
    const PostQuantumSecuritySessionState sample{true, 1234.5};
    EXPECT_EQ(decode<PostQuantumSecuritySessionState>(encode(sample)), sample);

    // The password is required: a missing key, a number and null are each refused, unlike the
    // optional passwordRef above.
    for (const char* text : {"{}", R"({"password":1})", R"({"password":null})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decode<PasswordRefRequest>(text), DecodingError);
    }
    EXPECT_THROW(decode<WebContentBlockerAccountRefRequest>(R"({"username":"u"})"), DecodingError);
    // The pause length is unsigned, so -1 is refused instead of wrapping to a huge pause.
    EXPECT_THROW(decode<PauseVpnSettings>(R"({"pauseTimeInSeconds":-1})"), DecodingError);
    // The number 1 is not taken as true; the flag has to be a JSON boolean.
    EXPECT_THROW(decode<PostQuantumSecuritySessionState>(R"({"isPQSActive":1,"timestamp":0})"), DecodingError);
    EXPECT_THROW(decode<InterfaceStatistic>(R"({"bytesSent":1})"), DecodingError);
}

TEST(PlugInCommunicationTests, ErrorsCarryTheUnderlyingErrorAndItsText)
{
    // This error has no outside cause, so its underlying error is an Error of the same kind.
    // Callers can rethrow it without a null check.
    const auto empty = Error::responseFromPlugInIsEmpty();
    EXPECT_EQ(empty.localizedDescription(), "Response from plugin is empty");
    try {
        std::rethrow_exception(empty.undelyingError());
    } catch (const Error& same) {
        EXPECT_EQ(same.kind(), Error::Kind::responseFromPlugInIsEmpty);
    }
    // With an outside cause, the description is the cause's own what() text.
    const Error failed(Error::Kind::failedToSendMessageToPlugIn, std::make_exception_ptr(std::runtime_error("no route")));
    EXPECT_EQ(failed.localizedDescription(), "no route");
    EXPECT_THROW(std::rethrow_exception(failed.undelyingError()), std::runtime_error);
    // Null is refused at construction because std::rethrow_exception on a null pointer is
    // undefined behaviour.
    EXPECT_THROW(Error(Error::Kind::messageFromTheAppCouldNotBeDecoded, nullptr), std::invalid_argument);
}

TEST(PlugInCommunicationTests, SecretsStayOutOfErrorsAndTestOutput)
{
    // Each text fails after the sentinel has been read. The first is cut off, so the JSON parser
    // itself fails, the second has a password of the wrong type, and the third puts the same
    // mistake inside a tunnel message.
    const std::vector<std::string> texts = {
        R"({"password":")" + sentinel + R"(",)",
        R"({"username":")" + sentinel + R"(","password":5})",
        R"({"saveWebContentBlockerCredentials":{"_0":{"username":")" + sentinel + R"(","password":)" + "[]}}}",
    };
    // Expects a failure and searches the three texts an error exposes. The decode call is passed
    // in as a lambda, so the one check serves several target types.
    const auto expectSilentFailure = [&](auto decodeOne, const std::string& text) {
        try {
            decodeOne(text);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find(sentinel), std::string::npos) << error.what();
            EXPECT_EQ(error.debugDescription().find(sentinel), std::string::npos);
            EXPECT_EQ(error.underlyingError().find(sentinel), std::string::npos);
        }
    };
    for (const auto& text : texts) {
        // The trace shows the length and not the text, because the text contains the sentinel and
        // would print it when a check fails.
        SCOPED_TRACE(text.size());
        // Each text is tried against three types and must fail for each. The cause can differ: the
        // second text has no known message name here, but a password of the wrong type in the next
        // call.
        expectSilentFailure([](const std::string& t) { (void)decode<TunnelProviderMessage>(t); }, text);
        expectSilentFailure([](const std::string& t) { (void)decode<WebContentBlockerAccountRefRequest>(t); }, text);
        expectSilentFailure([](const std::string& t) { (void)decode<PasswordRefRequest>(t); }, text);
    }
    const auto message = TunnelProviderMessage::saveWebContentBlockerCredentials({"user", sentinel});
    // GoogleTest prints values this way when a comparison fails, so a type without its own
    // redacting printer could put a password into a test log.
    for (const auto& printed : {testing::PrintToString(message), testing::PrintToString(PasswordRefRequest{sentinel}),
                                testing::PrintToString(WebContentBlockerAccountRefRequest{"user", sentinel})}) {
        EXPECT_EQ(printed.find(sentinel), std::string::npos) << printed;
        // The marker must be present too; otherwise a printer that shows nothing would pass the
        // check above.
        EXPECT_NE(printed.find("<redacted>"), std::string::npos) << printed;
    }
}

} // namespace
