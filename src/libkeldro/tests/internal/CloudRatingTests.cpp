// Which objects the cloud lookup skips by their risk rating once a filter let them through.
extern "C" {
#include "cloud_instance.h"
}

#include <gtest/gtest.h>

namespace {

// Runs keldro_cloud_filtered_by_rating over a table of ratings; true means the object skips the
// lookup. An object value and a check value that are both set decide alone, otherwise the level is
// held against the check level.
TEST(CloudRiskRating, DecidesWhichObjectsSkipTheLookup)
{
    struct Case {
        const char* name;
        bool pe;
        int32_t value, level, checkValue, checkLevel;
        bool filtered;
    };
    // -1 stands for not set. A missing level filters only PE objects, and equality passes: value 5
    // against 5 is looked up although level 0 is below 4.
    const Case cases[] = {
        {"PE object without risk level", true, -1, -1, -1, 4, true},
        {"non-PE object without rating", false, -1, -1, -1, 4, false},
        {"non-PE object without rating, check value set", false, -1, -1, 5, 4, false},
        {"level below the check level", false, -1, 3, -1, 4, true},
        {"level at the check level", true, -1, 4, -1, 4, false},
        {"check value 5, object value 3", false, 3, 7, 5, 4, true},
        {"check value 5, object value -1", true, -1, 7, 5, 4, false},
        {"check value 5, object value 5", false, 5, 0, 5, 4, false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(keldro_cloud_filtered_by_rating(test.pe, test.value, test.level, test.checkValue, test.checkLevel),
                  test.filtered)
            << test.name;
    }
}

} // namespace
