/*
 * Checks the country code table with its two lookups, and the list of UI test identifiers. The
 * table test sends each pair through both lookups, so table and conversion have to agree, and a
 * list of awkward inputs then covers case, length, spaces and malformed text. The other two
 * conversion tests change the surroundings instead: the process locale and the number of calling
 * threads.
 */
#include "OVModels/CountryCodes/CountryCodes.hpp"
#include "OVModels/CountryCodes/UITestID.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <set>
#include <thread>
#include <vector>

using namespace OVModels;

TEST(CountryCodes, TableHoldsEachAssignedCodeOnce)
{
    const auto& pairs = CountryCodes::pairs();
    // Sets drop duplicates, so sets as large as the table show that no code occurs twice in either
    // column.
    std::set<std::string_view> alpha3;
    std::set<std::string_view> alpha2;
    for (const auto& p : pairs) {
        alpha3.insert(p.alpha3);
        alpha2.insert(p.alpha2);
        EXPECT_EQ(p.alpha3.size(), 3u);
        EXPECT_EQ(p.alpha2.size(), 2u);
        for (char c : std::string(p.alpha3) + std::string(p.alpha2)) {
            EXPECT_TRUE(c >= 'A' && c <= 'Z') << p.alpha3;
        }
        // Each direction finds its pair.
        EXPECT_EQ(CountryCodes::alpha3ToAlpha2(p.alpha3), std::string(p.alpha2));
        EXPECT_EQ(CountryCodes::alpha2ToAlpha3(p.alpha2), std::string(p.alpha3));
    }
    EXPECT_EQ(pairs.size(), 249u);
    EXPECT_EQ(alpha3.size(), 249u);
    EXPECT_EQ(alpha2.size(), 249u);
    EXPECT_EQ(pairs.front().alpha3, "AFG");
    EXPECT_EQ(pairs.front().alpha2, "AF");
    EXPECT_EQ(pairs.back().alpha3, "ALA");
    EXPECT_EQ(pairs.back().alpha2, "AX");
}

TEST(CountryCodes, ConvertsInBothDirectionsIgnoringCase)
{
    struct Case {
        std::string input;
        std::optional<std::string> alpha2; // alpha3ToAlpha2(input)
        std::optional<std::string> alpha3; // alpha2ToAlpha3(input)
    };
    // Each input goes to both lookups, so a code of the wrong length has to give nullopt: "gb"
    // yields GBR from alpha2ToAlpha3 and nothing from alpha3ToAlpha2.
    const std::vector<Case> cases = {
        {"gbr", "GB", std::nullopt},
        {"GBR", "GB", std::nullopt},
        {"gb", std::nullopt, "GBR"},
        {"Usa", "US", std::nullopt},
        {"uS", std::nullopt, "USA"},
        {"COD", "CD", std::nullopt},
        {"SSD", "SS", std::nullopt},
        {"AX", std::nullopt, "ALA"},
        {"SXM", "SX", std::nullopt},
        // Not assigned in ISO 3166-1.
        {"XK", std::nullopt, std::nullopt},
        {"XKX", std::nullopt, std::nullopt},
        {"EU", std::nullopt, std::nullopt},
        {"UK", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // Not trimmed.
        {" GBR", std::nullopt, std::nullopt},
        {"gb ", std::nullopt, std::nullopt},
        // Text that is not UTF-8, or holds a NUL, is no code.
        {"G\xff" "B", std::nullopt, std::nullopt},
        {std::string("GB\0", 3), std::nullopt, std::nullopt},
        // Full Unicode upper-casing: the Latin small dotless i becomes I, the ligature "ﬀ" FF;
        // neither is a code, but they go through the same rules.
        {"\xc4\xb1t", std::nullopt, "ITA"},
        {"\xef\xac\x80", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountryCodes::alpha3ToAlpha2(c.input), c.alpha2) << "'" << c.input << "'";
        EXPECT_EQ(CountryCodes::alpha2ToAlpha3(c.input), c.alpha3) << "'" << c.input << "'";
    }
}

TEST(CountryCodes, UpperCasingIgnoresTheUsersLocale)
{
    // In a Turkish locale "i" upper-cases to "İ"; the conversion must not follow it.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "tr_TR.UTF-8"); // may be unavailable; the result must not depend on it anyway
    EXPECT_EQ(CountryCodes::alpha2ToAlpha3("it"), "ITA");
    EXPECT_EQ(CountryCodes::alpha3ToAlpha2("ita"), "IT");
    // The locale is process-wide, so it has to be put back for the tests that follow. The saved
    // name is a std::string copy because a later setlocale call may overwrite the text that the
    // earlier result points to.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(CountryCodes, FirstUseFromManyThreads)
{
    std::vector<std::thread> threads;
    // Sized before the first thread starts: each thread writes only its own element, so no lock is
    // needed and the vector does not reallocate while they run.
    std::vector<std::optional<std::string>> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop changes it while earlier threads are
        // already running.
        threads.emplace_back([&, i] { results[i] = CountryCodes::alpha3ToAlpha2("deu"); });
    }
    // The results may be read only after these joins, which order the threads' writes before the
    // checks below.
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, "DE");
    }
}

TEST(UITestID, SixtyOneDistinctIdentifiersNamedAfterThemselves)
{
    EXPECT_EQ(UITestID::settingsTabs, "settingsTabs");
    EXPECT_EQ(UITestID::accountScreen_accountEmail, "accountScreen_accountEmail");
    EXPECT_EQ(UITestID::mainScreen_ipAdrressLbl, "mainScreen_ipAdrressLbl");
    EXPECT_EQ(UITestID::all.size(), 61u);
    // The set removes repeats, so 61 entries left out of 61 mean that the identifiers are all
    // different.
    EXPECT_EQ(std::set<std::string_view>(UITestID::all.begin(), UITestID::all.end()).size(), 61u);
    EXPECT_EQ(UITestID::all.front(), UITestID::settingsTabs);
    EXPECT_EQ(UITestID::all.back(), UITestID::mainScreen_transitFlagImg);
}
