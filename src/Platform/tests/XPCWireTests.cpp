/*
 * Exercises the wire layer in two halves: framing, which cuts a byte stream into bodies that each
 * follow a length header, and envelopes, the JSON text that such a body carries. The framing tests
 * build their input with framedBytes, append it to a FrameReader and take whole frames from
 * next(). The envelope tests call encode and decode directly with no frame around the text, so a
 * failure there points at the JSON rules alone. The tests share no state.
 */
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace xpc_wire_tests {

using namespace Platform::XPC;

namespace {

std::string framedBytes(const std::string& body)
{
    const auto header = Wire::frameHeader(body.size());
    // The explicit size keeps zero bytes in the header; building from the pointer alone would stop
    // at the first one.
    return std::string(reinterpret_cast<const char*>(header.data()), header.size()) + body;
}

} // namespace

TEST(XPCWireTest, FramesComeOutWholeHoweverTheBytesArrive)
{
    // The empty body in the middle checks that a frame of length zero is delivered as a frame and
    // not taken for the lack of one.
    const std::string stream = framedBytes("first") + framedBytes("") + framedBytes(std::string(1000, 'x'));
    // Byte by byte, and all at once, give the same frames.
    for (const std::size_t step : {std::size_t(1), std::size_t(7), stream.size()}) {
        Wire::FrameReader reader(4096);
        std::vector<std::string> frames;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            reader.append(std::string_view(stream).substr(at, step));
            // One append can complete several frames, as when the whole stream comes in one step,
            // so next() is called until it has none. An empty frame is still a value here and does
            // not end the loop.
            while (auto frame = reader.next()) {
                frames.push_back(*frame);
            }
        }
        ASSERT_EQ(frames.size(), 3u) << "step " << step;
        EXPECT_EQ(frames[0], "first");
        EXPECT_EQ(frames[1], "");
        EXPECT_EQ(frames[2], std::string(1000, 'x'));
        EXPECT_FALSE(reader.hasPartialFrame());
    }
}

TEST(XPCWireTest, AFrameOverTheCapBreaksTheStreamBeforeItsBodyArrives)
{
    Wire::FrameReader reader(16);
    // Sixteen bytes is exactly the cap and must pass; 17, below, is the first length to be
    // refused.
    reader.append(framedBytes(std::string(16, 'a')));
    EXPECT_EQ(reader.next(), std::string(16, 'a'));
    const auto header = Wire::frameHeader(17);
    // Only the header is appended, so append itself has to throw, without waiting for a call to
    // next().
    EXPECT_THROW(reader.append(std::string_view(reinterpret_cast<const char*>(header.data()), header.size())),
                 Wire::FramingError);

    // A header claiming 4 GiB is refused the same way, not allocated.
    Wire::FrameReader huge(Platform::XPC::defaultMaxFrameSize);
    EXPECT_THROW(huge.append(std::string("\xff\xff\xff\xff", 4)), Wire::FramingError);
}

TEST(XPCWireTest, AStreamEndingInsideAFrameIsSeenAsTruncated)
{
    Wire::FrameReader reader(64);
    // Six bytes are fewer than the nine of the body alone, so the second frame is incomplete
    // whatever room its header takes.
    reader.append(framedBytes("whole") + framedBytes("cut short").substr(0, 6));
    EXPECT_EQ(reader.next(), "whole");
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.hasPartialFrame());
}

TEST(XPCWireTest, EnvelopesSurviveTheirWireForm)
{
    Wire::Envelope call;
    call.kind = Wire::Kind::call;
    // The largest 64-bit unsigned value, which would change if the id passed through a double or a
    // signed integer on its way.
    call.id = 18446744073709551615u;
    call.method = "scan";
    call.body = {{"paths", {"/a b", "/ü"}}, {"type", 2}};
    call.descriptors = 2;

    Wire::Envelope failed;
    failed.kind = Wire::Kind::reply;
    failed.id = 7;
    failed.error = Failure{"Orvanta.QuarantineServiceError", -5, "no space"};

    Wire::Envelope message;
    message.kind = Wire::Kind::message;
    message.method = "log";
    message.body = "line\n";

    for (const auto& original : {call, failed, message}) {
        const auto decoded = Wire::decode(Wire::encode(original));
        // The std::get in the message runs only when the assertion fails; on a decoded envelope it
        // would throw.
        ASSERT_TRUE(std::holds_alternative<Wire::Envelope>(decoded)) << std::get<Wire::Refusal>(decoded).reason;
        const auto& back = std::get<Wire::Envelope>(decoded);
        EXPECT_EQ(back.kind, original.kind);
        // Messages travel without an id (the next test has one refused for carrying it), so 0 is
        // expected back.
        EXPECT_EQ(back.id, original.kind == Wire::Kind::message ? 0 : original.id);
        EXPECT_EQ(back.method, original.method);
        EXPECT_EQ(back.body, original.body);
        EXPECT_EQ(back.error, original.error);
        EXPECT_EQ(back.descriptors, original.descriptors);
    }
}

TEST(XPCWireTest, BadEnvelopesAreRefusedAndACallsIdIsKeptToAnswerIt)
{
    // The answerable flag says whether the refusal must hand back the call's id. In this table
    // that takes text that parses, the kind "call" and a usable id; a reply is not answerable even
    // with a good id.
    struct Case {
        const char* frame;
        bool answerable;
        const char* reasonPart;
    };
    const std::vector<Case> cases = {
        {"", false, "not valid JSON"},
        {"\x01\x02garbage", false, "not valid JSON"},
        {"[1,2]", false, "not a JSON object"},
        {R"({"kind":"call","id":1,"method":"m","arguments":{}} trailing)", false, "not valid JSON"},
        {R"({"kind":"call","id":1,"id":2,"method":"m","arguments":{}})", false, "appears twice"},
        {R"({"kind":"shout","id":1})", false, "unknown kind"},
        {R"({"kind":1})", false, "\"kind\""},
        {R"({"kind":"call","id":-1,"method":"m","arguments":{}})", false, "\"id\""},
        {R"({"kind":"call","id":1.5,"method":"m","arguments":{}})", false, "\"id\""},
        {R"({"kind":"call","id":"1","method":"m","arguments":{}})", false, "\"id\""},
        {R"({"kind":"call","id":3,"method":"m"})", true, "\"arguments\""},
        {R"({"kind":"call","id":3,"method":"","arguments":{}})", true, "\"method\""},
        {R"({"kind":"call","id":3,"method":7,"arguments":{}})", true, "\"method\""},
        {R"({"kind":"call","id":3,"method":"m","arguments":{},"extra":true})", true, "unexpected key"},
        {R"({"kind":"call","id":3,"method":"m","arguments":{},"descriptors":17})", true, "\"descriptors\""},
        {R"({"kind":"call","id":3,"method":"m","arguments":{},"descriptors":true})", true, "\"descriptors\""},
        {R"({"kind":"reply","id":3})", false, "exactly one"},
        {R"({"kind":"reply","id":3,"result":1,"error":{"domain":"d","code":1,"message":""}})", false, "exactly one"},
        {R"({"kind":"reply","id":3,"error":{"domain":"d","code":"1","message":""}})", false, "\"error\""},
        {R"({"kind":"reply","id":3,"error":{"domain":"d","code":1}})", false, "\"error\""},
        {R"({"kind":"message","method":"m","arguments":1,"id":4})", false, "unexpected key"},
        {R"({"kind":"refused","id":4})", false, "refusal"},
    };
    for (const auto& c : cases) {
        const auto decoded = Wire::decode(c.frame);
        ASSERT_TRUE(std::holds_alternative<Wire::Refusal>(decoded)) << c.frame;
        const auto& refusal = std::get<Wire::Refusal>(decoded);
        EXPECT_NE(refusal.reason.find(c.reasonPart), std::string::npos) << c.frame << " -> " << refusal.reason;
        EXPECT_EQ(refusal.callId.has_value(), c.answerable) << c.frame;
        if (c.answerable) {
            // The answerable cases all use id 3, so a new one must too.
            EXPECT_EQ(*refusal.callId, 3u);
        }
    }
}

TEST(XPCWireTest, DeeplyNestedArgumentsAreRefusedNotRecursedInto)
{
    // The brackets balance, so depth is the only thing wrong with this text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto decoded = Wire::decode(R"({"kind":"call","id":1,"method":"m","arguments":)" + deep + "}");
    ASSERT_TRUE(std::holds_alternative<Wire::Refusal>(decoded));
    EXPECT_NE(std::get<Wire::Refusal>(decoded).reason.find("nested too deeply"), std::string::npos);
}

TEST(XPCWireTest, TextThatIsNotUTF8CannotBeSent)
{
    Wire::Envelope call;
    call.kind = Wire::Kind::call;
    call.method = "m";
    // Neither 0xFF nor 0xFE can occur in UTF-8. The body accepts the bytes, and the refusal comes
    // when encode turns them into text.
    call.body = std::string("\xff\xfe");
    EXPECT_THROW(Wire::encode(call), PayloadError);
}

} // namespace xpc_wire_tests
