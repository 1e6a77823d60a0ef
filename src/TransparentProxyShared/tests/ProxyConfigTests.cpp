/*
 * Pins down the JSON form of ProxyConfig, ProxyMessage and ProxyError, the kind of error that bad
 * JSON raises, the rule for interface names and the choice of address in bindIPv4. The coding
 * tests compare whole strings, so a renamed or reordered member shows up at once. The binding
 * tests pass in hand-built interface lists through bindIPv4For; the last one asks the running
 * system instead.
 */
#include "TransparentProxyShared/ProxyConfig.hpp"
#include "TransparentProxyShared/ProxyError.hpp"
#include "TransparentProxyShared/ProxyMessage.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

using namespace TransparentProxyShared;
using Support::Coding::DecodingError;

namespace {

// Initialised by position: hostnames, apps, interface, VPN flag. The two lists accept the same
// kind of values, so swapping them would still compile and only the JSON comparison below would
// show it.
const ProxyConfig sampleConfig{{"example.com", "vpn.test"}, {"com.maker.app", "/usr/bin/tool"}, "en0", true};

TEST(ProxyConfigCodingTest, RoundTripsAndWritesEveryMember)
{
    const std::string text = Support::Coding::encode(sampleConfig);
    // Members are written in alphabetical order, not in the order of the struct, and without
    // spaces. The slashes in the path stay unescaped.
    EXPECT_EQ(text, R"({"bindInterface":"en0","bypassApps":["com.maker.app","/usr/bin/tool"],)"
                    R"("bypassHostnames":["example.com","vpn.test"],"isVpnConnected":true})");
    EXPECT_EQ(Support::Coding::decode<ProxyConfig>(text), sampleConfig);

    // Empty values are still written out, as "" and []. Leaving one out would make the text
    // undecodable, because a missing member is an error.
    const ProxyConfig empty{{}, {}, "", false};
    EXPECT_EQ(Support::Coding::encode(empty),
              R"({"bindInterface":"","bypassApps":[],"bypassHostnames":[],"isVpnConnected":false})");
    EXPECT_EQ(Support::Coding::decode<ProxyConfig>(Support::Coding::encode(empty)), empty);
}

TEST(InterfaceNameTest, TakesOnlyNamesTheKernelCouldGive)
{
    // The name is a std::string so that embedded NUL bytes survive: std::string("eth0\0", 5) has
    // five bytes, while a plain C string would shrink to the valid "eth0". The limit lies between
    // the 15 and 16 byte cases, as Linux keeps a name in 16 bytes including the closing NUL.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"eth0", true},
        {"e", true},
        {"wlp0s20f3", true},
        {"veth-pf.a_1@x", true},
        {std::string(15, 'n'), true},
        {std::string(16, 'n'), false},
        {std::string(100000, 'n'), false},
        {"", false},
        {std::string("eth0\0", 5), false},
        {std::string("\0", 1), false},
        {"eth/0", false},
        {"eth0:1", false},
        {"eth 0", false},
        {"eth0\n", false},
        {"\teth0", false},
        {".", false},
        {"..", false},
    };
    for (const auto& c : cases) {
        // Only the first 20 bytes are printed, so that a failure of the 100000 byte case stays
        // readable; the size tells the long cases apart.
        EXPECT_EQ(isInterfaceName(c.name), c.valid) << c.name.substr(0, 20) << " (" << c.name.size() << " bytes)";
    }
}

TEST(ProxyConfigCodingTest, ExtraMembersAreIgnoredAndLost)
{
    const auto config = Support::Coding::decode<ProxyConfig>(
        R"({"bypassHostnames":["a"],"bypassApps":[],"bindInterface":"en1","isVpnConnected":false,"future":{"x":1}})");
    EXPECT_EQ(config, (ProxyConfig{{"a"}, {}, "en1", false}));
    EXPECT_EQ(Support::Coding::encode(config).find("future"), std::string::npos);
}

TEST(ProxyConfigCodingTest, RefusesMissingNullOrMistypedMembers)
{
    // The three kinds keep apart a member that is absent (keyNotFound), one that is null
    // (valueNotFound) and one of the wrong type (typeMismatch). Neither 1 nor "true" passes for a
    // boolean, and one bad element refuses the whole list.
    const struct {
        const char* json;
        DecodingError::Kind kind;
    } cases[] = {
        {R"({"bypassHostnames":[],"bypassApps":[],"bindInterface":"en0"})", DecodingError::Kind::keyNotFound},
        {R"({"bypassHostnames":[],"bypassApps":[],"bindInterface":"en0","isVpnConnected":1})", DecodingError::Kind::typeMismatch},
        {R"({"bypassHostnames":[],"bypassApps":[],"bindInterface":"en0","isVpnConnected":"true"})", DecodingError::Kind::typeMismatch},
        {R"({"bypassHostnames":[],"bypassApps":[],"bindInterface":null,"isVpnConnected":true})", DecodingError::Kind::valueNotFound},
        {R"({"bypassHostnames":["a",2],"bypassApps":[],"bindInterface":"en0","isVpnConnected":true})", DecodingError::Kind::typeMismatch},
        {R"(["bypassHostnames"])", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        try {
            Support::Coding::decode<ProxyConfig>(c.json);
            // Reached only when decode returns normally. It records the failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json;
        }
    }
}

TEST(ProxyMessageCodingTest, CaseObjectWithPositionalPayload)
{
    const auto message = ProxyMessage::proxyConfigUpdate(sampleConfig);
    const std::string text = Support::Coding::encode(message);
    EXPECT_EQ(text, R"({"proxyConfigUpdate":{"_0":)" + Support::Coding::encode(sampleConfig) + "}}");
    EXPECT_EQ(Support::Coding::decode<ProxyMessage>(text), message);

    // Unrecognised members beside the case are not counted.
    const auto withExtra = Support::Coding::decode<ProxyMessage>(
        R"({"other":1,"proxyConfigUpdate":{"_0":{"bypassHostnames":[],"bypassApps":[],"bindInterface":"x","isVpnConnected":true}}})");
    EXPECT_EQ(withExtra.config.bindInterface, "x");
}

TEST(ProxyMessageCodingTest, RefusesObjectsWithoutTheCaseOrPayload)
{
    // With no known case in the object the error is typeMismatch, even if an unknown member is
    // present. Once the case is there but lacks "_0", as in the check after the loop, it is
    // keyNotFound.
    for (const char* json : {"{}", R"({"other":{"_0":{}}})"}) {
        try {
            Support::Coding::decode<ProxyMessage>(json);
            ADD_FAILURE() << json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << json;
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.") << json;
        }
    }
    try {
        Support::Coding::decode<ProxyMessage>(R"({"proxyConfigUpdate":{}})");
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    }
    EXPECT_THROW(Support::Coding::decode<ProxyMessage>("[]"), DecodingError);
}

TEST(ProxyErrorTest, DescriptionsAndCoding)
{
    const auto error = ProxyError::messageDecodingError("x");
    EXPECT_EQ(error.shortDescription(), "messageDecodingError");
    EXPECT_EQ(error.localizedDescription(), "ProxyError.messageDecodingError: x");
    const std::string text = Support::Coding::encode(error);
    EXPECT_EQ(text, R"({"messageDecodingError":{"_0":"x"}})");
    EXPECT_EQ(Support::Coding::decode<ProxyError>(text), error);
    // The case is right but its payload is a number; the next line has a good payload under an
    // unknown case. Both must throw.
    EXPECT_THROW(Support::Coding::decode<ProxyError>(R"({"messageDecodingError":{"_0":3}})"), DecodingError);
    EXPECT_THROW(Support::Coding::decode<ProxyError>(R"({"x":{"_0":"a"}})"), DecodingError);
}

// Fixed interface lists for bindIPv4.
InterfaceAddress ipv4(const char* name, const char* text)
{
    // Zeroed first, so that the port and padding bytes are defined when the whole struct is copied
    // out below. The result of inet_pton is not looked at, so callers must pass valid IPv4 text.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return {name, std::vector<std::uint8_t>(bytes, bytes + sizeof(address))};
}

InterfaceAddress ipv6(const char* name, const char* text)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return {name, std::vector<std::uint8_t>(bytes, bytes + sizeof(address))};
}

std::optional<std::string> bindIPv4For(const std::string& interface,
                                       std::optional<std::vector<InterfaceAddress>> list)
{
    // The list is handed over through a callable in place of the system query. An empty optional
    // stands for a query that failed, which differs from a query that found no interfaces.
    ProxyConfig config{{}, {}, interface, true};
    return config.bindIPv4([&list] { return list; });
}

TEST(BindIPv4Test, PicksTheLastIPv4AddressOfTheInterface)
{
    InterfaceAddress truncated = ipv4("en0", "10.9.9.9");
    // Four bytes still hold the address family and the port, but the IPv4 address itself starts at
    // offset 4 and is gone.
    truncated.address->resize(4);  // a conversion that fails
    InterfaceAddress noAddress{"en0", std::nullopt};
    InterfaceAddress noName{std::nullopt, ipv4("x", "10.8.8.8").address};
    InterfaceAddress badName = ipv4("en0", "10.7.7.7");
    // The byte 0xFF never occurs in UTF-8. One case below asks for exactly these three bytes and
    // still expects nothing, so equal bytes alone do not make a match.
    badName.name = std::string("en\xff", 3);

    const struct {
        const char* what;
        std::string interface;
        std::optional<std::vector<InterfaceAddress>> list;
        std::optional<std::string> expected;
    } cases[] = {
        {"later address wins", "en0", std::vector{ipv4("en0", "10.0.0.1"), ipv4("en1", "10.0.0.2"), ipv4("en0", "10.0.0.3")}, "10.0.0.3"},
        {"only IPv6", "en0", std::vector{ipv6("en0", "fe80::1"), ipv4("en1", "10.0.0.2")}, std::nullopt},
        {"query fails", "en0", std::nullopt, std::nullopt},
        {"empty interface name", "", std::vector{ipv4("en0", "10.0.0.1")}, std::nullopt},
        {"failed conversion skipped", "en0", std::vector{ipv4("en0", "10.0.0.1"), truncated}, "10.0.0.1"},
        {"only a failed conversion", "en0", std::vector{truncated}, std::nullopt},
        {"entries without name or address", "en0", std::vector{noAddress, noName, ipv4("en0", "10.0.0.4")}, "10.0.0.4"},
        {"name not UTF-8", std::string("en\xff", 3), std::vector{badName}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bindIPv4For(c.interface, c.list), c.expected) << c.what;
    }
}

TEST(BindIPv4Test, LoopbackOfThisMachine)
{
    // lo carries 127.0.0.1 once it is up; a bare network namespace may leave it without one.
    const auto loopback = ProxyConfig{{}, {}, "lo", false}.bindIPv4();
    // The streamed dereference is evaluated only when the check fails, and it can fail only if
    // there is a value.
    EXPECT_TRUE(!loopback || *loopback == "127.0.0.1") << *loopback;
    // At 18 bytes this name is longer than an interface name can be, so no machine can have it.
    EXPECT_EQ((ProxyConfig{{}, {}, "no-such-interface0", false}.bindIPv4()), std::nullopt);
}

} // namespace
