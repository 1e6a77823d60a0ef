/*
 * These tests check how CIDR text and address-and-mask pairs become a NetInfo, when one NetInfo
 * contains another, and how NetUtils turns address text into bytes. Unusable input is expected to
 * come back as an empty optional, so each value is tested for presence before its fields are read.
 */
#include "OVModels/Probes/NetInfo.hpp"

#include <gtest/gtest.h>

using OVModels::NetInfo;
using OVModels::NetUtils;
using Bytes = std::vector<std::uint8_t>;

TEST(NetInfo, FromCIDRTable)
{
    struct Row {
        const char* text;
        const char* netmask; // nullptr: no value
        std::int64_t cidr;
    };
    // A prefix beyond the family's width is clamped, so /33 gives 32 and /200 gives 128. The
    // largest int64 is still clamped, while a number too big for int64 is refused. One leading
    // plus passes; a minus, a space or trailing text does not.
    const Row rows[] = {
        {"192.168.1.77/24", "255.255.255.0", 24},
        {"10.0.0.0/8", "255.0.0.0", 8},
        {"10.0.0.0/0", "0.0.0.0", 0},
        {"10.0.0.0/33", "255.255.255.255", 32},
        {"10.0.0.0/+8", "255.0.0.0", 8},
        {"10.0.0.0/9223372036854775807", "255.255.255.255", 32},
        {"10.0.0.0/13", "255.248.0.0", 13},
        {"fe80::1/64", "ffff:ffff:ffff:ffff:0:0:0:0", 64},
        {"fe80::1/70", "ffff:ffff:ffff:ffff:fc00:0:0:0", 70},
        {"::/200", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
        {"10.0.0.0", nullptr, 0},
        {"10.0.0.0/8/8", nullptr, 0},
        {"10.0.0.0/", nullptr, 0},
        {"10.0.0.0/ 8", nullptr, 0},
        {"10.0.0.0/eight", nullptr, 0},
        {"10.0.0.0/8x", nullptr, 0},
        {"10.0.0.0/-1", nullptr, 0},
        {"10.0.0.0/+-1", nullptr, 0},
        {"10.0.0.0/99999999999999999999", nullptr, 0},
        {"10.0.300.0/8", nullptr, 0},
        {"/8", nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto info = NetInfo::fromCIDR(row.text);
        if (!row.netmask) {
            EXPECT_FALSE(info.has_value());
            continue;
        }
        // ASSERT ends the whole test here, because dereferencing an empty optional below would be
        // undefined.
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->netmask(), row.netmask);
        EXPECT_EQ(info->cidr(), row.cidr);
        EXPECT_FALSE(info->name().has_value());
    }
}

TEST(NetInfo, FieldsKeepTheAddressAndMaskTheNetwork)
{
    const auto v4 = NetInfo::fromCIDR("192.168.1.77/24");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->ip(), "192.168.1.77");
    EXPECT_EQ(v4->ipBinary(), (Bytes{192, 168, 1, 77}));
    EXPECT_EQ(v4->network(), (Bytes{192, 168, 1, 0}));
    EXPECT_TRUE(v4->isIPv4());

    const auto v6 = NetInfo::fromCIDR("fe80::1/64");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->ipBinary().size(), 16u);
    EXPECT_FALSE(v6->isIPv4());
    EXPECT_EQ(v6->network()[0], 0xfe);
    EXPECT_EQ(v6->network()[15], 0);

    // A mask with a hole counts its ones.
    const auto holed = NetInfo::make(std::string("lan"), "10.1.2.3", "255.0.255.0");
    ASSERT_TRUE(holed);
    EXPECT_EQ(holed->cidr(), 16);
    EXPECT_EQ(holed->network(), (Bytes{10, 0, 2, 0}));
    EXPECT_EQ(holed->name(), "lan");

    // Address and mask must be of the same family, whichever of the two is IPv6.
    EXPECT_FALSE(NetInfo::make(std::nullopt, "fe80::1", "255.255.255.0"));
    EXPECT_FALSE(NetInfo::make(std::nullopt, "10.0.0.1", "ffff::"));
    EXPECT_FALSE(NetInfo::make(std::nullopt, "10.0.0.1", "mask"));
}

TEST(NetInfo, Contains)
{
    struct Row {
        const char* outer;
        const char* inner;
        bool contains;
    };
    const Row rows[] = {
        {"10.0.0.0/8", "10.1.0.0/16", true},
        {"10.1.0.0/16", "10.0.0.0/8", false},
        {"10.0.0.0/8", "10.0.0.0/8", true},
        {"10.0.0.0/8", "11.0.0.0/16", false},
        {"0.0.0.0/0", "203.0.113.9/32", true},
        {"192.168.1.77/24", "192.168.1.200/30", true},
        {"fe80::/10", "fe80::1/64", true},
        {"fe80::1/64", "fe80:0:0:1::/64", false},
        {"10.0.0.0/8", "a00::/64", false},
        {"a00::/8", "10.0.0.0/16", false},
        {"::/0", "0.0.0.0/0", false},
    };
    for (const auto& row : rows) {
        const auto a = NetInfo::fromCIDR(row.outer);
        const auto b = NetInfo::fromCIDR(row.inner);
        ASSERT_TRUE(a && b) << row.outer << " " << row.inner;
        EXPECT_EQ(a->contains(*b), row.contains) << row.outer << " contains " << row.inner;
    }
}

TEST(NetUtils, ParseIP)
{
    struct Row {
        const char* text;
        std::optional<Bytes> bytes;
    };
    const Row rows[] = {
        {"::", Bytes(16, 0)},
        {"10.0.0.1", Bytes{10, 0, 0, 1}},
        {"10.0.1", std::nullopt},
        {"10.0.0.256", std::nullopt},
        {"", std::nullopt},
        {"::ffff:1.2.3.4", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(NetUtils::parseIP(row.text), row.bytes) << row.text;
    }
    // The explicit length 13 keeps the NUL and the four letters in the view; a parser that stopped
    // at the NUL would accept 10.0.0.1.
    EXPECT_EQ(NetUtils::parseIP(std::string_view("10.0.0.1\0junk", 13)), std::nullopt);
}
