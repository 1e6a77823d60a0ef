// App and web links: recognised by path alone under any scheme and host, the antivirus links
// only in the direct build, the login code only from the application's own links.

#include "OVModels/DeepLinks/IncomingURL.hpp"
#include "OVModels/DirectBuild.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace OVModels;

namespace AppLinkTestSupport {

// Throws on a link that does not parse, so a typo in a test's own text fails that test with the
// text in the message instead of dereferencing an empty optional.
URL link(const std::string& text)
{
    auto parsed = URL::fromString(text);
    if (!parsed) {
        throw std::invalid_argument("test link does not parse: " + text);
    }
    return *parsed;
}

// kDIRECT is shared by the whole process. TearDown puts the old value back even after a failed
// assertion, so a test that switches the build leaves the next one unaffected.
class AppLinkTest : public ::testing::Test {
protected:
    void TearDown() override { kDIRECT = saved_; }
    void setDirect(bool value) { kDIRECT = value; }

private:
    // Read while the fixture is constructed, before the test body can call setDirect. GoogleTest
    // builds a new fixture for each test.
    bool saved_ = kDIRECT.load();
};

} // namespace AppLinkTestSupport

using namespace AppLinkTestSupport;

TEST_F(AppLinkTest, EveryCaseIsFoundByItsPathUnderAnySchemeAndHostAndBuildsBack)
{
    // In the store build the antivirus cases would be refused, and the loop below could not find
    // them.
    setDirect(true);
    std::set<std::string> paths;
    for (const auto linkCase : AppLink::allCases()) {
        const std::string path(AppLink::path(linkCase));
        SCOPED_TRACE(path);
        EXPECT_TRUE(paths.insert(path).second) << "two cases share a path";
        // The login code cannot take part in the round trip: it needs a query item and the
        // application's own origin, and AppLink refuses to be built from this bare case. Its path
        // is already in the set by now.
        if (linkCase == AppLink::Case::loginCode) {
            continue;
        }
        const AppLink expected(linkCase);
        // The empty prefix leaves a bare path, a URL with neither scheme nor host.
        for (const auto& prefix : {std::string("https://www.example.com"), std::string("orvanta://app"),
                                   std::string("other://host"), std::string()}) {
            EXPECT_EQ(AppLink::fromURL(link(prefix + path)), expected) << prefix;
        }
        EXPECT_EQ(AppLink::fromURL(IncomingURL::app(expected).url()), expected);
        EXPECT_EQ(expected.url()->absoluteString(), path);
    }
    // Counts the login code too, because its path is inserted before the continue.
    EXPECT_EQ(paths.size(), 38u);
}

TEST_F(AppLinkTest, AntivirusLinksNeedTheDirectBuildExceptTheWebDestination)
{
    struct Case {
        const char* path;
        bool direct;
        std::optional<AppLink> expected;
    };
    // The same antivirus path is found or refused depending on the build, while /lt/antivirus
    // gives webAntivirus in both.
    const std::vector<Case> cases{
        {"/antivirus/rtp-ul", true, AppLink(AppLink::Case::AVRealtimeProtection)},
        {"/antivirus/rtp-ul", false, std::nullopt},
        {"/antivirus-ul", false, std::nullopt},
        {"/lt/antivirus", true, AppLink(AppLink::Case::webAntivirus)},
        {"/lt/antivirus", false, AppLink(AppLink::Case::webAntivirus)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.direct ? " direct" : " store"));
        setDirect(c.direct);
        const auto result = AppLink::parse(link(std::string("orvanta://app") + c.path));
        EXPECT_EQ(result.optional(), c.expected);
        if (!c.expected) {
            EXPECT_EQ(result.error().code, DeepLinkError::Code::directBuildOnly);
        }
    }
}

TEST_F(AppLinkTest, PathsMatchExactly)
{
    // A trailing slash, other letter case, a suffix, a missing path and the bare web prefix are
    // each unknown. Nothing is trimmed or folded before the comparison.
    for (const char* text : {"orvanta://app/vpn-ul/", "orvanta://app/VPN-ul", "orvanta://app/vpn-ul-x", "orvanta://app",
                             "orvanta://app/lt", "/lt/alert/"}) {
        SCOPED_TRACE(text);
        const auto result = AppLink::parse(link(text));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, DeepLinkError::Code::unknownPath);
        EXPECT_FALSE(WebLink::fromURL(link(text)));
    }
    // The path is compared decoded.
    EXPECT_EQ(AppLink::fromURL(link("orvanta://app/vpn%2Dul")), AppLink(AppLink::Case::vpn));
}

TEST_F(AppLinkTest, LoginCodeOnlyFromTheApplicationsOwnLinks)
{
    struct Case {
        const char* text;
        std::optional<std::string> code;  // none: refused with `refusal`
        DeepLinkError::Code refusal;
    };
    const std::vector<Case> cases{
        {"orvanta://app/login-code?login-code=ABC-123", "ABC-123", {}},
        {"orvanta://app/login-code?x=1&login-code=a%20b&login-code=second", "a b", {}},
        {"orvanta://app/login-code?login-code=", "", {}},
        {"orvanta://app/login-code?login-code", std::nullopt, DeepLinkError::Code::missingItem},
        {"orvanta://app/login-code", std::nullopt, DeepLinkError::Code::missingItem},
        {"https://www.example.com/login-code?login-code=ABC-123", std::nullopt, DeepLinkError::Code::untrustedOrigin},
        {"orvanta://evil/login-code?login-code=ABC-123", std::nullopt, DeepLinkError::Code::untrustedOrigin},
        {"Orvanta://app/login-code?login-code=ABC-123", std::nullopt, DeepLinkError::Code::untrustedOrigin},
        {"orvanta://APP/login-code?login-code=ABC-123", std::nullopt, DeepLinkError::Code::untrustedOrigin},
        {"/login-code?login-code=ABC-123", std::nullopt, DeepLinkError::Code::untrustedOrigin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = AppLink::parse(link(c.text));
        // Tests whether a code is expected, not whether it has text: the row with the empty code
        // takes this branch too.
        if (c.code) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result.value(), AppLink::loginCode(*c.code));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, c.refusal);
        }
    }
    // The path URL leaves the code out; the application's link carries it.
    EXPECT_EQ(AppLink::loginCode("ABC").url()->absoluteString(), "/login-code");
}

TEST_F(AppLinkTest, WebLinksAreTheWebDestinationsOnly)
{
    for (const auto linkCase : WebLink::allCases()) {
        const WebLink web(linkCase);
        SCOPED_TRACE(std::string(web.path()));
        EXPECT_TRUE(web.path().starts_with(std::string("/") + std::string(WebLink::webPathComponent) + "/"));
        EXPECT_EQ(WebLink::fromURL(link("https://www.example.com" + std::string(web.path()))), web);
        EXPECT_EQ(WebLink::fromURL(IncomingURL::web(web).url()), web);
        EXPECT_EQ(AppLink::fromURL(IncomingURL::web(web).url()), web.appLink());
    }
    EXPECT_EQ(WebLink::allCases().size(), 6u);
    // The alert path is an application link outside the web prefix, so AppLink finds it and
    // WebLink does not.
    EXPECT_EQ(AppLink::fromURL(link("orvanta://app/alert/email-ul")), AppLink(AppLink::Case::alert));
    EXPECT_FALSE(WebLink::fromURL(link("orvanta://app/alert/email-ul")));
    // A bare case has no place for the code, so a login link has to come from AppLink::loginCode.
    EXPECT_THROW(AppLink(AppLink::Case::loginCode), std::invalid_argument);
}
