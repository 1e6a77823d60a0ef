// The application's links: every case builds a link that its parser reads back to the same
// value, the parsers' acceptance rules, the switch for automation links, refusals with a reason,
// and credentials kept out of every printable form.

#include "OVModels/DeepLinks/DeclaredDeepLinkKeys.hpp"
#include "OVModels/DeepLinks/IncomingURL.hpp"
#include "OVModels/DirectBuild.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace OVModels;

namespace DeepLinkTestSupport {

// Tests the link types through one common shape: parsers are wrapped as functions from URL to an
// optional IncomingURL, so a table row can pair a text with the parser for its kind. One table
// builds links and reads them back, another lists texts with the link or refusal expected. The
// wrapping drops the error, so later tests call the parsers directly to check codes and messages.
// The wrapped automation parsers share one accepting policy, while the settings test passes
// policies read from a settings suite.
const Support::UUID clusterA = *Support::UUID::fromString("6f9619ff-8b86-d011-b42d-00c04fc964ff");

// Throws on text that is no URL instead of returning an empty optional. In the tables an empty
// optional means that a parser refused the link, so a mistyped test link could otherwise pass for
// an expected refusal.
URL url(const std::string& text)
{
    auto parsed = URL::fromString(text);
    if (!parsed) {
        throw std::invalid_argument("test link does not parse: " + text);
    }
    return *parsed;
}

// Turns a parser's typed result into the common type. make is called only when there is a value; a
// refusal gives nullopt and loses its error.
template <typename T, typename Make>
std::optional<IncomingURL> lift(const DeepLinkResult<T>& result, Make make)
{
    return result ? std::optional<IncomingURL>(make(result.value())) : std::nullopt;
}

using Parser = std::function<std::optional<IncomingURL>(const URL&)>;

const AutomationLinkPolicy on = AutomationLinkPolicy::accepting();

// The parser of each kind of link, lifted to IncomingURL.
const Parser widget = [](const URL& u) { return lift(WidgetParameters::parse(u), IncomingURL::widget); };
const Parser homeWidget = [](const URL& u) { return lift(HomeWidgetParameters::parse(u), IncomingURL::homeWidget); };
const Parser share = [](const URL& u) { return lift(ShareExtensionParameters::parse(u), IncomingURL::shareExtension); };
const Parser app = [](const URL& u) { return lift(AppLink::parse(u), IncomingURL::app); };
const Parser web = [](const URL& u) { return lift(WebLink::parse(u), IncomingURL::web); };
const Parser loginLink = [](const URL& u) {
    return lift(AutomationTestLoginCredentials::parse(u, on), IncomingURL::automationTestLogin);
};
// The factory takes the bare duration, not the parsed credentials, so it cannot be passed to lift
// directly.
const Parser pauseLink = [](const URL& u) {
    return lift(AutomationPauseCredentials::parse(u, on),
                [](const AutomationPauseCredentials& p) { return IncomingURL::automationPause(p.pauseDuration); });
};
const Parser diagnostics = [](const URL& u) {
    return lift(AutomationSendDiagnosticsParameters::parse(u, on), IncomingURL::automationSendDiagnostics);
};
const Parser finderSync = [](const URL& u) { return lift(FinderSyncParameters::parse(u), IncomingURL::finderSync); };
// The factory takes no argument, so the parsed value is ignored and only its presence counts. The
// next two parsers work the same way.
const Parser clearLogout = [](const URL& u) {
    return lift(AutomationClearLogoutLink::parse(u, on), [](auto) { return IncomingURL::automationClearLogout(); });
};
const Parser ikev2 = [](const URL& u) {
    return lift(AutomationDefaultToIkeV2::parse(u, on), [](auto) { return IncomingURL::automationDefaultToIkeV2(); });
};
const Parser resetProfiles = [](const URL& u) {
    return lift(AutomationResetVPNProfiles::parse(u, on), [](auto) { return IncomingURL::automationResetVPNProfiles(); });
};
const Parser purchase = [](const URL& u) { return lift(ExternalPurchaseLink::parse(u), IncomingURL::externalPurchase); };

// Keeps the direct-build flag as the test found it.
class DirectBuildFlag {
public:
    // The initializer reads the old value before the body overwrites it. The destructor writes it
    // back at the end of the scope, also when an ASSERT leaves the test early.
    explicit DirectBuildFlag(bool value) : saved_(kDIRECT.load()) { kDIRECT = value; }
    ~DirectBuildFlag() { kDIRECT = saved_; }

private:
    bool saved_;
};

} // namespace DeepLinkTestSupport

using namespace DeepLinkTestSupport;

// Each row is checked against a literal text as well as by reading it back, because a builder and
// a parser that shared a mistake would still agree with each other.
TEST(DeepLinkRoundTrip, EveryFormBuildsItsLinkAndParsesBackToItself)
{
    // Comes before the table, which builds its links while it is initialized, and stays in force
    // until the last row has been parsed.
    DirectBuildFlag direct(true);
    using W = WidgetParameters;
    using H = HomeWidgetParameters;
    struct Case {
        IncomingURL link;
        std::string text;
        Parser parse;
    };
    // The rows also fix the escaping. In the shared address, & becomes %26 and # becomes %23, so
    // neither ends the item. In the login path the slash of p/ss w%rd becomes %2F, which keeps the
    // password one segment, while the @ of the user name stays. clusterA is given in lower case
    // and written in upper case. An empty description writes "description=" and an absent one
    // writes no query, so the two stay apart when read back.
    const std::vector<Case> cases{
        {IncomingURL::widget(W::error(W::Error::noActiveSubscription)), "orvanta://widget?error=noActiveSubscription", widget},
        {IncomingURL::widget(W::action(W::Action::connect())), "orvanta://widget?action&connect", widget},
        {IncomingURL::widget(W::action(W::Action::connectAndMoveToBackground())),
         "orvanta://widget?action&connectAndMoveToBackground", widget},
        {IncomingURL::widget(W::action(W::Action::connectAndMoveToBackground(clusterA))),
         "orvanta://widget?action&connectAndMoveToBackground=6F9619FF-8B86-D011-B42D-00C04FC964FF", widget},
        {IncomingURL::homeWidget(H::error(H::Error::unauthorized)), "orvanta://homewidget?error=unauthorized", homeWidget},
        {IncomingURL::homeWidget(H::action(H::Action::reconnectAndMoveToBackground())),
         "orvanta://homewidget?action&reconnect", homeWidget},
        {IncomingURL::homeWidget(H::action(H::Action::pause())), "orvanta://homewidget?action&pause", homeWidget},
        {IncomingURL::homeWidget(H::action(H::Action::disconnect())), "orvanta://homewidget?action&disconnect", homeWidget},
        {IncomingURL::homeWidget(H::action(H::Action::connect())), "orvanta://homewidget?action&connect", homeWidget},
        {IncomingURL::homeWidget(H::action(H::Action::connectAndMoveToBackground(clusterA))),
         "orvanta://homewidget?action&connectAndMoveToBackground=6F9619FF-8B86-D011-B42D-00C04FC964FF", homeWidget},
        {IncomingURL::homeWidget(H::presentSearch()), "orvanta://homewidget?presentSearch", homeWidget},
        {IncomingURL::shareExtension({"https://example.com/a b?c=d&e#f"}),
         "orvanta://shareextension?url=https%3A%2F%2Fexample.com%2Fa%20b%3Fc%3Dd%26e%23f", share},
        {IncomingURL::shareExtension({""}), "orvanta://shareextension?url=", share},
        {IncomingURL::app(AppLink(AppLink::Case::killSwitch)), "orvanta://app/features/kill-switch-ul", app},
        {IncomingURL::app(AppLink(AppLink::Case::AVQuarantine)), "orvanta://app/antivirus/quarantine-ul", app},
        {IncomingURL::app(AppLink::loginCode("a b&c=d")), "orvanta://app/login-code?login-code=a%20b%26c%3Dd", app},
        {IncomingURL::app(AppLink::loginCode("")), "orvanta://app/login-code?login-code=", app},
        {IncomingURL::web(WebLink(WebLink::Case::webAlert)), "orvanta://app/lt/alert", web},
        {IncomingURL::automationTestLogin({"user@example.com", "p/ss w%rd"}),
         "orvanta://login/user@example.com/p%2Fss%20w%25rd", loginLink},
        {IncomingURL::automationPause(30), "orvanta://pause/30", pauseLink},
        {IncomingURL::automationPause(-5), "orvanta://pause/-5", pauseLink},
        {IncomingURL::automationPause(std::numeric_limits<std::int64_t>::min()), "orvanta://pause/-9223372036854775808", pauseLink},
        {IncomingURL::automationSendDiagnostics({"slow & stuck"}), "orvanta://senddiagnostics?description=slow%20%26%20stuck",
         diagnostics},
        {IncomingURL::automationSendDiagnostics({""}), "orvanta://senddiagnostics?description=", diagnostics},
        {IncomingURL::automationSendDiagnostics({std::nullopt}), "orvanta://senddiagnostics", diagnostics},
        {IncomingURL::finderSync(FinderSyncParameters::scan()), "orvanta://findersync?scan", finderSync},
        {IncomingURL::automationClearLogout(), "orvanta://clearlogout", clearLogout},
        {IncomingURL::automationDefaultToIkeV2(), "orvanta://enableikev2", ikev2},
        {IncomingURL::automationResetVPNProfiles(), "orvanta://resetvpnprofiles", resetProfiles},
        {IncomingURL::externalPurchase(ExternalPurchaseLink::success()), "orvanta://purchase/success", purchase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const URL built = c.link.url();
        EXPECT_EQ(built.absoluteString(), c.text);
        // The text read back from outside gives the same link.
        const auto parsed = c.parse(url(c.text));
        // The next line dereferences the optional, so a refusal has to end the test here; the
        // remaining rows then do not run.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.link);
    }
}

// Among the path rules, a pause reads +30 as 30 and takes -5 from the last segment of x/-5, but
// refuses 30s, a lone + and +-5. 9223372036854775807 is accepted, and one more is refused because
// it does not fit a signed 64-bit integer. A login refuses both one segment and three, while
// clearlogout ignores the path and query that follow it.
TEST(DeepLinkParsers, AcceptOnlyTheirOwnFormsAndReadThemAsTheRulesSay)
{
    using W = WidgetParameters;
    using H = HomeWidgetParameters;
    struct Case {
        std::string text;
        Parser parse;
        std::optional<IncomingURL> expected;  // none: refused
    };
    const auto scan = IncomingURL::finderSync(FinderSyncParameters::scan());
    // An item without a value differs from one with an empty value: scan is accepted, scan= is
    // not. Scheme and host are compared with their case. An unknown widget error does not stop the
    // search for an action, so error=other&action&connect still connects. A bare action, or an
    // identifier that is no UUID, falls back to connectAndMoveToBackground without an identifier.
    // In the home widget rows reconnect wins over pause, pause over connect, and an action or a
    // known error over presentSearch.
    const std::vector<Case> cases{
        {"orvanta://findersync?x=1&scan", finderSync, scan},
        {"orvanta://findersync?scan=1", finderSync, std::nullopt},
        {"orvanta://findersync?scan=", finderSync, std::nullopt},
        {"orvanta://findersync", finderSync, std::nullopt},
        {"https://findersync?scan", finderSync, std::nullopt},
        {"Orvanta://findersync?scan", finderSync, std::nullopt},
        {"orvanta://FinderSync?scan", finderSync, std::nullopt},
        {"orvanta:findersync?scan", finderSync, std::nullopt},
        {"orvanta://widget?error=other&action&connect", widget, IncomingURL::widget(W::action(W::Action::connect()))},
        // Only the first "error" item is looked at.
        {"orvanta://widget?error=other&error=unauthorized", widget, std::nullopt},
        {"orvanta://widget?error=other", widget, std::nullopt},
        {"orvanta://widget?error", widget, std::nullopt},
        {"orvanta://widget?connect", widget, std::nullopt},
        {"orvanta://widget", widget, std::nullopt},
        {"orvanta://widget?action", widget, IncomingURL::widget(W::action(W::Action::connectAndMoveToBackground()))},
        {"orvanta://widget?action&connectAndMoveToBackground=nonsense", widget,
         IncomingURL::widget(W::action(W::Action::connectAndMoveToBackground()))},
        {"orvanta://widget?action&connectAndMoveToBackground=nonsense&connect", widget,
         IncomingURL::widget(W::action(W::Action::connect()))},
        {"orvanta://homewidget?action&connect&pause", homeWidget, IncomingURL::homeWidget(H::action(H::Action::pause()))},
        {"orvanta://homewidget?action&pause&reconnect", homeWidget,
         IncomingURL::homeWidget(H::action(H::Action::reconnectAndMoveToBackground()))},
        {"orvanta://homewidget?presentSearch&action&disconnect", homeWidget,
         IncomingURL::homeWidget(H::action(H::Action::disconnect()))},
        {"orvanta://homewidget?presentSearch", homeWidget, IncomingURL::homeWidget(H::presentSearch())},
        {"orvanta://homewidget?error=noSubscription&presentSearch", homeWidget,
         IncomingURL::homeWidget(H::error(H::Error::noSubscription))},
        {"orvanta://homewidget", homeWidget, std::nullopt},
        {"orvanta://shareextension?url=", share, IncomingURL::shareExtension({""})},
        {"orvanta://shareextension?url=not%20a%20url&url=second", share, IncomingURL::shareExtension({"not a url"})},
        {"orvanta://shareextension?url", share, std::nullopt},
        {"orvanta://shareextension", share, std::nullopt},
        {"orvanta://login/alice/secret", loginLink, IncomingURL::automationTestLogin({"alice", "secret"})},
        {"orvanta://login/alice", loginLink, std::nullopt},
        {"orvanta://login/alice/secret/more", loginLink, std::nullopt},
        {"orvanta://pause/+30", pauseLink, IncomingURL::automationPause(30)},
        {"orvanta://pause/x/-5", pauseLink, IncomingURL::automationPause(-5)},
        {"orvanta://pause/30s", pauseLink, std::nullopt},
        {"orvanta://pause/+", pauseLink, std::nullopt},
        {"orvanta://pause/+-5", pauseLink, std::nullopt},
        {"orvanta://pause", pauseLink, std::nullopt},
        {"orvanta://pause/9223372036854775807", pauseLink, IncomingURL::automationPause(std::numeric_limits<std::int64_t>::max())},
        {"orvanta://pause/9223372036854775808", pauseLink, std::nullopt},
        {"orvanta://senddiagnostics?description", diagnostics, IncomingURL::automationSendDiagnostics({std::nullopt})},
        {"orvanta://senddiagnostics?description=x&description=y", diagnostics, IncomingURL::automationSendDiagnostics({"x"})},
        {"orvanta://purchase/done/success", purchase, IncomingURL::externalPurchase(ExternalPurchaseLink::success())},
        {"orvanta://purchase?success", purchase, std::nullopt},
        {"orvanta://clearlogout/anything?x", clearLogout, IncomingURL::automationClearLogout()},
        {"orvanta://ClearLogout", clearLogout, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing optionals covers both outcomes: an expected nullopt matches only a refusal, an
        // expected link only an equal one.
        EXPECT_EQ(c.parse(url(c.text)), c.expected);
    }
}

// Takes one parser through its kinds of refusal, then a login link with a segment too many. The
// message has to say something, yet must not repeat the marker, whether that stood in the host,
// the query or an item's value.
TEST(DeepLinkParsers, RefuseWithTheReasonAndNeverQuoteTheLink)
{
    struct Case {
        std::string text;
        DeepLinkError::Code code;
    };
    // Each link carries "SECRET" where a careless message would repeat it.
    const std::vector<Case> cases{
        {"https://findersync?SECRET", DeepLinkError::Code::wrongScheme},
        {"orvanta://SECRET?scan", DeepLinkError::Code::wrongHost},
        {"orvanta://findersync", DeepLinkError::Code::missingQuery},
        {"orvanta://findersync?scan=SECRET", DeepLinkError::Code::missingItem},
        {"orvanta://findersync/%FF?scan", DeepLinkError::Code::malformedURL},
        {"orvanta://findersync?scan=%C0%AF", DeepLinkError::Code::malformedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The last two texts get past url(), since %FF and %C0%AF are well-formed escapes. Their
        // bytes are not valid UTF-8, C0 AF being an overlong form of the slash, and the parser
        // answers with malformedURL.
        const auto result = FinderSyncParameters::parse(url(c.text));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_FALSE(result.error().message.empty());
        EXPECT_EQ(result.error().message.find("SECRET"), std::string::npos);
        // Reading the value of a refusal throws, so a caller that forgets to test the result
        // cannot carry on with it.
        EXPECT_THROW(result.value(), DeepLinkRefused);
    }
    // The policy accepts automation links, so this refusal comes from the extra segment and not
    // from the setting.
    const auto refused = AutomationTestLoginCredentials::parse(url("orvanta://login/alice/SECRET/extra"), on);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, DeepLinkError::Code::invalidValue);
    EXPECT_EQ(refused.error().message.find("SECRET"), std::string::npos);
}

// Sends the same links through their parsers with the setting never written, then true, then
// false. The policy is read from the suite again after each write.
TEST(DeepLinkAutomation, EveryAutomationLinkIsRefusedUntilTheSettingIsOn)
{
    TestSupport::TempRoot root;
    const auto suite = Platform::UserDefaults::suite("deep-link-automation");
    // Holds a link for each parser in the switch below. A link added here needs a case there, or
    // it lands in the default branch and fails the test.
    const std::vector<IncomingURL> links{
        IncomingURL::automationTestLogin({"alice", "secret"}), IncomingURL::automationPause(60),
        IncomingURL::automationSendDiagnostics({"x"}),         IncomingURL::automationClearLogout(),
        IncomingURL::automationDefaultToIkeV2(),               IncomingURL::automationResetVPNProfiles(),
    };
    // Whether each of its parsers accepts its own link under `policy`.
    const auto accepted = [&](AutomationLinkPolicy policy) {
        std::vector<bool> results;
        for (const auto& link : links) {
            const auto u = link.url();
            // Generic because the parsers return different result types. It also insists that a
            // refusal is automationDisabled; otherwise a link refused for its form would look like
            // one stopped by the setting.
            const auto note = [&](const auto& result) {
                results.push_back(result.hasValue());
                if (!result) {
                    EXPECT_EQ(result.error().code, DeepLinkError::Code::automationDisabled) << link;
                }
            };
            // The case numbers are positions among the alternatives that the link's value can
            // hold, so they have to follow any change in that order. A shifted number sends a link
            // to the wrong parser or to the default branch.
            switch (link.value().index()) {
            case 5: note(AutomationTestLoginCredentials::parse(u, policy)); break;
            case 6: note(AutomationPauseCredentials::parse(u, policy)); break;
            case 7: note(AutomationSendDiagnosticsParameters::parse(u, policy)); break;
            case 9: note(AutomationClearLogoutLink::parse(u, policy)); break;
            case 10: note(AutomationDefaultToIkeV2::parse(u, policy)); break;
            case 11: note(AutomationResetVPNProfiles::parse(u, policy)); break;
            default: ADD_FAILURE() << "not an automation link: " << link;
            }
        }
        return results;
    };
    // Both expectations take their length from links. A link that ends in the default branch
    // records nothing, so the lengths differ and the comparison fails too.
    const std::vector<bool> none(links.size(), false);
    const std::vector<bool> all(links.size(), true);

    // Off by default: nothing stored.
    EXPECT_FALSE(AutomationLinkPolicy::fromSettings(*suite).enabled);
    EXPECT_EQ(accepted(AutomationLinkPolicy::fromSettings(*suite)), none);

    DeclaredDeepLinkKeys::ui_debug_automationLinksEnabled().write(true, *suite);
    EXPECT_EQ(accepted(AutomationLinkPolicy::fromSettings(*suite)), all);

    // A stored false has to act like the absent value checked first, and links accepted a moment
    // ago are refused again.
    DeclaredDeepLinkKeys::ui_debug_automationLinksEnabled().write(false, *suite);
    EXPECT_EQ(accepted(AutomationLinkPolicy::fromSettings(*suite)), none);
}

// The accepting policy is passed, so the refusal is due to the email item alone. The whole link is
// refused rather than read without that item, even when a description stands beside it or email
// has no value.
TEST(DeepLinkAutomation, DiagnosticsNeverTakeADestinationFromTheLink)
{
    for (const char* text : {"orvanta://senddiagnostics?email=attacker@example.com",
                             "orvanta://senddiagnostics?description=x&email=attacker@example.com",
                             "orvanta://senddiagnostics?email"}) {
        SCOPED_TRACE(text);
        const auto result = AutomationSendDiagnosticsParameters::parse(url(text), on);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, DeepLinkError::Code::destinationNotAllowed);
    }
}

TEST(DeepLinkPrintable, CredentialsAndLoginCodesNeverShow)
{
    const AutomationTestLoginCredentials credentials{"alice@example.com", "hunter2"};
    const std::vector<IncomingURL> links{IncomingURL::automationTestLogin(credentials),
                                         IncomingURL::app(AppLink::loginCode("CODE-4711"))};
    // Gathers six texts: the description of the credentials, one stream holding credentials and a
    // login code, and the streamed and described forms of both links.
    std::vector<std::string> shown{credentials.description()};
    std::ostringstream stream;
    stream << credentials << ' ' << AppLink::loginCode("CODE-4711");
    shown.push_back(stream.str());
    for (const auto& link : links) {
        std::ostringstream out;
        out << link;
        shown.push_back(out.str());
        shown.push_back(link.description());
    }
    for (const auto& text : shown) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find("alice"), std::string::npos);
        EXPECT_EQ(text.find("hunter2"), std::string::npos);
        // Looking for the digits alone also catches a form that hides only the start of CODE-4711.
        EXPECT_EQ(text.find("4711"), std::string::npos);
        // Without this check an empty text would pass the searches above.
        EXPECT_NE(text.find("redacted"), std::string::npos);
    }
}
