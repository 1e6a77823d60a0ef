/*
 * Follows a proxy configuration from a set call or an encoded message through normalising and
 * storing to what a later reader or matcher sees. The fixture's managers share one preferences
 * object over one defaults suite, so a second manager starts from what the first one stored, and a
 * test can make writes fail at a chosen moment. The list tests hold the plain matcher and the
 * hashed index to the same expectations. The manager tests add DNS answers to the collector and
 * look for their addresses in the configuration and the snapshot. The message tests check the
 * reply together with the state left behind.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/MessageHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"

#include "TransparentProxyShared/ProxyError.hpp"
#include "TransparentProxyShared/ProxyMessage.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace {

using TransparentProxy::DNSResolutionCollector;
using TransparentProxy::MessageHandler;
using TransparentProxy::ProxyConfigurationError;
using TransparentProxy::ProxyPreferences;
using TransparentProxy::TransparentProxyManager;
using TransparentProxyShared::ProxyConfig;

// Puts the entries in exactly as given, so capitals, trailing dots and empty entries reach the
// code under test. The VPN flag is set to true so that a test can see it survive the round trip.
ProxyConfig makeConfig(std::vector<std::string> hostnames, std::vector<std::string> apps, std::string bindInterface = "en0")
{
    ProxyConfig config;
    config.bypassHostnames = std::move(hostnames);
    config.bypassApps = std::move(apps);
    config.bindInterface = std::move(bindInterface);
    config.isVpnConnected = true;
    return config;
}

// Copies by length, not up to a terminator, so a NUL inside the text would be carried along.
MessageHandler::Data bytesOf(const std::string& text)
{
    return MessageHandler::Data(text.begin(), text.end());
}

// A store that refuses writes, as a full disk or a read-only folder would.
class FailingPreferences : public ProxyPreferences {
public:
    using ProxyPreferences::ProxyPreferences;
    // Starts false so that a test can store a good configuration first and then switch the failure
    // on.
    bool failing = false;
    void store(const std::optional<std::vector<std::uint8_t>>& value, const std::string& key) override
    {
        // Throws before the base class is called, so the value stored earlier stays in place and
        // can still be read back through the same object.
        if (failing) {
            throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
        }
        ProxyPreferences::store(value, key);
    }
};

// Gives each test a defaults suite, a store that can be told to fail, and a way to make managers
// over them.
class ProxyConfigurationTest : public ::testing::Test {
protected:
    // Each call returns a new manager with a collector of its own but the same preferences. A
    // second call therefore stands for a restarted process: what that manager knows has to come
    // from the store.
    std::shared_ptr<TransparentProxyManager> makeManager()
    {
        return std::make_shared<TransparentProxyManager>(preferences, std::make_shared<DNSResolutionCollector>());
    }

    TestSupport::TempRoot root;
    std::shared_ptr<Platform::UserDefaults> suite = Platform::UserDefaults::suite("proxy-configuration-test");
    // Built from suite, which must stay declared above it because members are initialised in
    // declaration order.
    std::shared_ptr<FailingPreferences> preferences = std::make_shared<FailingPreferences>(suite);
};

TEST(BypassListTest, NormalisesEntriesAndRefusesEmptyOnes)
{
    // Host names lose their trailing dot and their capitals, and the É shows that lower-casing
    // must reach beyond ASCII. Application entries are lower-cased too, paths included:
    // "/Opt/Tool" becomes "/opt/tool".
    const ProxyConfig normalised =
        TransparentProxy::normalisedProxyConfig(makeConfig({"News.EXAMPLE.", "ÉCOLE.example"}, {"Com.Vendor.App", "/Opt/Tool"}));
    EXPECT_EQ(normalised.bypassHostnames, (std::vector<std::string>{"news.example", "école.example"}));
    EXPECT_EQ(normalised.bypassApps, (std::vector<std::string>{"com.vendor.app", "/opt/tool"}));

    // One bad entry refuses the whole configuration, even beside a valid one. The host entry "."
    // counts as empty because nothing is left of it once the trailing dot is dropped.
    for (const auto& config : {makeConfig({"a.example"}, {"com.vendor.app", ""}), makeConfig({"a.example", "."}, {})}) {
        EXPECT_THROW(TransparentProxy::normalisedProxyConfig(config), ProxyConfigurationError);
    }
}

TEST(BypassListTest, EmptyEntriesNeverMatch)
{
    using TransparentProxy::BypassRuleKind;
    // An entry of no characters is a prefix of every identifier, so a bare prefix comparison would
    // bypass every application. The matcher has to reject it itself, since these lists did not
    // pass through normalisedProxyConfig.
    const std::vector<std::string> empty{""};
    EXPECT_FALSE(TransparentProxy::matchesBypassList("com.any.app", BypassRuleKind::signingIdentifierPrefix, {}, empty));
    EXPECT_FALSE(TransparentProxy::matchesBypassList("", BypassRuleKind::executablePath, {}, empty));
    EXPECT_FALSE(TransparentProxy::matchesBypassList("host.example", BypassRuleKind::hostname, empty, {}));
}

TEST(BypassListTest, TheHashedListsMatchExactlyWhatTheListsMatch)
{
    using TransparentProxy::BypassRuleKind;
    // The entries are already in lower case, so the capitals in the cases below test the folding
    // of the text being looked up, not of the list.
    const std::vector<std::string> hostnames{"bypass.example", "198.51.100.20", "2001:db8::1", "école.example", ""};
    const std::vector<std::string> apps{"com.vendor", "org.test.python", "/usr/bin/bash", ""};
    const TransparentProxy::BypassIndex index(hostnames, apps);
    const struct {
        const char* text;
        BypassRuleKind kind;
        bool matches;
    } cases[] = {
        {"bypass.example", BypassRuleKind::hostname, true},
        {"WWW.Bypass.Example.", BypassRuleKind::hostname, true},
        {"a.b.bypass.example", BypassRuleKind::hostname, true},
        {"notbypass.example", BypassRuleKind::hostname, false},
        {"bypass.example.org", BypassRuleKind::hostname, false},
        {"example", BypassRuleKind::hostname, false},
        {"198.51.100.20", BypassRuleKind::hostname, true},
        {"98.51.100.20", BypassRuleKind::hostname, false},
        {"2001:DB8::1", BypassRuleKind::hostname, true},
        {"ÉCOLE.example", BypassRuleKind::hostname, true},
        {"", BypassRuleKind::hostname, false},
        {".", BypassRuleKind::hostname, false},
        {"com.vendor", BypassRuleKind::signingIdentifierPrefix, true},
        {"com.vendor.app.helper", BypassRuleKind::signingIdentifierPrefix, true},
        {"com.vendors", BypassRuleKind::signingIdentifierPrefix, false},
        {"com", BypassRuleKind::signingIdentifierPrefix, false},
        {"Org.Test.Python", BypassRuleKind::signingIdentifierPrefix, true},
        {"", BypassRuleKind::signingIdentifierPrefix, false},
        {"/usr/bin/bash", BypassRuleKind::executablePath, true},
        {"/usr/bin/bash2", BypassRuleKind::executablePath, false},
        {"/usr/bin", BypassRuleKind::executablePath, false},
        {"", BypassRuleKind::executablePath, false},
    };
    // Both matchers are held to one expected value, so a rule changed in only one of them fails
    // here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TransparentProxy::matchesBypassList(c.text, c.kind, hostnames, apps), c.matches);
        EXPECT_EQ(index.matches(c.text, c.kind), c.matches);
    }
}

TEST_F(ProxyConfigurationTest, ASetConfigurationCarriesItsNamesAndTheAddressesLearnedForThem)
{
    auto manager = makeManager();
    auto collector = manager->dnsResolutionCollector();
    collector->dnsMap.modify([](DNSResolutionCollector::DnsMap& map) {
        map["news.example"].insert({"news.example", "192.0.2.1", 1e12});
        map["cdn.news.example"].insert({"cdn.news.example", "2001:db8::1", 1e12});
        map["othernews.example"].insert({"othernews.example", "192.0.2.99", 1e12});
    });

    // The capitals matter: the map keys are in lower case, so the search for known answers must
    // not depend on the letter case of the entry.
    manager->setProxyConfig(makeConfig({"News.Example"}, {"com.vendor.app", "/opt/tool"}));

    const auto config = manager->proxyConfig();
    ASSERT_TRUE(config);
    // Stops the test on an empty list, where front() and begin() + 1 below would be undefined.
    ASSERT_GE(config->bypassHostnames.size(), 1u);
    EXPECT_EQ(config->bypassHostnames.front(), "news.example");
    std::vector<std::string> learned(config->bypassHostnames.begin() + 1, config->bypassHostnames.end());
    // Only the configured name has a fixed place, at the front. The learned addresses are sorted
    // because the test does not rely on their order.
    std::sort(learned.begin(), learned.end());
    EXPECT_EQ(learned, (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
    EXPECT_EQ(config->bypassApps, (std::vector<std::string>{"com.vendor.app", "/opt/tool"}));
    EXPECT_EQ(config->bindInterface, "en0");
    EXPECT_TRUE(config->isVpnConnected);
}

TEST_F(ProxyConfigurationTest, TheHashedSnapshotFollowsLearnedAddressesAndNewConfigurations)
{
    using TransparentProxy::BypassRuleKind;
    auto manager = makeManager();
    // Before a configuration is set there is nothing to take a snapshot of, and callers must
    // expect an empty result.
    EXPECT_FALSE(manager->bypassSnapshot());
    manager->setProxyConfig(makeConfig({"news.example"}, {"com.vendor.app"}));
    const auto first = manager->bypassSnapshot();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->index->matches("www.news.example", BypassRuleKind::hostname));
    EXPECT_FALSE(first->index->matches("192.0.2.1", BypassRuleKind::hostname));
    // Nothing changed: the same lists, not hashed again.
    EXPECT_EQ(manager->bypassSnapshot()->index, first->index);

    // An answer for a bypassed name teaches its address to the next flow.
    auto collector = manager->dnsResolutionCollector();
    // The answer is for a name below the bypassed "news.example", so the sub-domain rule must
    // apply to learning as well as to matching.
    DNSResolutionCollector::DnsMap answer;
    answer["www.news.example"].insert({"www.news.example", "192.0.2.1", 1e12});
    collector->dnsMap.modify([&](DNSResolutionCollector::DnsMap& map) { map.insert(answer.begin(), answer.end()); });
    // The collector is told of the answer separately from the map; the manager itself is not
    // called, so the next snapshot has to notice the collector's change.
    collector->updateBypassedIPs(answer, false);
    const auto learned = manager->bypassSnapshot();
    ASSERT_TRUE(learned);
    // Compares pointers: a different index object shows that the lists were hashed again, as
    // equality above showed that they were reused.
    EXPECT_NE(learned->index, first->index);
    EXPECT_TRUE(learned->index->matches("192.0.2.1", BypassRuleKind::hostname));
    EXPECT_EQ(learned->config->bypassHostnames, (std::vector<std::string>{"news.example", "192.0.2.1"}));

    // A new configuration drops what the old one bypassed.
    manager->setProxyConfig(makeConfig({"other.example"}, {}));
    const auto replaced = manager->bypassSnapshot();
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->index->matches("192.0.2.1", BypassRuleKind::hostname));
    EXPECT_FALSE(replaced->index->matches("com.vendor.app", BypassRuleKind::signingIdentifierPrefix));
    EXPECT_TRUE(replaced->index->matches("other.example", BypassRuleKind::hostname));
}

TEST_F(ProxyConfigurationTest, ARestartedProcessUsesTheStoredConfigurationWithItsNames)
{
    // The first manager is a temporary whose handle is dropped at the end of this statement, so
    // the second one gets nothing from it except through the store.
    makeManager()->setProxyConfig(makeConfig({"news.example"}, {"com.vendor.app"}));

    auto restarted = makeManager();
    const auto config = restarted->proxyConfig();

    ASSERT_TRUE(config);
    EXPECT_EQ(config->bypassHostnames, (std::vector<std::string>{"news.example"}));
    EXPECT_EQ(config->bypassApps, (std::vector<std::string>{"com.vendor.app"}));
    // The collector needs the configured names too: without them a restarted process could read
    // its configuration but would not recognise answers for "news.example" as worth learning.
    EXPECT_EQ(restarted->dnsResolutionCollector()->originalBypassedHostnames.value(),
              (std::vector<std::string>{"news.example"}));
}

TEST_F(ProxyConfigurationTest, UnreadableStoredBytesGiveNoConfigurationOnEveryRead)
{
    // The two bytes are no complete JSON object, so decoding fails. The read must then yield an
    // empty result and not throw.
    suite->set(ProxyPreferences::proxyConfigKey, Platform::PropertyListValue(Platform::PropertyListData{'{', 'x'}));
    auto manager = makeManager();
    EXPECT_FALSE(manager->proxyConfig());

    const std::string valid = Support::Coding::encode(makeConfig({"late.example"}, {}));
    // Writes valid bytes straight into the suite, without telling the manager. The next read finds
    // them only if the earlier failure was not remembered as the final answer.
    suite->set(ProxyPreferences::proxyConfigKey, Platform::PropertyListValue(Platform::PropertyListData(valid.begin(), valid.end())));
    ASSERT_TRUE(manager->proxyConfig());
    EXPECT_EQ(manager->proxyConfig()->bypassHostnames, (std::vector<std::string>{"late.example"}));
}

TEST_F(ProxyConfigurationTest, AConfigurationThatIsRefusedOrCannotBeStoredChangesNothing)
{
    auto manager = makeManager();
    manager->setProxyConfig(makeConfig({"old.example"}, {"com.old.app"}));

    // Two different refusals. This one comes from the empty application entry while the store
    // still works; the next configuration is valid and fails only in the write. Both must reach
    // the caller as ProxyConfigurationError, so the store's system_error has to be translated.
    EXPECT_THROW(manager->setProxyConfig(makeConfig({"new.example"}, {""})), ProxyConfigurationError);
    preferences->failing = true;
    EXPECT_THROW(manager->setProxyConfig(makeConfig({"new.example"}, {"com.new.app"})), ProxyConfigurationError);

    // The manager must not take up new values before the write has succeeded, or it would disagree
    // with the store until the next start. The failing flag affects writes only, so reading the
    // store here still works.
    EXPECT_EQ(manager->proxyConfig()->bypassHostnames, (std::vector<std::string>{"old.example"}));
    EXPECT_EQ(manager->proxyConfig()->bypassApps, (std::vector<std::string>{"com.old.app"}));
    EXPECT_EQ(preferences->proxyConfig()->bypassHostnames, (std::vector<std::string>{"old.example"}));
}

TEST_F(ProxyConfigurationTest, AnUpdateMessageIsAppliedStoredAndAnsweredWithNoData)
{
    auto manager = makeManager();
    MessageHandler handler(manager);
    const auto message =
        bytesOf(Support::Coding::encode(TransparentProxyShared::ProxyMessage::proxyConfigUpdate(makeConfig({"a.example"}, {}))));

    // The outer optional tells whether the callback ran, the inner one what it delivered. An outer
    // value holding an empty inner one means the message was answered with no data, which a single
    // optional could not tell from no answer.
    std::optional<std::optional<MessageHandler::Data>> reply;
    handler.handleAppMessage(message, [&](std::optional<MessageHandler::Data> data) { reply = std::move(data); });
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
    EXPECT_EQ(preferences->proxyConfig()->bypassHostnames, (std::vector<std::string>{"a.example"}));

    const auto withoutReply =
        bytesOf(Support::Coding::encode(TransparentProxyShared::ProxyMessage::proxyConfigUpdate(makeConfig({"b.example"}, {}))));
    // A sender may give no callback. The message must be applied all the same, which the change
    // from "a.example" to "b.example" shows.
    handler.handleAppMessage(withoutReply, std::nullopt);
    EXPECT_EQ(manager->proxyConfig()->bypassHostnames, (std::vector<std::string>{"b.example"}));
}

TEST_F(ProxyConfigurationTest, ABadMessageIsAnsweredWithProxyErrorAndChangesNothing)
{
    // Opened before the handler runs so that the lines checked below are captured.
    ProxyTestSupport::ScopedProxyLog log;
    auto manager = makeManager();
    manager->setProxyConfig(makeConfig({"kept.example"}, {"com.kept.app"}));
    MessageHandler handler(manager);
    // The first three messages fail while being decoded; the other three decode well and are
    // refused when the configuration is applied, hence the two log prefixes. The NUL case passes
    // its length of 6 explicitly, because a string built from the bare literal would end at "eth0"
    // and lose the part being tested.
    const struct {
        const char* name;
        std::string text;
        const char* logPrefix;
    } cases[] = {
        {"not JSON", "not json", "Error decoding message: "},
        {"wrong case", R"({"somethingElse":{"_0":1}})", "Error decoding message: "},
        {"malformed configuration", R"({"proxyConfigUpdate":{"_0":{"bypassHostnames":"x"}}})", "Error decoding message: "},
        {"empty application entry",
         Support::Coding::encode(TransparentProxyShared::ProxyMessage::proxyConfigUpdate(makeConfig({"x.example"}, {""}))),
         "Error applying configuration: "},
        {"interface name with a NUL",
         Support::Coding::encode(
             TransparentProxyShared::ProxyMessage::proxyConfigUpdate(makeConfig({"x.example"}, {}, std::string("eth0\0x", 6)))),
         "Error applying configuration: "},
        {"interface name of 100,000 characters",
         Support::Coding::encode(
             TransparentProxyShared::ProxyMessage::proxyConfigUpdate(makeConfig({"x.example"}, {}, std::string(100000, 'e')))),
         "Error applying configuration: "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // One optional is enough here: a bad message must be answered with data, so no answer and
        // an empty answer both fail the assertion.
        std::optional<MessageHandler::Data> reply;
        handler.handleAppMessage(bytesOf(row.text), [&](std::optional<MessageHandler::Data> data) { reply = std::move(data); });

        ASSERT_TRUE(reply);
        const auto error = Support::Coding::decode<TransparentProxyShared::ProxyError>(std::string(reply->begin(), reply->end()));
        EXPECT_FALSE(error.text().empty());
        // The log keeps growing over the rows, so only its last line belongs to the message just
        // handled.
        const auto lines = log.proxy().lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().flag, OVLog::LogFlag::error);
        EXPECT_TRUE(lines.back().message.starts_with(row.logPrefix)) << lines.back().message;
    }
    // Checked once after all rows. The interface is included because two rows carry a bad one,
    // which must reach neither the manager nor the store.
    EXPECT_EQ(manager->proxyConfig()->bypassHostnames, (std::vector<std::string>{"kept.example"}));
    EXPECT_EQ(manager->proxyConfig()->bindInterface, "en0");
    EXPECT_EQ(preferences->proxyConfig()->bypassApps, (std::vector<std::string>{"com.kept.app"}));
    EXPECT_EQ(preferences->proxyConfig()->bindInterface, "en0");
}

} // namespace
