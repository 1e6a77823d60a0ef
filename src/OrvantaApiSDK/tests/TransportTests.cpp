// The transport against a real HTTPS server on 127.0.0.1: outcomes, logging, cancellation,
// broken connections, certificate checks, redirects, limits and mutual TLS.

#include "OrvantaApiSDK/tests/ApiTestFixture.hpp"

#include "tests/support/TestWait.hpp"

#include <condition_variable>
#include <future>

using namespace OrvantaApiSDK;
using namespace ApiTestSupport;
using Endpoint = OTApiEndpoint;
using TestSupport::eventually;

namespace {

// A handler that holds its answer until released.
class Gate {
public:
    // The caller is counted before it blocks, so once hasWaiter() is true the handler is known to
    // have been reached. The gate never closes again: a call after open() returns at once.
    void wait()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // The predicate covers both a spurious wake-up and a gate that was opened before the wait
        // began.
        changed_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        // Wakes all waiters, as one gate can hold several handlers at once.
        changed_.notify_all();
    }
    bool hasWaiter()
    {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    // Goes up and never down, so it tells how many calls have arrived, not how many are blocked
    // now.
    int waiting_ = 0;
};

Endpoint getPath(std::string path)
{
    return Endpoint(Endpoint::Get{std::move(path), std::nullopt});
}

} // namespace

using TransportTest = ApiClientTest;

TEST_F(TransportTest, RawOutcomes)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* contentType;
        // Either this or errorCode is set in a row. When it is set, the loop checks the body and
        // skips the rejection checks.
        std::optional<std::string> fulfilled;     // the raw body ("<none>" for no body)
        std::optional<std::string> errorCode;     // when rejected
        std::optional<std::int64_t> statusCode;
        std::optional<std::string> data;
    };
    // An empty 204 or 205 gives an empty body, while an empty 200 gives no body at all. A failure
    // whose body is not a JSON object with an error becomes "unknown" and keeps the status but no
    // data. For the 404 row the real status wins over the 999 in the body, while data still holds
    // the raw text.
    const std::vector<Case> cases{
        {"204 empty", 204, "", "application/json", std::string(), {}, {}, {}},
        {"205 empty", 205, "", "application/json", std::string(), {}, {}, {}},
        {"200 empty", 200, "", "application/json", std::string("<none>"), {}, {}, {}},
        {"200 body", 200, R"({"a":1})", "application/json", std::string(R"({"a":1})"), {}, {}, {}},
        {"401 JSON", 401, R"({"error":"token_expired"})", "application/json", {}, "token_expired", 401, R"({"error":"token_expired"})"},
        {"500 HTML", 500, "<html>oops</html>", "text/html", {}, "unknown", 500, {}},
        {"404 own status", 404, R"({"error":"not_found","statusCode":999})", "application/json", {}, "not_found", 404, R"({"error":"not_found","statusCode":999})"},
        {"400 empty", 400, "", "application/json", {}, "unknown", 400, {}},
        {"422 list", 422, "[1,2]", "application/json", {}, "unknown", 422, {}},
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        // The index comes from the element's address, which works because c is a reference into
        // the vector; a copy would break it. The rows are served at /case/0, /case/1 and so on, so
        // no answer overwrites another.
        const std::string path = "/case/" + std::to_string(&c - cases.data());
        server_->answer(path, c.status, c.body, c.contentType);
        const auto raw = client->get(path);
        if (c.fulfilled) {
            const auto body = raw.wait();
            EXPECT_EQ(body ? textOf(*body) : "<none>", *c.fulfilled) << c.name;
            continue;
        }
        const auto error = rejection(raw);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->error, c.errorCode) << c.name;
        EXPECT_EQ(error->statusCode, c.statusCode) << c.name;
        EXPECT_EQ(error->data ? std::optional(textOf(*error->data)) : std::nullopt, c.data) << c.name;
    }
}

TEST_F(TransportTest, RecordOutcomes)
{
    auto client = makeClient();
    // The same empty 204 is a success when no record is expected and a failure when one is. The
    // printed form shows that this error carries no status.
    server_->answer("/empty", 204, "");
    EXPECT_NO_THROW(client->doRequestVoid(getPath("/empty"), true).wait());
    auto unknown = rejection(client->doRequest<ExternalAuthenticationState>(getPath("/empty"), true));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->printableForm(), "OTApiError(error: unknown)");

    // Valid JSON that does not fit the record gives an error with neither code nor status. The raw
    // body in data is all a caller has to tell it from other failures.
    server_->answer("/shape", 200, R"({"foo":1})");
    const auto wrongShape = rejection(client->doRequest<ExternalAuthenticationState>(getPath("/shape"), true));
    ASSERT_TRUE(wrongShape);
    EXPECT_FALSE(wrongShape->error);
    EXPECT_FALSE(wrongShape->statusCode);
    EXPECT_EQ(textOf(*wrongShape->data), R"({"foo":1})");

    // Text that is not JSON is reported as "unknown", and the 200 it came with is not passed on.
    server_->answer("/text", 200, "plain", "text/plain");
    const auto notJSON = rejection(client->doRequest<ExternalAuthenticationState>(getPath("/text"), true));
    ASSERT_TRUE(notJSON);
    EXPECT_EQ(notJSON->error, "unknown");
    EXPECT_FALSE(notJSON->statusCode);

    server_->answer("/state", 200, R"({"state":"s1"})");
    EXPECT_EQ(client->doRequest<ExternalAuthenticationState>(getPath("/state"), true).wait().state, "s1");
    server_->answer("/list", 200, R"([{"state":"a"},{"state":"b"}])");
    EXPECT_EQ(client->doRequestArray<ExternalAuthenticationState>(getPath("/list"), true).wait().size(), 2u);
}

TEST_F(TransportTest, PairTriesTheFirstRecordFirst)
{
    auto client = makeClient();
    // The first body holds the fields of both records, so the order of the attempts decides: the
    // token record wins and the second stays empty. The other body has no token and falls through
    // to the registration record.
    const std::vector<std::tuple<std::string, bool, bool>> cases{
        {R"({"token":"t","renewToken":"r","registrationToken":"x","userEmail":"e","expiresAt":"z"})", true, false},
        {R"({"registrationToken":"x","userEmail":"e","expiresAt":"z"})", false, true},
    };
    for (const auto& [body, tokens, registration] : cases) {
        server_->answer("/v2/oauth/google", 200, body);
        const auto pair = client
                              ->getExternalAuthenticationTokens(ExternalAuthenticationType::google,
                                                                {"v", "c", {"s"}, std::nullopt, std::nullopt}, {})
                              .wait();
        EXPECT_EQ(pair.first.has_value(), tokens) << body;
        EXPECT_EQ(pair.second.has_value(), registration) << body;
    }
    // This fits neither record. Although the status is 200, the error named in the body is what
    // the caller gets.
    server_->answer("/v2/oauth/google", 200, R"({"token":"t","error":"half"})");
    const auto neither = rejection(client->getExternalAuthenticationTokens(
        ExternalAuthenticationType::google, {"v", "c", {"s"}, std::nullopt, std::nullopt}, {}));
    ASSERT_TRUE(neither);
    EXPECT_EQ(neither->error, "half") << "the error the body maps to";
}

TEST_F(TransportTest, LogLinesCarryThePathOnly)
{
    auto client = makeClient();
    server_->answer("/v1/items", 200, "{}");
    server_->answer("/v1/denied", 401, R"({"error":"token_expired","description":"secret-text"})");
    // The query value and the error description stand for data that must not reach the log. The
    // exact list below would fail if either showed up in a line, and it also fixes the order of
    // the lines.
    client->get("/v1/items", Parameters{{"token", "secret-value"}}).wait();
    (void)rejection(client->get("/v1/denied"));
    EXPECT_EQ(logger_->lines(), (std::vector<std::string>{
                                    "Request to \"/v1/items\"",
                                    "Response from: /v1/items with value: 200",
                                    "Request to \"/v1/denied\"",
                                    "Response from: /v1/denied with value: 401",
                                    "error of \"/v1/denied\":\ntoken_expired",
                                }));
    EXPECT_EQ(logger_->functions().front(), "executeRequest(_:useLogger:)");
    EXPECT_EQ(logger_->functions().back(), "handleResponse(_:for:with:useLogger:)");
    // The parameter did reach the server, so it is missing from the log because it was left out
    // there and not because it was never sent.
    EXPECT_EQ(server_->requests().front().query, "token=secret-value");

    // The server-location list passes useLogger false: nothing is written.
    server_->answer("/v4/server/clusters/all", 200, "[]");
    // The line count is taken before the call, so one new line from the list request would show.
    const auto before = logger_->lines().size();
    EXPECT_TRUE(client->getAllLocations({}).wait().empty());
    EXPECT_EQ(logger_->lines().size(), before);

    auto silent = makeClient(configuration(), false);
    EXPECT_EQ(rejection(silent->get("/v1/denied"))->statusCode, 401) << "no logger changes no outcome";
    EXPECT_EQ(logger_->lines().size(), before);
}

TEST_F(TransportTest, CancelInFlightGivesCancelled)
{
    // The handler keeps its own reference to the gate, because it runs on a server thread and may
    // still be using the gate when this function returns.
    auto gate = std::make_shared<Gate>();
    server_->on("/slow", [gate](const httplib::Request&, httplib::Response& response) {
        gate->wait();
        response.status = 204;
    });
    auto client = makeClient();
    const auto pending = client->get("/slow");
    // Without this wait the cancel could come before the request has left the client, and that
    // case ends differently, as the next test shows.
    ASSERT_TRUE(eventually([&] { return gate->hasWaiter(); }));
    client->cancelAllOperations();
    // The rejection is collected while the gate is still shut, so it can come just from the cancel
    // and not from the server's answer. The gate is opened afterwards to let the handler finish.
    const auto error = rejection(pending);
    gate->open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, "cancelled");
    EXPECT_FALSE(error->isNoInternet());
}

TEST_F(TransportTest, RequestStillOnTheClientQueueIsNotCancelled)
{
    // A logger that holds the client's queue inside the first request line.
    struct HoldingLogger : OTLoggerProtocol {
        Gate gate;
        std::atomic<int> calls{0};
        void log(const std::string&, const std::string&, const std::string&, int) override
        {
            // Just the first line blocks. Later lines have to pass, or the queue would stop again
            // after the gate opens.
            if (calls++ == 0) {
                gate.wait();
            }
        }
    };
    auto holding = std::make_shared<HoldingLogger>();
    auto client = OTApiClientFactory::createOTApiClient(userAgent_, {}, {}, {}, hosts_, nullptr, holding, configuration());
    server_->answer("/queued", 200, "{}");
    // The first request is stuck in its log line and the second waits behind it on the same queue,
    // so neither has reached the session when the cancel runs. Both must then be sent and succeed,
    // giving two requests at the server.
    const auto first = client->get("/queued");
    const auto second = client->get("/queued");
    ASSERT_TRUE(eventually([&] { return holding->gate.hasWaiter(); }));
    client->cancelAllOperations();
    holding->gate.open();
    EXPECT_TRUE(first.wait());
    EXPECT_TRUE(second.wait());
    EXPECT_EQ(server_->requestCount(), 2u);
}

TEST_F(TransportTest, DestroyingTheSessionCancelsWhatIsPendingAndJoins)
{
    auto gate = std::make_shared<Gate>();
    server_->on("/slow", [gate](const httplib::Request&, httplib::Response& response) {
        gate->wait();
        response.status = 204;
    });
    auto session = HTTP::Session::make(configuration());
    // The callback writes to this local by reference. That works because the test waits for the
    // result before it returns.
    std::promise<HTTP::DataResponse> delivered;
    HTTP::URLRequest request;
    request.url = HTTP::URL::parse("https://api.test/slow");
    session->request(request, Platform::DispatchQueue("test"), [&](HTTP::DataResponse r) { delivered.set_value(std::move(r)); });
    ASSERT_TRUE(eventually([&] { return gate->hasWaiter(); }));
    // Drops the test's reference while the handler is still held, so ending the session must not
    // depend on the server answering.
    session.reset();
    // The callback has to run even though the session is gone. If a pending request were dropped
    // silently, this would block forever.
    const auto response = delivered.get_future().get();
    gate->open();
    ASSERT_TRUE(response.error);
    EXPECT_TRUE(response.error->isExplicitlyCancelled());
}

TEST_F(TransportTest, BrokenConnections)
{
    using B = RawTlsListener::Behaviour;
    // A connection lost after the handshake counts as no internet. A server that stays silent
    // until the timeout, or that closes before the handshake, gives "unknown" instead.
    const std::vector<std::tuple<const char*, B, const char*>> cases{
        {"reset after the request", B::reset, "no_internet"},
        {"closed without an answer", B::closeWithoutAnswer, "no_internet"},
        {"partial answer", B::partialAnswer, "no_internet"},
        {"never answers", B::neverAnswer, "unknown"},
        {"closed before the handshake", B::closeBeforeHandshake, "unknown"},
    };
    for (const auto& [name, behaviour, expected] : cases) {
        RawTlsListener listener(*pki_, behaviour);
        auto config = configuration(listener.connectTo());
        // The listener that never answers ends just through this timeout, so a short value keeps
        // the test quick.
        config.idleTimeout = std::chrono::seconds(1);
        auto client = makeClient(config);
        const auto error = rejection(client->get("/v1/x"));
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->error, expected) << name;
        EXPECT_FALSE(error->statusCode) << name;
        // Proves the client really connected. A refused connection could give the same error code
        // for a different reason.
        EXPECT_GE(listener.accepted(), 1) << name;
    }
}

TEST_F(TransportTest, RefusedConnectionDependsOnTheDefaultRoute)
{
    // A port nobody listens on: bound, then closed.
    RawTlsListener probe(*pki_, RawTlsListener::Behaviour::closeBeforeHandshake);
    const int closedPort = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the kernel picks a free one and getsockname() reads it back.
        // Once the socket is closed, nothing accepts there and connects are refused.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }();
    for (const bool routed : {true, false}) {
        auto config = configuration({"api.test:443:127.0.0.1:" + std::to_string(closedPort)});
        // Replaces the route lookup, so both answers can be tested without changing the machine's
        // network. The same refused connect is "unknown" with a route and "no_internet" without
        // one.
        config.hasDefaultRoute = [routed] { return routed; };
        const auto error = rejection(makeClient(config)->get("/v1/x"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->error, routed ? "unknown" : "no_internet");
    }
}

TEST_F(TransportTest, CertificateChecksStayOn)
{
    server_->answer("/v1/x", 204, "");
    auto otherCA = configuration();
    // The server is unchanged; just the authority the client trusts is swapped, so the chain check
    // alone can fail.
    otherCA.caFile = pki_->otherCAFile();
    EXPECT_EQ(rejection(makeClient(otherCA)->get("/v1/x"))->error, "unknown") << "an untrusted CA";

    hosts_->setHost("wrong.test");
    EXPECT_EQ(rejection(makeClient()->get("/v1/x"))->error, "unknown") << "a name the certificate does not carry";
    // Both attempts must fail during the handshake, before any request is sent.
    EXPECT_EQ(server_->requestCount(), 0u);

    hosts_->setHost("api.test");
    // The same server and path work once the name and CA match, which shows that the failures
    // above came from the checks.
    EXPECT_TRUE(makeClient()->get("/v1/x").wait());
}

TEST_F(TransportTest, RequestsThatCannotBeSentSafelyAreRefused)
{
    server_->answer("/v1/x", 204, "");
    // A line break would end the header and let the rest pass as a header of its own.
    userAgent_->set("Agent\r\nX-Injected: 1");
    EXPECT_EQ(rejection(makeClient()->get("/v1/x"))->error, "unknown") << "a user agent with a line break";
    // Restored before the client below is made, so the later refusals come from their own bad
    // input.
    userAgent_->set("OrvantaTest/1.0");
    auto client = makeClient();
    EXPECT_EQ(rejection(client->get("/v1/x\r\nHost: evil"))->error, "unknown");
    // The length of 7 is needed to get the zero byte into the string: five characters of path, the
    // zero and the y. Built from the literal alone, it would end at /v1/x and be a valid path.
    EXPECT_EQ(rejection(client->get(std::string("/v1/x\0y", 7)))->error, "unknown");
    // A bare line feed in an extra header value is refused too, not just the full CR LF pair.
    EXPECT_EQ(rejection(client->getExternalAuthenticationTokens(ExternalAuthenticationType::apple,
                                                                {"v", "c", {"s"}, std::nullopt, std::nullopt},
                                                                {{"X-Device", "a\nb"}}))
                  ->error,
              "unknown");
    EXPECT_EQ(rejection(client->put("/v1/x", bytesOf("b"), "text/plain\r\nX: y"))->error, "unknown");
    // Counts across all the attempts above: each was turned down before anything went out. The
    // request after it shows that refusals leave the client usable.
    EXPECT_EQ(server_->requestCount(), 0u);
    EXPECT_TRUE(client->get("/v1/x").wait());
}

TEST_F(TransportTest, RedirectsAndLimits)
{
    auto client = makeClient();
    server_->on("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("https://api.test/target", 302);
    });
    server_->answer("/target", 200, R"({"ok":true})");
    EXPECT_EQ(textOf(*client->get("/moved").wait()), R"({"ok":true})");

    server_->on("/to-http", [&](const httplib::Request&, httplib::Response& response) {
        // The target path exists and would answer over https, so the change of scheme is what
        // makes this fail.
        response.set_redirect("http://api.test/target", 302);
    });
    EXPECT_EQ(rejection(client->get("/to-http"))->error, "unknown") << "redirects stay on https";

    server_->on("/loop", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("https://api.test/loop", 302);
    });
    EXPECT_EQ(rejection(client->get("/loop"))->error, "unknown");
    // The log also holds /moved, /target and /to-http, so just the loop's own path is counted.
    std::size_t loops = 0;
    for (const auto& r : server_->requests()) {
        loops += r.path == "/loop" ? 1 : 0;
    }
    EXPECT_EQ(loops, 17u) << "the first request and 16 redirects";

    auto small = configuration();
    // The limit is inclusive: 4096 bytes are refused, while exactly 1024 are delivered whole.
    small.maximumBodyBytes = 1024;
    server_->answer("/big", 200, std::string(4096, 'x'), "text/plain");
    server_->answer("/fits", 200, std::string(1024, 'x'), "text/plain");
    auto limited = makeClient(small);
    EXPECT_EQ(rejection(limited->get("/big"))->error, "unknown");
    EXPECT_EQ(limited->get("/fits").wait()->bytes.size(), 1024u);
}

TEST_F(TransportTest, ConnectionsAreKeptAliveAndRequestsOverlap)
{
    auto gate = std::make_shared<Gate>();
    auto held = std::make_shared<std::atomic<int>>(0);
    server_->on("/held", [gate, held](const httplib::Request&, httplib::Response& response) {
        // Counted before blocking, so a count of 4 means four handlers are held at the same
        // moment, as the gate is still shut.
        ++*held;
        gate->wait();
        response.set_content("{}", "application/json");
    });
    server_->answer("/quick", 200, "{}");
    auto client = makeClient();
    std::vector<Support::Promise<OTApiClient::Body>> pending;
    for (int i = 0; i < 4; ++i) {
        pending.push_back(client->get("/held"));
    }
    ASSERT_TRUE(eventually([&] { return held->load() == 4; })) << "four requests in flight at once";
    EXPECT_TRUE(client->get("/quick").wait()) << "the queue is not blocked while requests are out";
    gate->open();
    // The held requests must be finished before the next part, which is about requests sent one
    // after another.
    for (const auto& p : pending) {
        EXPECT_TRUE(p.wait());
    }
    // Marks where the sequential requests begin, since the overlapping ones above needed several
    // connections and would add ports of their own.
    const auto before = server_->requests().size();
    for (int i = 0; i < 5; ++i) {
        client->get("/quick").wait();
    }
    const auto requests = server_->requests();
    // The client's port identifies the connection: a new connection for each request would show up
    // as more than one port.
    std::set<int> ports;
    for (std::size_t i = before; i < requests.size(); ++i) {
        ports.insert(requests[i].remotePort);
    }
    EXPECT_EQ(ports.size(), 1u) << "sequential requests share one connection";
}

TEST_F(TransportTest, MutualTLSIdentityFromTheDelegate)
{
    struct IdentityDelegate : HTTP::SessionDelegate {
        // Read on each call, so the test can start with no identity and fill it in later on the
        // same delegate.
        std::optional<HTTP::ClientIdentity> identity;
        std::optional<HTTP::ClientIdentity> clientIdentity(const std::string&) const override { return identity; }
    };
    // This server demands a client certificate, unlike the fixture's own, so the clients are
    // pointed at it through connectTo().
    LocalHttpsServer mutual(*pki_, true);
    mutual.answer("/v1/x", 204, "");
    auto delegate = std::make_shared<IdentityDelegate>();
    // Refused by the server: under TLS 1.3 the client learns it from an alert while reading
    // (unknown()) or, when the server has closed first, from a failed send (no_internet).
    EXPECT_TRUE(rejection(makeClient(configuration(mutual.connectTo()), true, {}, delegate)->get("/v1/x")))
        << "no client certificate";
    // The handler was never reached: the refusal belongs to the TLS layer and not to an HTTP
    // answer.
    EXPECT_EQ(mutual.requestCount(), 0u);
    const auto identity = pki_->clientIdentity("client.test");
    delegate->identity = HTTP::ClientIdentity{identity.certificatePEM(), identity.privateKeyPEM()};
    // A new client is made after the identity is set, so it starts with a handshake of its own
    // that can present the certificate.
    EXPECT_TRUE(makeClient(configuration(mutual.connectTo()), true, {}, delegate)->get("/v1/x").wait());
}
