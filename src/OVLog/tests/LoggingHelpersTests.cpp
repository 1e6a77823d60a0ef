#include "OVLog/LoggingHelpers.hpp"

#include "OVLog/tests/LogTestSupport.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

using namespace OVLog;
using namespace LogTestSupport;

namespace {

struct RedactionCase {
    const char* name;
    std::string text;
    std::string expected;
};

class Redaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(Redaction, ReplacesSensitiveValues)
{
    EXPECT_EQ(sensitivelyDescribing(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Redaction,
    ::testing::Values(
        RedactionCase{"JsonValueRunsToLastQuote", R"({"password":"abc","user":"x"})", R"({"password":"[REDACTED]"})"},
        RedactionCase{"QueryConsumesRestOfLine", "password=abc&x=1", "password=[REDACTED]"},
        RedactionCase{"DescribedCaseInsensitive", R"(PASSWORD: "a")", R"(password: "[REDACTED]")"},
        RedactionCase{"DescribedWithoutBlank", R"(email:"me@x.org")", R"(email: "[REDACTED]")"},
        RedactionCase{"EscapedJson", R"({\"username\":\"bob\"})", R"({\"username\":\"[REDACTED]\"})"},
        RedactionCase{"EscapedJsonWithBlanks", R"(x username\" : \"bob\" y)", R"(x username\":\"[REDACTED]\" y)"},
        RedactionCase{"TokenJson", R"({"token":"aa.bb.cc"})", R"({"token":"[REDACTED]"})"},
        RedactionCase{"RenewTokenDescribed", R"(renewToken: "aa.bb.cc")", R"(renewToken: "[REDACTED]")"},
        RedactionCase{"TokenOfAnyShape", R"({"token":"plain"})", R"({"token":"[REDACTED]"})"},
        // Every occurrence, not only the first.
        RedactionCase{"EveryTokenPair", R"({"token":"aa.bb.cc","x":{"token":"dd.ee.ff"}})",
                      R"({"token":"[REDACTED]","x":{"token":"[REDACTED]"}})"},
        RedactionCase{"EveryLine", "password=a\npassword=b", "password=[REDACTED]\npassword=[REDACTED]"},
        // White space on both sides of the colon in JSON.
        RedactionCase{"JsonBlankBeforeColon", R"({"email" : "a@b.c"})", R"({"email":"[REDACTED]"})"},
        RedactionCase{"JsonBlanksAround", "{\"username\"\t:  \"bob\"}", R"({"username":"[REDACTED]"})"},
        // Bearer tokens anywhere, quoted or not, any case.
        RedactionCase{"QuotedHeader", R"(h="Authorization: Bearer aa.bb.cc")", R"(h="Authorization: Bearer [REDACTED]")"},
        RedactionCase{"UnquotedHeader", "Authorization: Bearer abc123XYZ", "Authorization: Bearer [REDACTED]"},
        RedactionCase{"LowerCaseBearer", "sent bearer abc/def+1== to server", "sent Bearer [REDACTED] to server"},
        RedactionCase{"TwoBearers", "Bearer a1 and Bearer b2", "Bearer [REDACTED] and Bearer [REDACTED]"},
        RedactionCase{"BearerInsideWordStays", "Xbearer abc", "Xbearer abc"},
        // Query form for token keys, blanks around "=".
        RedactionCase{"QueryToken", "token=aa.bb.cc", "token=[REDACTED]"},
        RedactionCase{"QueryTokenInAddress", "GET /v?token=aa.bb.cc&y=1", "GET /v?token=[REDACTED]&y=1"},
        RedactionCase{"QueryTokenOfAnyShapeEndsWithItsParameter", "token=abc&y=1", "token=[REDACTED]&y=1"},
        RedactionCase{"BlanksAroundEquals", "password = hunter2", "password=[REDACTED]"},
        RedactionCase{"TabBeforeEqualsOfToken", "renewToken\t= aa.bb.cc", "renewToken=[REDACTED]"},
        RedactionCase{"BlanksDoNotReachTheNextLine", "password =\nnext", "password=[REDACTED]\nnext"},
        // Values of secret keys that are not strings.
        RedactionCase{"JsonNumber", R"({"password": 12345})", R"({"password":"[REDACTED]"})"},
        RedactionCase{"JsonLiteral", R"({"email":true,"x":1})", R"({"email":"[REDACTED]","x":1})"},
        RedactionCase{"JsonObjectRunsToTheEndOfTheLine", R"({"password":{"old":"a"}} tail)", R"({"password":"[REDACTED]")"},
        RedactionCase{"EscapedJsonNumber", R"({\"username\":42})", R"({\"username\":\"[REDACTED]\"})"},
        // Keys named after a credential, any case style, any value.
        RedactionCase{"CamelCaseToken", R"({"accessToken":"aa.bb.cc"})", R"({"accessToken":"[REDACTED]"})"},
        RedactionCase{"SnakeCaseToken", R"({"refresh_token":"aa.bb.cc"})", R"({"refresh_token":"[REDACTED]"})"},
        RedactionCase{"OpaqueCredentialValue", R"({"refresh_token":"opaque","x":1})", R"({"refresh_token":"[REDACTED]","x":1})"},
        RedactionCase{"EscapedQuoteInsideTheValue", R"({"apiToken":"a\"b","x":1})", R"({"apiToken":"[REDACTED]","x":1})"},
        RedactionCase{"ScreamingSecretWithBlanks", R"({"CLIENT_SECRET" : "s3"})", R"({"CLIENT_SECRET":"[REDACTED]"})"},
        RedactionCase{"KebabPasswordNumber", R"({"admin-password": 1234})", R"({"admin-password":"[REDACTED]"})"},
        RedactionCase{"PlainSecretKey", R"({"secret":"s3","n":2})", R"({"secret":"[REDACTED]","n":2})"},
        RedactionCase{"EscapedCredential", R"({\"apiSecret\":\"x\",\"n\":1})", R"({\"apiSecret\":\"[REDACTED]\",\"n\":1})"},
        RedactionCase{"DescribedCredential", R"(clientSecret: "abc")", R"(clientSecret: "[REDACTED]")"},
        RedactionCase{"QueryCredential", "?client_secret=abc&grant=x", "?client_secret=[REDACTED]"},
        RedactionCase{"EveryCredentialPair", R"([{"idToken":"a"},{"idToken":"b"}])", R"([{"idToken":"[REDACTED]"},{"idToken":"[REDACTED]"}])"},
        RedactionCase{"RenewTokenOfAnyShape", R"({"renewToken":"plain"})", R"({"renewToken":"[REDACTED]"})"},
        RedactionCase{"KeysThatOnlyStartLikeACredentialStay", R"({"tokenCount":3,"secretary":"bob"} tokens=2)",
                      R"({"tokenCount":3,"secretary":"bob"} tokens=2)"},
        // Token keys in escaped JSON, any value.
        RedactionCase{"EscapedRenewToken", R"({\"renewToken\":\"a.b.c\"})", R"({\"renewToken\":\"[REDACTED]\"})"},
        RedactionCase{"EscapedToken", R"(body={\"token\":\"a.b.c\",\"n\":1})", R"(body={\"token\":\"[REDACTED]\",\"n\":1})"},
        RedactionCase{"EscapedTokenNumber", R"({\"token\":12})", R"({\"token\":\"[REDACTED]\"})"},
        RedactionCase{"QueryTokenInAddressOfAnyShape", "GET /v?token=s3cr3t#top", "GET /v?token=[REDACTED]#top"},
        RedactionCase{"QueryTokenInsideJsonText", R"({"url":"/v?token=s3cr3t"})", R"({"url":"/v?token=[REDACTED]"})"},
        // Basic credentials of an authorization header: plain, in JSON and in escaped JSON.
        RedactionCase{"BasicHeader", "Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [REDACTED]"},
        RedactionCase{"BasicHeaderLowerCase", "authorization:basic dXNlcjpwYXNz==", "authorization:Basic [REDACTED]"},
        RedactionCase{"BasicProxyHeader", "Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic [REDACTED]"},
        RedactionCase{"BasicInJson", R"({"Authorization":"Basic dXNlcjpwYXNz"})", R"({"Authorization":"Basic [REDACTED]"})"},
        RedactionCase{"BasicInEscapedJson", R"({\"Authorization\":\"Basic dXNlcjpwYXNz\"})",
                      R"({\"Authorization\":\"Basic [REDACTED]\"})"},
        RedactionCase{"BasicWithoutHeaderStays", "Basic settings loaded", "Basic settings loaded"},
        // A URL's user information.
        RedactionCase{"UserInfoInUrl", "GET https://user:hunter2@api.example/v1", "GET https://[REDACTED]@api.example/v1"},
        RedactionCase{"UserInfoInJsonUrl", R"({"u":"https:\/\/user:hunter2@host"})", R"({"u":"https:\/\/[REDACTED]@host"})"},
        RedactionCase{"UserWithoutPasswordInUrl", "git clone https://ghp_abc@host/x", "git clone https://[REDACTED]@host/x"},
        RedactionCase{"AtSignAfterTheHostStays", "https://host/users/@me?x=a@b", "https://host/users/@me?x=a@b"},
        // Percent-encoded inside another value, up to the encoded "&".
        RedactionCase{"PercentEncodedPassword", "next=%2Flogin%3Fpassword%3Dhunter2%26x%3D1",
                      "next=%2Flogin%3Fpassword%3D[REDACTED]%26x%3D1"},
        RedactionCase{"PercentEncodedTwice", "r=a%253Ftoken%253Dabc%2526y", "r=a%253Ftoken%3D[REDACTED]%2526y"},
        RedactionCase{"PercentEncodedLowerCase", "q=password%3dhunter2 next", "q=password%3D[REDACTED] next"},
        // Keys of keys and pass phrases, in every form.
        RedactionCase{"ApiKeyJson", R"({"apiKey":"k-123","n":1})", R"({"apiKey":"[REDACTED]","n":1})"},
        RedactionCase{"ApiKeySnakeQuery", "GET /v?api_key=k-123&x=1", "GET /v?api_key=[REDACTED]"},
        RedactionCase{"ApiKeyHeader", "X-Api-Key: k-123", "X-Api-Key: [REDACTED]"},
        RedactionCase{"ApiKeyHeaderArgument", R"(curl -H "x-api-key: k-123" host)", R"(curl -H "x-api-key: [REDACTED]" host)"},
        RedactionCase{"PrivateKeyEscaped", R"({\"privateKey\":\"-----BEGIN\"})", R"({\"privateKey\":\"[REDACTED]\"})"},
        RedactionCase{"PrivateKeySnakeDescribed", R"(private_key: "abc")", R"(private_key: "[REDACTED]")"},
        RedactionCase{"Passphrase", R"({"passphrase" : "open sesame"})", R"({"passphrase":"[REDACTED]"})"},
        RedactionCase{"PassphraseQuery", "passphrase=open sesame", "passphrase=[REDACTED]"},
        RedactionCase{"KeysThatOnlyEndLikeAKeyStay", R"({"keyCount":2,"monkey":"x","publicKey":"pk"})",
                      R"({"keyCount":2,"monkey":"x","publicKey":"pk"})"},
        RedactionCase{"NothingSensitive", "connected to 10.0.0.1 in 20 ms", "connected to 10.0.0.1 in 20 ms"},
        RedactionCase{"KeyWithoutValueStays", "emails sent: 3", "emails sent: 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Forms written by hand, by HTTP stacks and by signed addresses, each in plain text and in JSON
// (plain and escaped) where it occurs there.
INSTANTIATE_TEST_SUITE_P(
    CommonForms, Redaction,
    ::testing::Values(
        RedactionCase{"UnquotedPassword", "login password: hunter2", "login password: [REDACTED]"},
        RedactionCase{"UnquotedTokenEndsWithTheValue", "token: a.b.c sent", "token: [REDACTED] sent"},
        RedactionCase{"UnquotedRenewToken", "renewToken: r1.r2, next", "renewToken: [REDACTED], next"},
        RedactionCase{"UnquotedEmail", "email: me@x.org", "email: [REDACTED]"},
        RedactionCase{"UnquotedUsernameWithoutBlank", "username:bob", "username: [REDACTED]"},
        RedactionCase{"CookieHeader", "Cookie: sid=abc; theme=dark", "Cookie: [REDACTED]"},
        RedactionCase{"SetCookieHeader", "set-cookie: sid=abc; Path=/; HttpOnly", "set-cookie: [REDACTED]"},
        RedactionCase{"CookieHeaderArgument", R"(curl -H "Cookie: sid=abc" host)", R"(curl -H "Cookie: [REDACTED]" host)"},
        RedactionCase{"CookieJson", R"({"Cookie":"sid=abc","n":1})", R"({"Cookie":"[REDACTED]","n":1})"},
        RedactionCase{"SetCookieEscapedJson", R"({\"Set-Cookie\":\"sid=abc\",\"n\":1})",
                      R"({\"Set-Cookie\":\"[REDACTED]\",\"n\":1})"},
        RedactionCase{"AuthorizationTokenScheme", "Authorization: Token abc123", "Authorization: Token [REDACTED]"},
        RedactionCase{"BareAuthorization", "Authorization: k-123abc", "Authorization: [REDACTED]"},
        RedactionCase{"BareAuthorizationOfLetters", "authorization:abcdef", "authorization:[REDACTED]"},
        RedactionCase{"ProxyNegotiate", "Proxy-Authorization: Negotiate YIIabc==", "Proxy-Authorization: Negotiate [REDACTED]"},
        RedactionCase{"AuthorizationSchemeInJson", R"({"Authorization":"Token abc","n":1})",
                      R"({"Authorization":"Token [REDACTED]","n":1})"},
        RedactionCase{"BareAuthorizationEscapedJson", R"({\"authorization\":\"k-123\"})", R"({\"authorization\":\"[REDACTED]\"})"},
        RedactionCase{"PasswdQuery", "passwd=hunter2", "passwd=[REDACTED]"},
        RedactionCase{"PwdJson", R"({"pwd":"hunter2","n":1})", R"({"pwd":"[REDACTED]","n":1})"},
        RedactionCase{"PassEscapedJson", R"({\"pass\":\"hunter2\",\"n\":1})", R"({\"pass\":\"[REDACTED]\",\"n\":1})"},
        RedactionCase{"PassUnquoted", "pass: hunter2", "pass: [REDACTED]"},
        RedactionCase{"SigParameter", "GET /f?sig=abc123&x=1", "GET /f?sig=[REDACTED]&x=1"},
        RedactionCase{"AmzParameters", "GET /b?X-Amz-Credential=AKIA%2F2026&X-Amz-Signature=f00d&X-Amz-Expires=60",
                      "GET /b?X-Amz-Credential=[REDACTED]&X-Amz-Signature=[REDACTED]&X-Amz-Expires=60"},
        RedactionCase{"SignatureInJsonAddress", R"({"url":"https:\/\/h\/o?Signature=abc&Expires=1"})",
                      R"({"url":"https:\/\/h\/o?Signature=[REDACTED]&Expires=1"})"},
        RedactionCase{"SignatureJson", R"({"signature":"abc","n":1})", R"({"signature":"[REDACTED]","n":1})"},
        RedactionCase{"AtSignInTheUrlPassword", "GET https://user:p@ss@host/v1", "GET https://[REDACTED]@host/v1"},
        RedactionCase{"AtSignInTheEscapedUrlPassword", R"({"u":"https:\/\/user:p@ss@host"})", R"({"u":"https:\/\/[REDACTED]@host"})"},
        RedactionCase{"OrdinaryWordsStay",
                      "passage of tokenizer output, sigma=0.5, compass=north, bypass: on, passenger=2, signal: 9, "
                      "cookies: 3, pwdx=1, Authorization failed, mail to a@b.c",
                      "passage of tokenizer output, sigma=0.5, compass=north, bypass: on, passenger=2, signal: 9, "
                      "cookies: 3, pwdx=1, Authorization failed, mail to a@b.c"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Described {
    std::string description() const { return R"(token: "aa.bb.cc")"; }
};
struct DebugDescribed {
    std::string debugDescription() const { return "password=x"; }
};
struct Streamed {
    friend std::ostream& operator<<(std::ostream& out, const Streamed&) { return out << "Bearer abc"; }
};
struct Opaque {};

TEST(SensitiveDescription, UsesTheValuesOwnTextThenRedacts)
{
    EXPECT_EQ(sensitivelyDescribing(Described{}), R"(token: "[REDACTED]")");
    EXPECT_EQ(sensitivelyDescribing(DebugDescribed{}), "password=[REDACTED]");
    EXPECT_EQ(sensitivelyDescribing(Streamed{}), "Bearer [REDACTED]");
    EXPECT_EQ(sensitivelyDescribing(42), "42");
    EXPECT_EQ(sensitivelyDescribing(true), "true");
    EXPECT_EQ(sensitivelyDescribing(std::runtime_error("password=x")), "password=[REDACTED]");
    EXPECT_EQ(sensitivelyDescribing(Opaque{}), "<(anonymous namespace)::Opaque>");
}

TEST(JsonText, DataIsReformattedWithSortedKeysOrNothing)
{
    EXPECT_EQ(jsonString(std::string_view(R"({"b":1,"a":[true,null]})")), "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}");
    EXPECT_EQ(jsonString(std::vector<std::uint8_t>{'[', '1', ']'}), "[\n  1\n]");
    EXPECT_EQ(jsonString(std::string_view("not json")), std::nullopt);
    EXPECT_EQ(jsonString(std::string_view("3")), std::nullopt);
    EXPECT_EQ(jsonString(std::string_view("")), std::nullopt);
}

TEST(JsonText, DictionaryIsWrittenOrNothing)
{
    EXPECT_EQ(jsonString(nlohmann::json{{"z", "1"}, {"a", 2}}), "{\n  \"a\": 2,\n  \"z\": \"1\"\n}");
    EXPECT_EQ(jsonString(nlohmann::json{{"bad", std::string("\xff")}}), std::nullopt);
}

TEST(BundleDisplayName, NameThenLastIdentifierPartThenUnknown)
{
    const struct {
        nlohmann::json info;
        std::string expected;
    } cases[] = {
        {{{"CFBundleName", "Models"}, {"CFBundleIdentifier", "x.y.z"}}, "Models"},
        {{{"CFBundleIdentifier", "x.y.tool"}}, "tool"},
        {{{"CFBundleIdentifier", "x.y..."}}, "y"},
        {{{"CFBundleIdentifier", "tool"}}, "tool"},
        {{{"CFBundleName", 3}, {"CFBundleIdentifier", "a.b"}}, "b"},
        {nlohmann::json::object(), "Unknown"},
        {nullptr, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundleDisplayName(Platform::Bundle("/b", c.info)), c.expected) << c.info.dump();
    }
}

std::string localOffset(std::chrono::system_clock::time_point time, bool colon)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    const long magnitude = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
    return fmt::format("{}{:02}{}{:02}", tm.tm_gmtoff < 0 ? '-' : '+', magnitude / 3600, colon ? ":" : "", (magnitude % 3600) / 60);
}

TEST(DateFormatter, FormatsThePatternsTheLogsUse)
{
    const auto time = localTime(2026, 12, 5, 8, 3, 1, 7);
    const struct {
        std::string pattern;
        std::string expected;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS Z", "2026-12-05 08:03:01.007 " + localOffset(time, false)},
        {"yyyy-MM-dd HH:mm:ss.SSS", "2026-12-05 08:03:01.007"},
        {"yyyy-MM-dd", "2026-12-05"},
        {"yyyy-MM-dd-HHmmss", "2026-12-05-080301"},
        {"yyyy-MM-dd--HH-mm-ss-SSS", "2026-12-05--08-03-01-007"},
        {"yy/M/d h:mm a", "26/12/5 8:03 AM"},
        {"EEE, d MMM yyyy", "Sat, 5 Dec 2026"},
        {"yyyy'T'HH 'o''clock'", "2026T08 o'clock"},
        {"ZZZZZ", localOffset(time, true) == "+00:00" ? "Z" : localOffset(time, true)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateFormatter(c.pattern).string(time), c.expected) << c.pattern;
    }
    EXPECT_EQ(DateFormatter("HH:mm").string(localTime(2026, 1, 1, 23, 59, 0, 0)), "23:59");
}

TEST(DateFormatter, RejectsUnsupportedPatterns)
{
    EXPECT_THROW(DateFormatter("yyyy-QQ"), std::invalid_argument);
    EXPECT_THROW(DateFormatter("'open"), std::invalid_argument);
}

TEST(DateFormatter, OneCachedFormatterPerThreadAndPattern)
{
    DateFormatter* first = &cachedDateFormatter("yyyy-MM-dd");
    EXPECT_EQ(first, &cachedDateFormatter("yyyy-MM-dd"));
    EXPECT_NE(first, &cachedDateFormatter("yyyy-MM-dd-HHmmss"));
    DateFormatter* other = nullptr;
    std::thread([&] { other = &cachedDateFormatter("yyyy-MM-dd"); }).join();
    EXPECT_NE(first, other);
    EXPECT_EQ(first->dateFormat(), "yyyy-MM-dd");
}

TEST(DateFormatter, DigitPatternOfADateFormat)
{
    EXPECT_EQ(digitPatternForDateFormat("yyyy-MM-dd"), R"(\d\d\d\d-\d\d-\d\d)");
    EXPECT_EQ(digitPatternForDateFormat("yyyy-MM-dd-HHmmss"), R"(\d\d\d\d-\d\d-\d\d-\d\d\d\d\d\d)");
    EXPECT_EQ(digitPatternForDateFormat("HH.mm"), R"(\d\d\.\d\d)");
}

TEST(WallClock, MovesWithAnInjectedClock)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    const auto before = wallClockNow(*clock);
    clock->advance(std::chrono::hours(25));
    EXPECT_EQ(wallClockNow(*clock) - before, std::chrono::hours(25));
    const auto system = wallClockNow(*Platform::Clock::system());
    EXPECT_LT(std::chrono::abs(system - std::chrono::system_clock::now()), std::chrono::seconds(5));
}

class LogFolders : public ::testing::Test {
protected:
    TempFolder root;
    ScopedEnvironment relocated{"OV_ROOT", root.path().string()};
    ScopedMainBundle main{makeBundle(root.path() / "app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"},
                                                           {"CFBundleName", "Orvanta"}})};
};

TEST_F(LogFolders, LogsDirectoryIsInTheGroupContainer)
{
    const std::string group = "Q4XW8ZT2RB.com.orvanta.vpn.direct";
    const auto container = Platform::FileSystemLayout::groupContainer(group);
    EXPECT_EQ(logsDirectory(group, *main.bundle()), container / "Library" / "Caches" / "Diagnostics");
    const auto models = makeBundle(root.path() / "app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.OVModels"},
                                                         {"CFBundleName", "Models"}});
    EXPECT_EQ(logsDirectory(group, *models), container / "Library" / "Caches" / "Diagnostics" / "Models");
    EXPECT_FALSE(std::filesystem::exists(container)) << "nothing is created";
}

TEST_F(LogFolders, WithoutAContainerTheApplicationCachesAreUsed)
{
    EXPECT_EQ(logsDirectory("not-a-group", *main.bundle()),
              Platform::FileSystemLayout::userCaches() / "com.orvanta.vuraviziz.macos.direct" / "Diagnostics");
}

TEST_F(LogFolders, AppDirectoryAppendsTheIdentifierOnce)
{
    const auto caches = Platform::FileSystemLayout::userCaches();
    EXPECT_EQ(appDirectory(SearchPathDirectory::caches), caches / "com.orvanta.vuraviziz.macos.direct");
    EXPECT_EQ(appDirectory(SearchPathDirectory::applicationSupport),
              Platform::FileSystemLayout::userData() / "com.orvanta.vuraviziz.macos.direct");
    {
        // A root whose path already names the identifier.
        TempFolder other;
        const auto named = other.path() / "com.orvanta.vuraviziz.macos.direct";
        std::filesystem::create_directories(named);
        ScopedEnvironment inside{"OV_ROOT", named.string()};
        EXPECT_EQ(appDirectory(SearchPathDirectory::caches), Platform::FileSystemLayout::userCaches());
    }
}

TEST_F(LogFolders, AppDirectoryNeedsAMainBundleIdentifier)
{
    ScopedMainBundle anonymous{makeBundle(root.path(), nlohmann::json::object())};
    EXPECT_THROW(appDirectory(SearchPathDirectory::caches), std::logic_error);
}

TEST(DirectBuildFlag, StartsTrue)
{
    EXPECT_TRUE(kDIRECT.load());
}

} // namespace
