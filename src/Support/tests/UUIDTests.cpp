/*
 * Checks UUID parsing, formatting and random generation through the public interface, using the
 * text form as the common ground.
 */
#include "Support/UUID.hpp"

#include <gtest/gtest.h>

#include <set>

TEST(UUIDTests, ParsesEitherCaseAndWritesUpperCase)
{
    auto lower = Support::UUID::fromString("0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b");
    auto upper = Support::UUID::fromString("0F8A1B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
    // Stops the test here if either parse failed, before the results are dereferenced.
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->uuidString(), "0F8A1B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
    EXPECT_EQ(Support::UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTests, RejectsMalformedTexts)
{
    // The fifth text has a leading space but one digit fewer, so its length is still 36 and a
    // length check alone would accept it.
    for (const char* text : {"", "0f8a1b2c3d4e4f508a6b7c8d9e0f1a2b", "{0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b}",
                             "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2g", " 0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2",
                             "0f8a1b2c+3d4e-4f50-8a6b-7c8d9e0f1a2b"}) {
        EXPECT_FALSE(Support::UUID::fromString(text)) << text;
    }
}

TEST(UUIDTests, RandomIdentifiersAreVersionFourAndDistinct)
{
    std::set<Support::UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = Support::UUID::random();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        // The top two bits of byte 8 must be binary 10: 0x8A >> 6 is 2.
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
        EXPECT_EQ(Support::UUID::fromString(id.uuidString()), id);
        seen.insert(id);
    }
    // The set drops duplicates, so a single repeat would leave fewer than 1000.
    EXPECT_EQ(seen.size(), 1000u);
}
