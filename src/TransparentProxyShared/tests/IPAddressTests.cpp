/*
 * Checks that IPv4 and IPv6 values come out the same whether built from network-order bytes or
 * from text, and that input which is not exactly one address yields an empty optional. Values are
 * taken through bytes, text, equality and hash, since each must agree with the others.
 */
#include "TransparentProxyShared/IPv4.hpp"
#include "TransparentProxyShared/IPv6.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace TransparentProxyShared;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IPv4Test, IntegerNetworkBytesAndTextAgree)
{
    const IPv4 fromInteger(0x01020304u);
    const auto fromBytes = IPv4::fromNetworkBytes(Bytes{1, 2, 3, 4});
    // ASSERT ends the test here, so the dereferences below never touch an empty optional.
    ASSERT_TRUE(fromBytes);
    EXPECT_EQ(fromInteger, *fromBytes);
    EXPECT_EQ(fromInteger.presentation(), "1.2.3.4");
    EXPECT_EQ(fromInteger.debugDescription(), "1.2.3.4");
    EXPECT_EQ(fromInteger.bytes(), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(IPv4(0x7F000001u).presentation(), "127.0.0.1");
    EXPECT_EQ(IPv4::fromPresentation("1.2.3.4"), fromInteger);
    EXPECT_EQ(std::hash<IPv4>{}(fromInteger), std::hash<IPv4>{}(*fromBytes));
}

TEST(IPv4Test, RefusesWhatIsNotOneAddress)
{
    EXPECT_FALSE(IPv4::fromNetworkBytes(Bytes{1, 2, 3}));
    EXPECT_FALSE(IPv4::fromNetworkBytes(Bytes{1, 2, 3, 4, 5}));
    for (const char* text : {"1.2.3.256", "", "::1", "1.2.3", "1.2.3.4 ", "0x7f.1.1.1"}) {
        EXPECT_FALSE(IPv4::fromPresentation(text)) << text;
    }
    // The explicit length keeps the NUL and the tail: 7 + 1 + 4 = 12 bytes. A parser that stopped
    // at the NUL would accept this as 1.2.3.4.
    EXPECT_FALSE(IPv4::fromPresentation(std::string("1.2.3.4\0junk", 12)));
}

TEST(IPv6Test, LoopbackFromBytesEqualsLoopbackFromText)
{
    Bytes loopback(16, 0);
    loopback[15] = 1;
    const auto fromBytes = IPv6::fromNetworkBytes(loopback);
    const auto fromText = IPv6::fromPresentation("::1");
    ASSERT_TRUE(fromBytes && fromText);
    EXPECT_EQ(fromBytes->presentation(), "::1");
    EXPECT_EQ(fromBytes->debugDescription(), "::1");
    EXPECT_EQ(*fromBytes, *fromText);
    EXPECT_EQ(fromText->bytes(), loopback);
    // Differently written texts of one address are one value.
    const auto longForm = IPv6::fromPresentation("0:0:0:0:0:0:0:1");
    // The set shrinks to one element only if both the hash and the equality agree.
    EXPECT_EQ(std::unordered_set<IPv6>({*fromText, *longForm}).size(), 1u);
}

TEST(IPv6Test, RefusesWhatIsNotOneAddress)
{
    EXPECT_FALSE(IPv6::fromNetworkBytes(Bytes(15, 0)));
    EXPECT_FALSE(IPv6::fromNetworkBytes(Bytes(17, 0)));
    EXPECT_FALSE(IPv6::fromPresentation("1.2.3.4"));
    EXPECT_FALSE(IPv6::fromPresentation("1::2::3"));
}

TEST(IPAddressTest, TextAndBytesRoundTrip)
{
    for (const char* text : {"0.0.0.0", "255.255.255.255", "10.20.30.40"}) {
        const auto ip = IPv4::fromPresentation(text);
        ASSERT_TRUE(ip) << text;
        EXPECT_EQ(ip->presentation(), text);
        EXPECT_EQ(IPv4::fromNetworkBytes(ip->bytes()), ip);
    }
    for (const char* text : {"::", "2001:db8::8a2e:370:7334", "fe80::1", "::ffff:1.2.3.4"}) {
        const auto ip = IPv6::fromPresentation(text);
        ASSERT_TRUE(ip) << text;
        // The texts must already be in the form that presentation() writes, or this comparison
        // fails: the long form of loopback would come back as "::1".
        EXPECT_EQ(ip->presentation(), text);
        EXPECT_EQ(IPv6::fromNetworkBytes(ip->bytes()), ip);
    }
}

} // namespace
