// The client operations against the local HTTPS server: each endpoint as the server sees it
// (method, path, query or body, headers, cache, the host chosen by the path), the user agent
// and caller adapters, and the asynchronous statistics upload.

#include "OrvantaApiSDK/tests/ApiTestFixture.hpp"

#include <asio/co_spawn.hpp>

#include <future>

using namespace OrvantaApiSDK;
using namespace ApiTestSupport;

namespace {

// Runs the statistics upload to its end on a serial queue of the shared pool; the error it
// threw, if any.
std::exception_ptr upload(OTApiClient& client, OTVPNSessionStats stats)
{
    const Platform::DispatchQueue queue("upload");
    std::promise<std::exception_ptr> finished;
    // The handler refers to the local promise, which is sound because this function waits for the
    // result before leaving. A null error means the coroutine returned normally.
    asio::co_spawn(queue.executor(), client.postVpnSessionStats(std::move(stats)),
                   [&finished](std::exception_ptr error) { finished.set_value(error); });
    // Blocks the test thread until the handler has run; the upload itself runs on the queue, so it
    // is not held up by this wait.
    auto error = finished.get_future().get();
    // The other holders of the error let go on these queues; once they have, the error is this
    // thread's alone (ThreadSanitizer cannot see libstdc++'s own count of exception owners).
    queue.sync([] {});
    client.queue().sync([] {});
    return error;
}

} // namespace

using ClientRoutingTest = ApiClientTest;

TEST_F(ClientRoutingTest, EndpointsAsTheServerSeesThem)
{
    // Each branch answers with the smallest JSON that the matching operation can decode; without
    // it the wait() calls below would throw a decoding failure.
    server_->otherwise([](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/v4/server/clusters/all") {
            response.set_content("[]", "application/json");
        } else if (request.path == "/rallent/v1/best") {
            response.set_content(R"({"from":"a","rallent":[]})", "application/json");
        } else if (request.path.rfind("/v1/challenge/", 0) == 0) {
            response.set_content(R"({"state":"st"})", "application/json");
        } else if (request.path.rfind("/v2/oauth/", 0) == 0) {
            response.set_content(R"({"token":"t","renewToken":"r"})", "application/json");
        } else {
            response.set_content("{}", "application/json");
        }
    });
    auto client = makeClient();
    // The keys are given out of order and the values are a boolean and a list, so this one call
    // covers sorting, "1" for true and the repeated "a[]". Brackets arrive as %5B and %5D.
    client->get("/v1/user", Parameters{{"b", true}, {"a", nlohmann::json::array({"x", "y"})}}).wait();
    // No parameters and an empty dictionary differ: this call sends neither body nor content type,
    // while the next one sends "{}" as JSON.
    client->post("/v1/post").wait();
    client->post("/v1/post-empty", Parameters{}).wait();
    client->put("/v1/put", Parameters{{"k", 1}}).wait();
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // text at once. The five bytes are 00, 01, "r", "a" and "w".
    client->put("/v1/upload", bytesOf(std::string("\x00\x01raw", 5)), "application/octet-stream").wait();
    client->getAllLocations({"DE"}).wait();
    client->getZephrelLocation(GetZephrelLocationParams("NL", std::nullopt, "entry.test")).wait();
    EXPECT_EQ(client->getExternalAuthenticationState(ExternalAuthenticationType::google, {"chal", std::nullopt, std::nullopt})
                  .wait()
                  .state,
              "st");
    client->getExternalAuthenticationTokens(ExternalAuthenticationType::microsoft, {"ver", "code", {"st"}, std::nullopt, "tp"},
                                            {{"X-Device-Id", "dev-1"}})
        .wait();
    EXPECT_EQ(client->postExternalAuthenticationSignup({"reg"}, {{"X-Signup", "s"}}).wait(), (OTAPITokens{"t", "r"}));
    // A kill switch set to false must still be written, since only unset fields are left out. The
    // null result means the upload did not throw.
    EXPECT_FALSE(upload(*client, OTVPNSessionStats({.sessionId = "sid", .sessionKillSwitch = false})));

    struct Expected {
        const char* method;
        const char* host;
        const char* path;
        const char* query;
        const char* body;
        const char* contentType;
        bool noCache;
    };
    // The rows follow the order of the calls above. Each call is waited for before the next
    // starts, so the server records them in that order.
    const std::vector<Expected> expected{
        {"GET", "api.test", "/v1/user", "a%5B%5D=x&a%5B%5D=y&b=1", "", "", false},
        {"POST", "api.test", "/v1/post", "", "", "", false},
        {"POST", "api.test", "/v1/post-empty", "", "{}", "application/json", false},
        {"PUT", "api.test", "/v1/put", "", R"({"k":1})", "application/json", false},
        {"PUT", "api.test", "/v1/upload", "", "\x00\x01raw", "application/octet-stream", false},
        {"GET", "api.test", "/v4/server/clusters/all", "countryCode=DE", "", "", false},
        {"GET", "se.test", "/rallent/v1/best", "closest=entry.test&country=NL", "", "", false},
        {"GET", "auth.test", "/v1/challenge/google", "codeChallenge=chal", "", "", true},
        {"GET", "auth.test", "/v2/oauth/microsoft", "code=code&codeVerifier=ver&state=st&tppv=tp", "", "", true},
        {"POST", "auth.test", "/v2/oauth/signup", "", R"({"registrationToken":"reg"})", "application/json", true},
        {"POST", "stats.test", "/vpnstats", "", R"({"session_id":"sid","session_killswitch":false})", "application/json", false},
    };
    const auto requests = server_->requests();
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const auto& r = requests[i];
        // Row 4 is the raw upload; its leading zero byte would make a plain conversion from the C
        // string come out empty.
        const std::string body = i == 4 ? std::string(e.body, 5) : std::string(e.body);
        EXPECT_EQ(r.method, e.method) << i;
        EXPECT_EQ(r.host, e.host) << i;
        EXPECT_EQ(r.path, e.path) << i;
        EXPECT_EQ(r.query, e.query) << i;
        // JSON bodies are compared as parsed values, so key order and spacing do not matter; other
        // bodies must match byte for byte.
        if (std::string(e.contentType) == "application/json" && !body.empty()) {
            EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(body)) << i;
        } else {
            EXPECT_EQ(r.body, body) << i;
        }
        EXPECT_EQ(r.header("Content-Type"), e.contentType) << i;
        // The four sign-in requests, rows 7 to 9 among the authentication endpoints included, are
        // the place to look when this differs from the noCache column.
        EXPECT_EQ(r.header("Cache-Control"), e.noCache ? "no-cache" : "") << i;
        EXPECT_EQ(r.header("User-Agent"), "OrvantaTest/1.0") << i;
    }
    // Rows 8 and 9 are the token exchange and the sign-up, the two calls above that were given
    // extra headers.
    EXPECT_EQ(requests[8].header("X-Device-Id"), "dev-1");
    EXPECT_EQ(requests[9].header("X-Signup"), "s");
}

TEST_F(ClientRoutingTest, HostAndUserAgentAreReadPerRequest)
{
    server_->answer("/v1/x", 204, "");
    auto client = makeClient();
    client->get("/v1/x").wait();
    // The client holds the same host and user agent objects as the fixture, so changes made here
    // must show in the next request without a new client.
    hosts_->setHost("auth.test");
    userAgent_->set("OrvantaTest/2.0");
    hosts_->setIsRestricted(true);
    client->get("/v1/x").wait();
    // The statistics path keeps its own host even though the general host was replaced above.
    client->get("/vpnstats").wait();
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].host, "api.test");
    EXPECT_EQ(requests[0].header("User-Agent"), "OrvantaTest/1.0");
    EXPECT_EQ(requests[1].host, "auth.test");
    EXPECT_EQ(requests[1].header("User-Agent"), "OrvantaTest/2.0");
    EXPECT_EQ(requests[2].host, "stats.test");
}

TEST_F(ClientRoutingTest, CallerAdaptersRunAfterTheUserAgent)
{
    // Requests arrive as const, so the adapter edits a copy and passes that on. The lower-case
    // name is deliberate: it has to replace the existing header and not add a second one.
    struct HeaderAdapter : HTTP::RequestAdapter {
        void adapt(const HTTP::URLRequest& request, HTTP::Session&, HTTP::AdaptCompletion completion) override
        {
            auto copy = request;
            copy.headers.update("user-agent", "Replaced/1");
            copy.headers.update("Authorization", "Bearer x");
            completion(std::move(copy));
        }
    };
    // Hands an error to the completion in place of a request, which ends the call before anything
    // is sent.
    struct FailingAdapter : HTTP::RequestAdapter {
        void adapt(const HTTP::URLRequest&, HTTP::Session&, HTTP::AdaptCompletion completion) override
        {
            completion(std::make_exception_ptr(std::runtime_error("no")));
        }
    };
    server_->answer("/v1/x", 204, "");
    makeClient(configuration(), true, {std::make_shared<HeaderAdapter>()})->get("/v1/x").wait();
    const auto seen = server_->requests().at(0);
    // Seeing the replaced value shows the order: had the client's own user agent been applied
    // later, it would have overwritten this one.
    EXPECT_EQ(seen.header("User-Agent"), "Replaced/1");
    EXPECT_EQ(seen.headers.count("User-Agent"), 1u);
    EXPECT_EQ(seen.header("Authorization"), "Bearer x");

    const auto failed = rejection(makeClient(configuration(), true, {std::make_shared<FailingAdapter>()})->get("/v1/x"));
    ASSERT_TRUE(failed);
    // An error that is not one of the API's own reaches the caller under the general code
    // "unknown".
    EXPECT_EQ(failed->error, "unknown");
    // The count still stems from the first client, so the refused request never reached the
    // server.
    EXPECT_EQ(server_->requestCount(), 1u);
}

TEST_F(ClientRoutingTest, RetriersDecideWhetherAFailureGoesOutAgain)
{
    struct RetryOnce : HTTP::RequestRetrier {
        // Atomic because the retrier may be asked on a different thread from the one that reads
        // the count.
        std::atomic<int> asked{0};
        void retry(const HTTP::URLRequest&, HTTP::Session&, const HTTP::SessionError&, int retryCount,
                   HTTP::RetryCompletion completion) override
        {
            ++asked;
            // The first failure comes with count 0 and is sent again; the second comes with count
            // 1 and is given up.
            completion(retryCount == 0 ? HTTP::RetryResult::retry() : HTTP::RetryResult::doNotRetry());
        }
    };
    auto retrier = std::make_shared<RetryOnce>();
    // Accepts connections and closes them unanswered, so the attempts fail in transport and not
    // with an HTTP status.
    RawTlsListener listener(*pki_, RawTlsListener::Behaviour::closeWithoutAnswer);
    // Calls the factory directly because makeClient() has no parameter for retriers. The
    // configuration points at the listener, not at the fixture's server.
    auto client = OTApiClientFactory::createOTApiClient(userAgent_, {}, {retrier}, {}, hosts_, nullptr, logger_,
                                                        configuration(listener.connectTo()));
    EXPECT_EQ(rejection(client->get("/v1/x"))->error, "no_internet");
    // Two questions and two connections: the original attempt and one repeat, each failing once.
    EXPECT_EQ(retrier->asked.load(), 2);
    EXPECT_EQ(listener.accepted(), 2);
}

TEST_F(ClientRoutingTest, StatisticsUploadReturnsOrThrows)
{
    auto client = makeClient();
    server_->answer("/vpnstats", 204, "");
    EXPECT_FALSE(upload(*client, OTVPNSessionStats()));
    // A report with nothing set is still sent, as an empty JSON object.
    EXPECT_EQ(server_->requests().back().body, "{}");

    // Replaces the answer for the same path, so the same client now meets a refusal.
    server_->answer("/vpnstats", 400, R"({"error":"bad_report"})");
    const auto thrown = upload(*client, OTVPNSessionStats());
    ASSERT_TRUE(thrown);
    // The stored error has to be rethrown to look inside it. An error of another type is not
    // caught here and fails the test.
    try {
        std::rethrow_exception(thrown);
    } catch (const OTApiError& error) {
        EXPECT_EQ(error.statusCode, 400);
        EXPECT_EQ(error.error, "bad_report");
    }
}
