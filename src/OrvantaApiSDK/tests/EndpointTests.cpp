// Endpoint requests, parameter encodings, host routing and the default-route reader.

#include "OrvantaApiSDK/HTTP/DefaultRoute.hpp"
#include "OrvantaApiSDK/HTTP/Session.hpp"
#include "OrvantaApiSDK/OTApiEndpoint.hpp"
#include "OrvantaApiSDK/OTRequestHostAdaptor.hpp"
#include "OrvantaApiSDK/URLEncoding.hpp"

#include <gtest/gtest.h>

using namespace OrvantaApiSDK;
using E = OTApiEndpoint;
using HTTP::CachePolicy;

namespace {

// Builds Parameters from a JSON literal, so one table cell can hold nested objects, arrays and
// nulls. nlohmann's parse throws on malformed text, so a typo in a row ends the test with an
// exception instead of testing empty parameters.
Parameters params(const char* json)
{
    return nlohmann::json::parse(json).get<Parameters>();
}

std::string bodyOf(const HTTP::URLRequest& request)
{
    return request.httpBody ? textOf(*request.httpBody) : "<none>";
}

} // namespace

TEST(URLEncodingTest, QueryTable)
{
    // Expected pairs are sorted by key: {"b":2,"a":1} gives a=1&b=2. Booleans become 1 and 0,
    // array items repeat the key with [] and nested objects add [name], with the brackets
    // percent-encoded. An empty array or object yields no pair, while null keeps its key with an
    // empty value. In values "/" and "?" stay as they are, but space, "&", "=", "#" and "+" are
    // escaped, and ü becomes its two UTF-8 bytes, %C3%BC.
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({})", ""},
        {R"({"b":2,"a":1})", "a=1&b=2"},
        {R"({"flag":true,"off":false})", "flag=1&off=0"},
        {R"({"list":["x","y"]})", "list%5B%5D=x&list%5B%5D=y"},
        {R"({"obj":{"k":"v","n":{"m":1}}})", "obj%5Bk%5D=v&obj%5Bn%5D%5Bm%5D=1"},
        {R"({"nothing":null})", "nothing="},
        {R"({"t":"a b&c=d/e?f#g"})", "t=a%20b%26c%3Dd/e?f%23g"},
        {R"({"u":"~-._ü+"})", "u=~-._%C3%BC%2B"},
        {R"({"r":1.5,"neg":-3})", "neg=-3&r=1.5"},
        {R"({"empty":[],"e2":{}})", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(queryString(params(input)), expected) << input;
    }
}

TEST(EndpointTest, RequestTable)
{
    struct Case {
        const char* name;
        E endpoint;
        const char* method;
        const char* url;
        const char* body;
        CachePolicy cache;
    };
    // Optional members given as std::nullopt must leave no trace in the query, and the rest come
    // out in key order, so clientId precedes codeChallenge. For a POST, absent parameters mean no
    // body, while empty ones are sent as {}. The three external authentication rows expect both
    // local and remote caches to be bypassed; the others expect the protocol's policy.
    const std::vector<Case> cases{
        {"get", E(E::Get{"/v1/user", params(R"({"b":true,"a":["1","2"]})")}), "GET", "/v1/user?a%5B%5D=1&a%5B%5D=2&b=1", "<none>", CachePolicy::useProtocolCachePolicy},
        {"get without parameters", E(E::Get{"/v1/user", std::nullopt}), "GET", "/v1/user", "<none>", CachePolicy::useProtocolCachePolicy},
        {"post", E(E::Post{"/v1/x", params(R"({"k":1})")}), "POST", "/v1/x", R"({"k":1})", CachePolicy::useProtocolCachePolicy},
        {"post without parameters", E(E::Post{"/v1/x", std::nullopt}), "POST", "/v1/x", "<none>", CachePolicy::useProtocolCachePolicy},
        {"post empty parameters", E(E::Post{"/v1/x", Parameters{}}), "POST", "/v1/x", "{}", CachePolicy::useProtocolCachePolicy},
        {"put", E(E::Put{"/v1/y", params(R"({"k":"v"})")}), "PUT", "/v1/y", R"({"k":"v"})", CachePolicy::useProtocolCachePolicy},
        {"put with data", E(E::PutWithData{"/upload", bytesOf("raw\0bytes"), "application/octet-stream"}), "PUT", "/upload", "raw", CachePolicy::useProtocolCachePolicy},
        {"delete", E(E::Delete{"/v1/z", params(R"({"id":7})")}), "DELETE", "/v1/z?id=7", "<none>", CachePolicy::useProtocolCachePolicy},
        {"clusters", E(E::GetServerClustersAll{{"DE"}}), "GET", "/v4/server/clusters/all?countryCode=DE", "<none>", CachePolicy::useProtocolCachePolicy},
        {"clusters, no country", E(E::GetServerClustersAll{{}}), "GET", "/v4/server/clusters/all", "<none>", CachePolicy::useProtocolCachePolicy},
        {"state", E(E::GetExternalAuthenticationState{ExternalAuthenticationType::google, {"ch", std::nullopt, "cid"}}), "GET", "/v1/challenge/google?clientId=cid&codeChallenge=ch", "<none>", CachePolicy::reloadIgnoringLocalAndRemoteCacheData},
        {"tokens", E(E::GetExternalAuthenticationTokens{ExternalAuthenticationType::apple, {"ver", "co", {"st"}, std::nullopt, std::nullopt}, {{"X-Device", "d1"}}}), "GET", "/v2/oauth/apple?code=co&codeVerifier=ver&state=st", "<none>", CachePolicy::reloadIgnoringLocalAndRemoteCacheData},
        {"zephrel", E(E::GetZephrelLocations{{std::nullopt, "Berlin", "entry.test"}}), "GET", "/rallent/v1/best?city=Berlin&closest=entry.test", "<none>", CachePolicy::useProtocolCachePolicy},
        {"signup", E(E::PostExternalAuthenticationSignup{{"reg"}, {{"X-Device", "d2"}}}), "POST", "/v2/oauth/signup", R"({"registrationToken":"reg"})", CachePolicy::reloadIgnoringLocalAndRemoteCacheData},
        {"stats", E(E::PostVpnSessionStats{OTVPNSessionStats({.sessionId = "s"})}), "POST", "/vpnstats", R"({"session_id":"s"})", CachePolicy::useProtocolCachePolicy},
        {"path with space and query mark", E(E::Get{"/a b?c", std::nullopt}), "GET", "/a%20b%3Fc", "<none>", CachePolicy::useProtocolCachePolicy},
    };
    for (const auto& c : cases) {
        const auto request = c.endpoint.asURLRequest();
        EXPECT_EQ(request.httpMethod, c.method) << c.name;
        // Has to be an ASSERT, since the lines below dereference the URL.
        ASSERT_TRUE(request.url) << c.name;
        EXPECT_EQ(request.url->absoluteString(), c.url) << c.name;
        // Endpoints produce relative URLs without scheme or host. Those are filled in later by the
        // host adaptor, which HostRoutingTest covers.
        EXPECT_FALSE(request.url->scheme) << c.name;
        EXPECT_EQ(request.url->host, "") << c.name;
        // Compares only as many characters as the row expects, so "raw" matches the start of the
        // upload body whatever follows it.
        EXPECT_EQ(bodyOf(request).substr(0, std::string(c.body).size()), c.body) << c.name;
        EXPECT_EQ(request.cachePolicy, c.cache) << c.name;
        EXPECT_EQ(request.timeoutInterval, 60) << c.name;
        // PutWithData brings its own content type, so it is left out here and checked separately
        // after the loop.
        if (request.httpBody && !std::holds_alternative<E::PutWithData>(c.endpoint.endpointCase())) {
            EXPECT_EQ(request.headers.value("Content-Type"), "application/json") << c.name;
        }
    }
    EXPECT_EQ(E(E::GetExternalAuthenticationTokens{ExternalAuthenticationType::apple, {"v", "c", {"s"}, {}, {}}, {{"X-Device", "d1"}}})
                  .asURLRequest().headers.value("X-Device"), "d1");
    const auto upload = E(E::PutWithData{"/upload", bytesOf("abc"), "text/plain"}).asURLRequest();
    EXPECT_EQ(upload.headers.value("Content-Type"), "text/plain");
    EXPECT_EQ(bodyOf(upload), "abc");
    // Without a body there is nothing to describe, so no Content-Type may be set.
    EXPECT_FALSE(E(E::Post{"/v1/x", std::nullopt}).asURLRequest().headers.contains("Content-Type"));
}

TEST(EndpointTest, UnbuildableRequestsThrow)
{
    // CR and LF would end the request line and begin a new header, so building the request has to
    // fail instead of passing them on.
    EXPECT_THROW(E(E::Get{"/a\r\nHost: evil", std::nullopt}).asURLRequest(), std::invalid_argument);
    // The explicit length 4 keeps the NUL and the "b" after it; built from the bare literal, the
    // string would stop at "/a".
    EXPECT_THROW(E(E::Get{std::string("/a\0b", 4), std::nullopt}).asURLRequest(), std::invalid_argument);
    // The byte 0xFF never occurs in UTF-8, so this value has no JSON form. The test accepts an
    // exception of whatever type.
    Parameters invalid{{"k", std::string("\xff")}};
    EXPECT_ANY_THROW(E(E::Post{"/p", invalid}).asURLRequest());
}

TEST(HostRoutingTest, PathPrefixTable)
{
    auto hosts = std::make_shared<OTApiHostData>("api.test", "auth.test", "stats.test", "se.test");
    OTRequestHostAdaptor adaptor(hosts);
    // Rows sit on both sides of each boundary. "/v1/challenge" and "/v2/oauth" lack the trailing
    // slash and go to the default host, whereas "/vpnstatsextra/x" still matches because that
    // prefix ends without a slash. "/rallent/v1/bes" is one letter short, and "/V1/..." shows that
    // case counts.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/v1/challenge/google", "auth.test"},
        {"/v1/challenge", "api.test"},
        {"/v2/oauth/signup", "auth.test"},
        {"/v2/oauth/apple", "auth.test"},
        {"/v2/oauth", "api.test"},
        {"/vpnstats", "stats.test"},
        {"/vpnstatsextra/x", "stats.test"},
        {"/rallent/v1/best", "se.test"},
        {"/rallent/v1/bes", "api.test"},
        {"/v4/server/clusters/all", "api.test"},
        {"/V1/challenge/google", "api.test"},
        {"", "api.test"},
    };
    for (const auto& [path, host] : cases) {
        EXPECT_EQ(adaptor.hostFor(path), host) << path;
    }
    hosts->setIsRestricted(true);
    // The adaptor already exists and shares this object, so the next lookup must see the new host:
    // it can't work from a copy taken at construction.
    hosts->setHost("other.test");
    EXPECT_EQ(adaptor.hostFor("/v1/user"), "other.test");
    EXPECT_TRUE(hosts->isRestricted());

    auto session = HTTP::Session::make();
    HTTP::URLRequest absolute;
    absolute.url = HTTP::URL::parse("http://elsewhere.example:8443/vpnstats?x=1");
    std::optional<HTTP::URLRequest> adapted;
    // The callback fills a local that is checked straight afterwards, so adapt has to deliver its
    // result before it returns. std::get throws if the result holds an exception instead of a
    // request.
    adaptor.adapt(absolute, *session, [&](HTTP::AdaptResult result) { adapted = std::get<HTTP::URLRequest>(result); });
    ASSERT_TRUE(adapted);
    // Scheme and host are replaced, while port 8443, path and query survive. The host is chosen by
    // the path alone, not by the host already in the URL.
    EXPECT_EQ(adapted->url->absoluteString(), "https://stats.test:8443/vpnstats?x=1");

    bool failed = false;
    // The failure must arrive through the callback as an exception_ptr, not as a throw. Because
    // failed starts out false, a callback that is never called fails the test too.
    adaptor.adapt(HTTP::URLRequest{}, *session, [&](HTTP::AdaptResult result) {
        failed = std::holds_alternative<std::exception_ptr>(result);
    });
    EXPECT_TRUE(failed) << "a request without a URL fails adaptation";
}

TEST(DefaultRouteTest, RouteTables)
{
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // A default route has destination and mask both zero. Flags 0003 combine up (0x1) and gateway
    // (0x2).
    EXPECT_TRUE(HTTP::hasIPv4DefaultRoute(header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"));
    EXPECT_FALSE(HTTP::hasIPv4DefaultRoute(header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"));
    // 0202 has the reject bit (0x200) and the gateway bit but not the up bit, so zero destination
    // and mask aren't enough.
    EXPECT_FALSE(HTTP::hasIPv4DefaultRoute(header + "eth0\t00000000\t010200C0\t0202\t0\t0\t0\t00000000\t0\t0\t0\n"))
        << "a route that is down or rejecting does not count";
    // The column titles alone must not be taken for a route.
    EXPECT_FALSE(HTTP::hasIPv4DefaultRoute(header));
    const std::string zero(32, '0');
    // The IPv6 table has no title line. Its first two fields are destination and prefix length,
    // and the flags stand just before the interface name.
    EXPECT_TRUE(HTTP::hasIPv6DefaultRoute(zero + " 00 " + zero + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"));
    EXPECT_FALSE(HTTP::hasIPv6DefaultRoute(zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n"))
        << "the kernel's unreachable default";
}

TEST(JSONTextTest, PrettyPrintedWithSortedKeysOrNothing)
{
    EXPECT_EQ(jsonString(bytesOf(R"({"b":1,"a":[true]})")), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
    EXPECT_EQ(jsonString(bytesOf("[]")), "[]");
    // Only an object or array counts as JSON text here, so scalars are refused along with
    // truncated and empty input. A default nlohmann parse accepts a repeated key, so the last
    // entry pins a stricter rule.
    for (const char* bad : {"3", "\"text\"", "{", "", "{\"a\":1,\"a\":2}"}) {
        EXPECT_FALSE(jsonString(bytesOf(bad))) << bad;
    }
    EXPECT_EQ(jsonString(Parameters{{"z", 1}, {"y", nullptr}}), "{\n  \"y\": null,\n  \"z\": 1\n}");
    EXPECT_FALSE(jsonString(Parameters{{"bad", std::string("\xff")}})) << "text that is not UTF-8";
}
