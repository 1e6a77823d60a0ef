/*
 * Checks what a transparent proxy provider does by itself and what it passes to its host. A
 * minimal subclass supplies the abstract calls; without a host, settings are refused, and with a
 * fake host attached, configuration and settings go through it. Answers from the host are polled
 * for, whereas those the base gives itself are checked as soon as the call returns.
 */
#include "Platform/NetworkExtension/NETransparentProxyProvider.hpp"
#include "Platform/NetworkExtension/Testing/FakeProviderHost.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

namespace NE = Platform::NetworkExtension;

// The smallest provider: only what the base leaves abstract.
class BareTransparentProxyProvider : public NE::NETransparentProxyProvider {
public:
    void startProxyWithOptions(const std::optional<Platform::PropertyListDictionary>&, StartCompletion completion) override
    {
        completion(std::nullopt);
    }
    void stopProxyWithReason(NE::NEProviderStopReason, std::function<void()> completion) override { completion(); }
    // Returning false declines the flow.
    bool handleNewFlow(std::shared_ptr<NE::NEAppProxyFlow>) override { return false; }
};

// Collects settings answers in order, an empty optional meaning success. The handler points to
// this object, so it must outlive the pending calls.
struct TunnelSettingsAnswers {
    std::function<void(std::optional<Platform::Error>)> handler()
    {
        return [this](std::optional<Platform::Error> error) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(error));
        };
    }
    std::vector<std::optional<Platform::Error>> snapshot()
    {
        std::lock_guard lock(mutex);
        return answers;
    }
    std::mutex mutex;
    std::vector<std::optional<Platform::Error>> answers;
};

TEST(TransparentProxyProvider, WithoutAHostSettingsFailAndThereIsNoConfiguration)
{
    BareTransparentProxyProvider provider;
    EXPECT_EQ(provider.protocolConfiguration(), nullptr);
    TunnelSettingsAnswers answers;
    provider.setTunnelNetworkSettings(NE::NETransparentProxyNetworkSettings("127.0.0.1"), answers.handler());
    // No polling here: without a host the failure is delivered before the call returns.
    ASSERT_EQ(answers.snapshot().size(), 1u);
    ASSERT_TRUE(answers.snapshot()[0]);
    EXPECT_EQ(answers.snapshot()[0]->domain(), NE::NETunnelProviderErrorDomain);
    EXPECT_EQ(answers.snapshot()[0]->code(), 3);
    // A null host is rejected with an exception, not taken as a way to detach.
    EXPECT_THROW(provider.attachHost(nullptr), std::invalid_argument);
}

TEST(TransparentProxyProvider, HandsSettingsAndConfigurationThroughItsHost)
{
    auto host = std::make_shared<NE::Testing::FakeProviderHost>();
    auto configuration = std::make_shared<NE::NETunnelProviderProtocol>();
    configuration->providerConfiguration = Platform::PropertyListDictionary{{"proxyConfig", Platform::PropertyListData{'{', '}'}}};
    host->setProtocolConfiguration(configuration);
    // Affects one application only: of the two identical calls below, the first fails with "bad
    // rules" and the second succeeds.
    host->scriptSettingsFailure(NE::makeTunnelProviderError(NE::NETunnelProviderErrorCode::networkSettingsInvalid, "bad rules"));

    BareTransparentProxyProvider provider;
    provider.attachHost(host);
    // The raw pointer outlives the returned shared pointer, which is fine because `configuration`
    // still owns the object.
    const auto* tunnel = dynamic_cast<const NE::NETunnelProviderProtocol*>(provider.protocolConfiguration().get());
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->providerConfiguration->count("proxyConfig"), 1u);

    TunnelSettingsAnswers answers;
    NE::NETransparentProxyNetworkSettings settings("127.0.0.1");
    settings.includedNetworkRules = std::vector{NE::NENetworkRule(std::nullopt, 0, std::nullopt, 0, NE::NENetworkRuleProtocol::any,
                                                                  NE::NETrafficDirection::outbound)};
    provider.setTunnelNetworkSettings(settings, answers.handler());
    provider.setTunnelNetworkSettings(settings, answers.handler());
    ASSERT_TRUE(TestSupport::eventually([&] { return answers.snapshot().size() == 2; }));
    ASSERT_TRUE(answers.snapshot()[0]);
    EXPECT_EQ(answers.snapshot()[0]->localizedDescription(), "bad rules");
    EXPECT_FALSE(answers.snapshot()[1]);
    // The host records both applications, including the one it answered with a failure.
    EXPECT_EQ(host->appliedSettings(), (std::vector<std::optional<NE::NETransparentProxyNetworkSettings>>{settings, settings}));
}

TEST(TransparentProxyProvider, SleepCompletesAtOnceAndMessagesGetNoReplyByDefault)
{
    BareTransparentProxyProvider provider;
    bool slept = false;
    provider.sleepWithCompletionHandler([&] { slept = true; });
    EXPECT_TRUE(slept);
    provider.wake();
    // The outer optional tells whether the completion was called, the inner one what it was given.
    // "Called without a reply" can thus be told from "never called".
    std::optional<std::optional<NE::Data>> reply;
    provider.handleAppMessage(NE::Data{1, 2}, NE::NETransparentProxyProvider::AppMessageCompletion(
                                                  [&](std::optional<NE::Data> data) { reply = std::move(data); }));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
    // A sender that wants no reply passes no completion, and the default handler must cope with
    // that.
    provider.handleAppMessage(NE::Data{}, std::nullopt);
}

} // namespace
