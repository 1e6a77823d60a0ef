/*
 * Checks the nft table text rendered from proxy settings and options, then the rule and endpoint
 * types those settings are made of. Whole tables are compared with golden files; single
 * properties, such as the place of a rule, are checked by searching the text. Invalid input is
 * refused at two points: a malformed network rule throws when it is constructed, while well-formed
 * rules and options that the table cannot express make the renderer throw.
 */
#include "Platform/NetworkExtension/TransparentProxyTable.hpp"
#include "Platform/tests/TransparentProxyTableSettings.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace NE = Platform::NetworkExtension;
namespace Fx = TransparentProxyTableFixtures;

TEST(TransparentProxyTable, RendersTheGoldenTables)
{
    const struct {
        const char* fixture;
        std::function<NE::NETransparentProxyNetworkSettings()> settings;
    } cases[] = {
        {"proxy-settings.nft", Fx::proxySettings},
        {"mixed-settings.nft", Fx::mixedSettings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string expected = Fx::readFixture(c.fixture);
        // Checked first because a missing file reads as empty text; the failure then names the
        // path instead of showing a whole table as the difference.
        ASSERT_FALSE(expected.empty()) << "missing fixture " << Fx::fixturePath(c.fixture);
        EXPECT_EQ(NE::renderTransparentProxyTable(c.settings(), Fx::fixtureOptions()), expected);
    }
}

TEST(TransparentProxyTable, TheVpnsOwnTrafficIsExemptAndOnlyOurMarkBitsChange)
{
    auto options = Fx::fixtureOptions();
    options.exemptMarks = {{0xca6c, 0xffff}, {0x00080000, 0x00ff0000}};
    options.exemptCgroups = {"system.slice/wg-quick@wg0.service"};
    const auto text = NE::renderTransparentProxyTable(Fx::proxySettings(), options);
    // Matches a rule as a whole line, with its two tabs and the newline, so a longer rule that
    // contains the text is not found.
    const auto position = [&](const std::string& line) { return text.find("\t\t" + line + "\n"); };
    const auto marked = position("meta l4proto { tcp, udp } goto decide");
    // Must be found before its position is compared: npos is the largest value, so the order
    // checks against a missing line would pass.
    ASSERT_NE(marked, std::string::npos) << text;
    // Handed back for good on the first packet: later ones leave at the first rule.
    const std::string handedBack = " ct mark set ct mark & 0xf0ffffff | 0x02000000 return";
    // The mask 0xf0ffffff clears only bits 24 to 27 and the OR then writes the new state there: a
    // connection mark of 0x01001234 becomes 0x02001234, so the other bits survive.
    for (const std::string& line : {"meta mark & 0x0000ffff == 0x0000ca6c" + handedBack, "meta mark & 0x00ff0000 == 0x00080000" + handedBack,
                                   std::string("jump exempt_cgroups")}) {
        SCOPED_TRACE(line);
        ASSERT_NE(position(line), std::string::npos) << text;
        // Before anything could take the packet.
        EXPECT_LT(position(line), position("meta mark & 0x0f000000 == 0x01000000 ct mark set ct mark & 0xf0ffffff | 0x01000000 return"));
        EXPECT_LT(position(line), marked);
    }
    // The cgroups' own chain is filled by id once the table is loaded; no path is resolved by nft.
    EXPECT_NE(text.find("\tchain exempt_cgroups {\n\t}\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("system.slice"), std::string::npos) << text;
    options.exemptCgroups.clear();
    EXPECT_EQ(NE::renderTransparentProxyTable(Fx::proxySettings(), options).find("exempt_cgroups"), std::string::npos);
}

TEST(TransparentProxyTable, WithoutIncludedRulesNothingIsOffered)
{
    auto settings = Fx::proxySettings();
    settings.includedNetworkRules.reset();
    const auto text = NE::renderTransparentProxyTable(settings, Fx::fixtureOptions());
    // With no included rules, no rule sends packets on to be decided, yet the excluded ones are
    // still written.
    EXPECT_EQ(text.find("goto decide"), std::string::npos) << text;
    EXPECT_NE(text.find("ip daddr 10.0.0.0/8 return"), std::string::npos) << text;
}

TEST(TransparentProxyTable, RefusesWhatTheTableCannotExpress)
{
    const auto inbound = [] {
        auto settings = Fx::proxySettings();
        // proxySettings excludes eight networks, so this becomes the ninth, and the message counts
        // from one.
        settings.excludedNetworkRules->push_back(
            NE::NENetworkRule(std::nullopt, 0, std::nullopt, 0, NE::NENetworkRuleProtocol::any, NE::NETrafficDirection::inbound));
        return settings;
    };
    // Each case spoils one thing in input that otherwise renders. 0x10000000 has no bit inside
    // 0x0f000000, so it cannot be one of the table's own marks. 0x1ca6c has a bit outside its mask
    // 0xffff, so a masked packet mark could never equal it. A table name becomes part of the nft
    // text, where a semicolon would start another command.
    const struct {
        const char* name;
        std::function<NE::NETransparentProxyNetworkSettings()> settings;
        std::function<void(NE::TransparentProxyTableOptions&)> adjust;
        const char* mentions;
    } cases[] = {
        {"inbound rule", inbound, [](auto&) {}, "excluded rule 9"},
        {"tcp port 0", Fx::proxySettings, [](auto& o) { o.tcpListenerPort = 0; }, "ports"},
        {"udp port 0", Fx::proxySettings, [](auto& o) { o.udpListenerPort = 0; }, "ports"},
        {"equal marks", Fx::proxySettings, [](auto& o) { o.bypassMark = o.interceptMark; }, "marks"},
        {"zero mark", Fx::proxySettings, [](auto& o) { o.interceptMark = 0; }, "marks"},
        {"mark outside our bits", Fx::proxySettings, [](auto& o) { o.bypassMark = 0x10000000; }, "own mark mask"},
        {"exempt mark outside its mask", Fx::proxySettings, [](auto& o) { o.exemptMarks = {{0x1ca6c, 0xffff}}; }, "exempt mark"},
        {"exempt mark without mask", Fx::proxySettings, [](auto& o) { o.exemptMarks = {{0, 0}}; }, "exempt mark"},
        {"cgroup climbing out", Fx::proxySettings, [](auto& o) { o.exemptCgroups = {"system.slice/../x"}; }, "exempt cgroup"},
        {"cgroup with a quote", Fx::proxySettings, [](auto& o) { o.exemptCgroups = {"a\" return"}; }, "exempt cgroup"},
        {"absolute cgroup", Fx::proxySettings, [](auto& o) { o.exemptCgroups = {"/system.slice"}; }, "exempt cgroup"},
        {"name with space", Fx::proxySettings, [](auto& o) { o.tableName = "ours; flush ruleset"; }, "table name"},
        {"name starting with digit", Fx::proxySettings, [](auto& o) { o.tableName = "1abc"; }, "table name"},
        {"empty name", Fx::proxySettings, [](auto& o) { o.tableName.clear(); }, "table name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Fx::fixtureOptions();
        c.adjust(options);
        try {
            NE::renderTransparentProxyTable(c.settings(), options);
            // Reached only when rendering returned. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "rendered";
        } catch (const NE::TransparentProxyTableError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

TEST(TransparentProxyTable, RemovalDeclaresTheTableBeforeDeletingIt)
{
    // In nft, declaring a table creates it if it is absent, so the delete after it works whether
    // or not the table was loaded; deleting alone would be an error when there is none.
    EXPECT_EQ(NE::renderTransparentProxyTableRemoval(Fx::fixtureOptions()),
              "table inet orvanta_tproxy\ndelete table inet orvanta_tproxy\n");
}

TEST(NetworkRule, RefusesRulesThePlatformWouldRefuse)
{
    using P = NE::NENetworkRuleProtocol;
    // Several cases sit one past a limit: IPv4 prefixes end at 32, IPv6 prefixes at 128 and ports
    // at 65535. An IPv4 remote with an IPv6 local is refused too, since no packet could match
    // both.
    const struct {
        const char* name;
        std::optional<NE::NWHostEndpoint> remote;
        std::uint32_t remotePrefix;
        std::optional<NE::NWHostEndpoint> local;
        std::uint32_t localPrefix;
        P protocol;
    } cases[] = {
        {"host name", Fx::host("example.com"), 8, std::nullopt, 0, P::any},
        {"IPv4 prefix 33", Fx::host("10.0.0.0"), 33, std::nullopt, 0, P::any},
        {"IPv6 prefix 129", Fx::host("fc00::"), 129, std::nullopt, 0, P::any},
        {"port text", Fx::host("10.0.0.0", "http"), 8, std::nullopt, 0, P::any},
        {"port too large", Fx::host("10.0.0.0", "65536"), 8, std::nullopt, 0, P::any},
        {"negative port", Fx::host("10.0.0.0", "-1"), 8, std::nullopt, 0, P::any},
        {"empty port", Fx::host("10.0.0.0", ""), 8, std::nullopt, 0, P::any},
        {"local prefix 40", std::nullopt, 0, Fx::host("192.0.2.0"), 40, P::any},
        {"mixed families", Fx::host("10.0.0.0"), 8, Fx::host("fc00::"), 7, P::any},
        {"unknown protocol", std::nullopt, 0, std::nullopt, 0, static_cast<P>(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(NE::NENetworkRule(c.remote, c.remotePrefix, c.local, c.localPrefix, c.protocol, NE::NETrafficDirection::outbound),
                     NE::InvalidNetworkRuleError);
    }
}

TEST(NetworkRule, KeepsWhatItWasGivenAndIgnoresThePrefixOfAMissingNetwork)
{
    const NE::NENetworkRule full(Fx::host("fe80::", "0"), 10, Fx::host("fe80::1"), 64, NE::NENetworkRuleProtocol::UDP,
                                 NE::NETrafficDirection::outbound);
    EXPECT_EQ(full.matchRemoteEndpoint(), Fx::host("fe80::", "0"));
    EXPECT_EQ(full.matchRemotePrefix(), 10u);
    // The local address comes back as given, with its host bit: fe80::1 is not reduced to fe80::
    // although the prefix is 64.
    EXPECT_EQ(full.matchLocalNetwork(), Fx::host("fe80::1"));
    EXPECT_EQ(full.matchLocalPrefix(), 64u);
    EXPECT_EQ(full.matchProtocol(), NE::NENetworkRuleProtocol::UDP);

    // Prefixes 24 and 12 have no address to apply to, so both read back as 0.
    const NE::NENetworkRule none(std::nullopt, 24, std::nullopt, 12, NE::NENetworkRuleProtocol::any, NE::NETrafficDirection::outbound);
    EXPECT_EQ(none.matchRemotePrefix(), 0u);
    EXPECT_EQ(none.matchLocalPrefix(), 0u);
}

TEST(NetworkEndpoint, DescribesAndComparesHostEndpoints)
{
    EXPECT_EQ(Fx::host("1.1.1.1", "53").description(), "1.1.1.1:53");
    // IPv6 text has colons of its own, so brackets set it apart from the port.
    EXPECT_EQ(Fx::host("2001:db8::1", "443").description(), "[2001:db8::1]:443");
    const NE::NWEndpoint opaque(NE::NWOpaqueEndpoint{"bonjour://printer"});
    EXPECT_EQ(opaque.hostEndpoint(), nullptr);
    EXPECT_EQ(opaque.description(), "bonjour://printer");
    const NE::NWEndpoint hostEndpoint(Fx::host("1.1.1.1", "53"));
    ASSERT_NE(hostEndpoint.hostEndpoint(), nullptr);
    EXPECT_EQ(hostEndpoint.asHostEndpoint(), Fx::host("1.1.1.1", "53"));
    EXPECT_NE(Fx::host("1.1.1.1", "53"), Fx::host("1.1.1.1", "5353"));
    // Equality depends on the kind as well as the text: host "a" with port "1" would read a:1, the
    // same characters as the opaque endpoint.
    EXPECT_NE(NE::NWEndpoint(Fx::host("a", "1")), NE::NWEndpoint(NE::NWOpaqueEndpoint{"a:1"}));
}

} // namespace
