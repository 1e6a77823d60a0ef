// Conversions between the locale's multibyte text and the interface's wide text, in the C locale and
// in a UTF-8 one: plain ASCII takes a short way that must agree with the locale's converter.
extern "C" {
#include "frame.h"
}

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char* locale;
    std::string narrow;
    std::wstring wide;
    unsigned int status; // of both directions
};

class TextConversion : public ::testing::Test {
protected:
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(TextConversion, BothWaysAgreeWithTheLocale)
{
    const Case cases[] = {
        {"C", "", L"", KELDRO_S_OK},
        {"C", "/tmp/plain name-1.txt", L"/tmp/plain name-1.txt", KELDRO_S_OK},
        {"C", "\x7f\x01 edges", L"\x7f\x01 edges", KELDRO_S_OK},
        {"C.UTF-8", "/tmp/plain.txt", L"/tmp/plain.txt", KELDRO_S_OK},
        {"C.UTF-8", "caf\xc3\xa9 \xe2\x82\xac", L"caf\u00e9 \u20ac", KELDRO_S_OK},
        // Not ASCII and not the locale's: refused both ways, as the converter does.
        {"C", "caf\xc3\xa9", L"caf\u00e9", KELDRO_E_CONVERSION_FAILED},
        {"C.UTF-8", "bad \xff tail", L"", KELDRO_E_CONVERSION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " \"" + c.narrow + "\"");
        ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
        STCHAR* wide = nullptr;
        EXPECT_EQ(keldro_mbs_to_wcs(c.narrow.c_str(), &wide), c.status);
        if (c.status == KELDRO_S_OK) {
            ASSERT_NE(wide, nullptr);
            EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(wide)), c.wide);
        } else {
            EXPECT_EQ(wide, nullptr);
        }
        std::free(wide);
        if (c.wide.empty() && c.status != KELDRO_S_OK) {
            continue;
        }
        char* narrow = nullptr;
        EXPECT_EQ(keldro_wcs_to_mbs(reinterpret_cast<const STCHAR*>(c.wide.c_str()), &narrow), c.status);
        if (c.status == KELDRO_S_OK) {
            ASSERT_NE(narrow, nullptr);
            EXPECT_EQ(std::string(narrow), c.narrow);
        } else {
            EXPECT_EQ(narrow, nullptr);
        }
        std::free(narrow);
    }
    STCHAR* none = reinterpret_cast<STCHAR*>(1);
    EXPECT_EQ(keldro_mbs_to_wcs(nullptr, &none), KELDRO_S_OK);
    EXPECT_EQ(none, nullptr);
}

} // namespace
