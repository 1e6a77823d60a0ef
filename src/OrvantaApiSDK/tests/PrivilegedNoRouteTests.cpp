// Without a default route a failed connect or name lookup means no connection at all: checked in
// network namespaces the test makes, one without any route out and one with a default route over
// a veth pair. The session is made inside the namespace, so its thread and sockets live there.

#include "OrvantaApiSDK/tests/ApiTestFixture.hpp"

#include "tests/support/NetnsSandbox.hpp"

using namespace OrvantaApiSDK;
using namespace ApiTestSupport;
using TestSupport::NetnsSandbox;

namespace {

std::shared_ptr<OTApiClient> clientInside(const NetnsSandbox& sandbox, std::string host, std::vector<std::string> connectTo)
{
    return sandbox.inside([&] {
        HTTP::SessionConfiguration config;
        config.connectTo = std::move(connectTo);
        config.idleTimeout = std::chrono::seconds(5);
        auto hosts = std::make_shared<OTApiHostData>(std::move(host), "auth.test", "stats.test", "se.test");
        return OTApiClientFactory::createOTApiClient(std::make_shared<FixedUserAgent>("t"), {}, {}, {}, hosts, nullptr,
                                                     nullptr, std::move(config));
    });
}

} // namespace

TEST(PrivilegedNoRouteTest, FailedConnectsAndLookupsByDefaultRoute)
{
    if (!NetnsSandbox::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    clearProxyEnvironment();
    struct Case {
        const char* name;
        bool defaultRoute;
        const char* host;
        std::vector<std::string> connectTo;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"refused, no default route", false, "api.test", {"api.test:443:127.0.0.1:1"}, "no_internet"},
        {"unreachable, no default route", false, "api.test", {"api.test:443:192.0.2.1:443"}, "no_internet"},
        {"lookup fails, no default route", false, "nowhere.invalid", {}, "no_internet"},
        {"refused, default route", true, "api.test", {"api.test:443:127.0.0.1:1"}, "unknown"},
    };
    for (const auto& c : cases) {
        NetnsSandbox sandbox;
        if (c.defaultRoute) {
            const std::string ip = NetnsSandbox::ipPath;
            ASSERT_EQ(sandbox.run({ip, "link", "add", "v0", "type", "veth", "peer", "name", "v1"}).exitCode, 0);
            ASSERT_EQ(sandbox.run({ip, "addr", "add", "10.9.9.1/24", "dev", "v0"}).exitCode, 0);
            ASSERT_EQ(sandbox.run({ip, "link", "set", "v0", "up"}).exitCode, 0);
            ASSERT_EQ(sandbox.run({ip, "link", "set", "v1", "up"}).exitCode, 0);
            ASSERT_EQ(sandbox.run({ip, "route", "add", "default", "via", "10.9.9.2"}).exitCode, 0);
        }
        auto client = clientInside(sandbox, c.host, c.connectTo);
        const auto error = rejection(client->get("/v1/x"));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->error, c.expected) << c.name;
        EXPECT_EQ(error->isNoInternet(), std::string(c.expected) == "no_internet") << c.name;
    }
}
