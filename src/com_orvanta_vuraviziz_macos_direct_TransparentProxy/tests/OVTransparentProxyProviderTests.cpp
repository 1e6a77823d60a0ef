/*
 * Drives the provider through its life cycle against a fake host and a relay starter that records
 * sessions instead of relaying. A configuration reaches the manager in the host's protocol
 * configuration at start, or later in an app message, and then decides both the network rules
 * applied to the host and which flows the provider takes. The tests observe it from outside: the
 * settings the host received, the sessions started, the log and the errors returned. The last test
 * covers the step before, in which the text of a configuration file becomes such a protocol
 * configuration.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ConfigurationFileProviderHost.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/OVTransparentProxyProvider.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"

#include "TransparentProxyShared/ProxyError.hpp"

#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"
#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"
#include "Platform/NetworkExtension/Testing/FakeProviderHost.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

namespace NE = Platform::NetworkExtension;
using TransparentProxy::OVTransparentProxyProvider;
using TransparentProxyShared::ProxyConfig;

// The capitals are deliberate: decoding keeps them, and putting the configuration in force turns
// the entries into lower case, so tests can tell a decoded configuration from an applied one.
constexpr const char* deliveredConfig =
    R"({"bypassHostnames":["Bypass.Example"],"bypassApps":["Com.Vendor.App"],"bindInterface":"en0","isVpnConnected":true})";

// Without a value the dictionary is present but lacks the key, which is how a start without a
// configuration looks to the provider.
std::shared_ptr<const NE::NETunnelProviderProtocol> protocolWith(std::optional<Platform::PropertyListValue> proxyConfig)
{
    auto protocol = std::make_shared<NE::NETunnelProviderProtocol>();
    protocol->providerConfiguration = Platform::PropertyListDictionary{};
    if (proxyConfig) {
        protocol->providerConfiguration->emplace("proxyConfig", *proxyConfig);
    }
    return protocol;
}

// The configuration has to arrive as data. The same text as a string value is refused, as one of
// the undecodable deliveries shows.
Platform::PropertyListValue dataValue(const std::string& text)
{
    return Platform::PropertyListValue(Platform::PropertyListData(text.begin(), text.end()));
}

class ProviderTest : public ::testing::Test {
protected:
    ProviderTest()
    {
        TransparentProxy::ProxyFlowHandlerEnvironment environment;
        // The one interface carries the name used as bindInterface in the delivered configuration,
        // so a bypassed flow finds an address to bind to.
        environment.interfaceAddresses = ProxyTestSupport::fixedInterfaces({ProxyTestSupport::ipv4InterfaceAddress("en0", "192.0.2.7")});
        environment.relayStarter = relays;
        auto collector = std::make_shared<TransparentProxy::DNSResolutionCollector>();
        // The manager and the flow handler are given the same collector, so both work on one set
        // of bypassed names and addresses.
        manager = std::make_shared<TransparentProxy::TransparentProxyManager>(
            std::make_shared<TransparentProxy::ProxyPreferences>(Platform::UserDefaults::suite("provider-test")), collector);
        provider = std::make_shared<OVTransparentProxyProvider>(
            manager, std::make_shared<TransparentProxy::ProxyFlowHandler>(std::make_shared<TransparentProxy::EventLoopGroup>(), collector,
                                                                          environment),
            std::make_shared<TransparentProxy::MessageHandler>(manager));
        // Comes before any start, since the provider gets its protocol configuration from the host
        // and applies its settings there.
        provider->attachHost(host);
    }

    // Runs a start to its end and returns its error, or none on success. The completion may refer
    // to the local promise because get() does not return before it has been called; a start that
    // never completes would block here.
    std::optional<Platform::Error> start()
    {
        std::promise<std::optional<Platform::Error>> done;
        provider->startProxyWithOptions(Platform::PropertyListDictionary{{"ignored", Platform::PropertyListValue(true)}},
                                        [&](std::optional<Platform::Error> error) { done.set_value(std::move(error)); });
        return done.get_future().get();
    }

    // Offers a flow whose host name is a subdomain of the bypassed entry, while its address is not
    // listed itself. True means that the provider takes the flow, false that it is handed back.
    bool offerBypassedFlow()
    {
        NE::Testing::FakeFlowSetup setup;
        setup.remoteHostname = "www.bypass.example";
        return provider->handleNewFlow(NE::Testing::FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.5", "443"}), setup));
    }

    TestSupport::TempRoot root;
    ProxyTestSupport::ScopedProxyLog log;
    std::shared_ptr<ProxyTestSupport::RecordingRelayStarter> relays = std::make_shared<ProxyTestSupport::RecordingRelayStarter>();
    std::shared_ptr<NE::Testing::FakeProviderHost> host = std::make_shared<NE::Testing::FakeProviderHost>();
    std::shared_ptr<TransparentProxy::TransparentProxyManager> manager;
    std::shared_ptr<OVTransparentProxyProvider> provider;
};

TEST_F(ProviderTest, StartAppliesTheDeliveredConfigurationThenTheRules)
{
    host->setProtocolConfiguration(protocolWith(dataValue(deliveredConfig)));

    EXPECT_FALSE(start());

    const auto applied = host->appliedSettings();
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_TRUE(applied[0]);
    EXPECT_EQ(applied[0]->tunnelRemoteAddress, "127.0.0.1");
    EXPECT_EQ(applied[0]->includedNetworkRules, TransparentProxy::includedProxyNetworkRules());
    ASSERT_TRUE(applied[0]->excludedNetworkRules);
    std::vector<std::pair<std::string, std::uint32_t>> excluded;
    // Collects the address and prefix of each rule in order, so the comparison below also fixes
    // the sequence. Port "0" makes a rule match every port.
    for (const auto& rule : *applied[0]->excludedNetworkRules) {
        excluded.emplace_back(rule.matchRemoteEndpoint()->hostname, rule.matchRemotePrefix());
        EXPECT_EQ(rule.matchRemoteEndpoint()->port, "0");
        EXPECT_EQ(rule.matchDirection(), NE::NETrafficDirection::outbound);
    }
    // Destinations that stay outside the proxy: the private and loopback ranges of IPv4, and the
    // unique local, link-local, multicast and loopback addresses of IPv6.
    EXPECT_EQ(excluded, (std::vector<std::pair<std::string, std::uint32_t>>{{"192.168.0.0", 16},
                                                                           {"10.0.0.0", 8},
                                                                           {"172.16.0.0", 12},
                                                                           {"127.0.0.0", 8},
                                                                           {"fc00::", 7},
                                                                           {"fe80::", 10},
                                                                           {"ff00::", 8},
                                                                           {"::1", 128}}));
    // Entries written with capitals match once applied.
    EXPECT_TRUE(offerBypassedFlow());
    // Taking a flow does not mean that its relay has started yet, so the session is waited for.
    ASSERT_TRUE(TestSupport::eventually([&] { return relays->sessions().size() == 1; }));
    // Set because en0, named in the configuration, has an address among the fixed interfaces.
    EXPECT_TRUE(relays->sessions()[0].proxyToBindIp);
}

TEST_F(ProviderTest, AnUndecodableConfigurationFailsTheStartAndChangesNothing)
{
    // Puts a configuration in force without a start, so there is something a failed start could
    // damage.
    manager->setProxyConfig(Support::Coding::decode<ProxyConfig>(std::string(deliveredConfig)));
    // Four different failures: text that is not JSON, a number in place of a list, wrong types in
    // two fields, and a value that is not data at all.
    const Platform::PropertyListValue deliveries[] = {dataValue("{not json"), dataValue(R"({"bypassHostnames":1})"),
                                                      dataValue(R"({"bypassApps":5,"isVpnConnected":"yes"})"),
                                                      Platform::PropertyListValue("text, not data")};
    for (const auto& delivery : deliveries) {
        host->setProtocolConfiguration(protocolWith(delivery));
        const auto error = start();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "OVTransparentProxyProvider");
        EXPECT_NE(error->localizedDescription().find("cannot be decoded"), std::string::npos) << error->localizedDescription();
        // Neither the configuration nor the rules of the earlier one are touched.
        EXPECT_EQ(manager->proxyConfig()->bypassHostnames, (std::vector<std::string>{"bypass.example"}));
        // Setting the configuration on the manager applied no settings either, so any entry here
        // would come from a failed start.
        EXPECT_TRUE(host->appliedSettings().empty());
    }
    const auto lines = log.proxy().lines();
    // One line for each of the four deliveries, so a failure is neither swallowed nor logged
    // twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) {
                                return line.flag == OVLog::LogFlag::error && line.message.starts_with("Error decoding proxy configuration: ");
                            }),
              4);
}

TEST_F(ProviderTest, StartWithoutAConfigurationKeepsTheOneInForce)
{
    manager->setProxyConfig(Support::Coding::decode<ProxyConfig>(std::string(deliveredConfig)));
    // The missing key is no error: the start succeeds and the manager keeps what it has, unlike
    // with a key whose value cannot be decoded.
    host->setProtocolConfiguration(protocolWith(std::nullopt));
    EXPECT_FALSE(start());
    EXPECT_EQ(manager->proxyConfig()->bypassHostnames, (std::vector<std::string>{"bypass.example"}));
    EXPECT_TRUE(offerBypassedFlow());
}

TEST_F(ProviderTest, WithoutAnyConfigurationEveryFlowIsHandedBack)
{
    host->setProtocolConfiguration(protocolWith(std::nullopt));
    EXPECT_FALSE(start());
    // This is the flow that other tests see taken, so the absent configuration is the reason it is
    // declined.
    EXPECT_FALSE(offerBypassedFlow());
    EXPECT_TRUE(relays->sessions().empty());
}

TEST_F(ProviderTest, ASettingsFailureIsLoggedThenReturnedAndARefusedConfigurationFailsTheStart)
{
    host->setProtocolConfiguration(protocolWith(dataValue(deliveredConfig)));
    // Makes the host report a failure when settings are applied, after the configuration itself
    // was decoded without trouble.
    host->scriptSettingsFailure(NE::makeTunnelProviderError(NE::NETunnelProviderErrorCode::networkSettingsFailed));
    const auto error = start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NE::NETunnelProviderErrorDomain);
    // The log line carries the description of the very error that the completion received.
    EXPECT_TRUE(log.proxy().has(OVLog::LogFlag::error, "Error applying tunnel network settings: " + error->localizedDescription()));

    host->setProtocolConfiguration(protocolWith(dataValue(R"({"bypassHostnames":[],"bypassApps":[""],"bindInterface":"en0","isVpnConnected":true})")));
    EXPECT_TRUE(start());
    // This is still the configuration of the first start: it was put in force before the settings
    // failed, and the refused one did not replace it.
    EXPECT_EQ(manager->proxyConfig()->bypassApps, (std::vector<std::string>{"com.vendor.app"}));
}

TEST_F(ProviderTest, MessagesStopAndSleepAnswerAsDesigned)
{
    // Two levels: the outer one tells whether the reply was called at all, the inner one whether
    // it carried data.
    std::optional<std::optional<NE::Data>> reply;
    // The key "_0" is how Swift encodes the unlabelled associated value of an enum case, here the
    // new configuration inside proxyConfigUpdate.
    const std::string update = std::string(R"({"proxyConfigUpdate":{"_0":)") + deliveredConfig + "}}";
    provider->handleAppMessage(NE::Data(update.begin(), update.end()), [&](std::optional<NE::Data> data) { reply = std::move(data); });
    ASSERT_TRUE(reply);
    // A successful update is answered without data; data in the reply means an error.
    EXPECT_FALSE(*reply);
    // No start has run in this test, so the message alone put the configuration in force.
    EXPECT_TRUE(offerBypassedFlow());

    // Cleared so that the answer to the first message cannot pass for one to the second.
    reply.reset();
    provider->handleAppMessage(NE::Data{'x'}, [&](std::optional<NE::Data> data) { reply = std::move(data); });
    ASSERT_TRUE(reply && *reply);
    // The reply to an unreadable message is itself JSON that decodes as a ProxyError, so the
    // sender can tell what went wrong.
    EXPECT_NO_THROW(Support::Coding::decode<TransparentProxyShared::ProxyError>(std::string((*reply)->begin(), (*reply)->end())));

    bool stopped = false;
    provider->stopProxyWithReason(NE::NEProviderStopReason::providerFailed, [&] { stopped = true; });
    // Checked right after the call, so with no flows open the completion has to run before the
    // stop returns.
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(log.proxy().has(OVLog::LogFlag::debug, "stopProxy() with reson 2"));
    // Stopping does not discard the configuration, so a flow offered afterwards is still taken.
    EXPECT_TRUE(offerBypassedFlow());

    bool slept = false;
    provider->sleepWithCompletionHandler([&] { slept = true; });
    EXPECT_TRUE(slept);
}

TEST_F(ProviderTest, TheRulesAreInForceOnlyWhileTheVpnIsConnectedAndSomethingIsBypassed)
{
    const auto update = [&](const std::string& config) {
        const std::string message = R"({"proxyConfigUpdate":{"_0":)" + config + "}}";
        provider->handleAppMessage(NE::Data(message.begin(), message.end()), [](std::optional<NE::Data>) {});
    };
    const std::string disconnected = R"({"bypassHostnames":["b.example"],"bypassApps":[],"bindInterface":"en0","isVpnConnected":false})";
    const std::string nothingBypassed = R"({"bypassHostnames":[],"bypassApps":[],"bindInterface":"en0","isVpnConnected":true})";
    // Five configurations arrive and three change the settings. The start applies none, the first
    // update the rules and its repetition nothing. The update that bypasses nothing removes the
    // rules, and the last one finds them already removed.
    host->setProtocolConfiguration(protocolWith(dataValue(disconnected)));
    EXPECT_FALSE(start());
    update(deliveredConfig);
    update(deliveredConfig);
    update(nothingBypassed);
    update(disconnected);

    // No settings, the rules, nothing again: unchanged updates apply nothing.
    const auto applied = host->appliedSettings();
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_FALSE(applied[0]);
    ASSERT_TRUE(applied[1]);
    EXPECT_EQ(applied[1]->includedNetworkRules, TransparentProxy::includedProxyNetworkRules());
    EXPECT_FALSE(applied[2]);
}

TEST_F(ProviderTest, StopTerminatesEveryFlowStillRelayed)
{
    // Keeps the relay session open, so there is still a flow to terminate when the provider stops.
    // It has to be set before the flow is offered.
    relays->holdSessions();
    host->setProtocolConfiguration(protocolWith(dataValue(deliveredConfig)));
    ASSERT_FALSE(start());
    NE::Testing::FakeFlowSetup setup;
    setup.remoteHostname = "www.bypass.example";
    auto flow = NE::Testing::FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.5", "443"}), setup);
    ASSERT_TRUE(provider->handleNewFlow(flow));
    ASSERT_TRUE(TestSupport::eventually([&] { return relays->sessions().size() == 1; }));
    // Shows that the flow is open up to this point, so the closing seen below comes from the stop.
    EXPECT_FALSE(flow->closedRead());

    provider->stopProxyWithReason(NE::NEProviderStopReason::userInitiated, [] {});
    // Reading and writing are closed separately and not necessarily before the stop returns, so
    // both are waited for.
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
    EXPECT_EQ(flow->closedRead()->error->code(), 61);
    EXPECT_EQ(flow->closedWrite()->error->code(), 61);
}

TEST(ConfigurationFileTest, TheFileBecomesTheProviderConfiguration)
{
    // The object under "proxyConfig" is turned into data, the form in which the provider expects
    // it from the host, so the same decoding serves both sources.
    const auto protocol = TransparentProxy::protocolFromConfigurationText(std::string(R"({"proxyConfig":)") + deliveredConfig + "}");
    ASSERT_TRUE(protocol->providerConfiguration);
    const auto* data = protocol->providerConfiguration->at("proxyConfig").asData();
    ASSERT_TRUE(data);
    // The capitals survive, which shows that the conversion passes the entries on as written.
    EXPECT_EQ(Support::Coding::decode<ProxyConfig>(std::string(data->begin(), data->end())).bypassApps,
              (std::vector<std::string>{"Com.Vendor.App"}));

    // An object without the key is valid and gives an empty dictionary, with which a start keeps
    // the configuration in force.
    EXPECT_TRUE(TransparentProxy::protocolFromConfigurationText("{}")->providerConfiguration->empty());
    // The text has to be a complete JSON object: an array, an object that breaks off and a bare
    // string all throw.
    for (const char* bad : {"", "[1]", "{\"proxyConfig\":", "\"text\""}) {
        EXPECT_THROW(TransparentProxy::protocolFromConfigurationText(bad), TransparentProxy::ConfigurationFileError) << bad;
    }
}

} // namespace
