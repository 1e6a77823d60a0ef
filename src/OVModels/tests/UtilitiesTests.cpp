/*
 * Checks the small value helpers of OVModels: the language tables, the firewall request record,
 * the time conversions, the pair and tuple accessors and the SHA-512 hex function. The tests share
 * no state and can run in any order; several of them walk a local table of inputs and expected
 * results. Some expectations are static_assert, so a wrong result there stops the build instead of
 * failing a test run.
 */
#include "OVModels/Utilities/AvailableLanguage.hpp"
#include "OVModels/Utilities/EnableFirewallRequest.hpp"
#include "OVModels/Utilities/Milliseconds.hpp"
#include "OVModels/Utilities/NanosecondUnits.hpp"
#include "OVModels/Utilities/Sha512Util.hpp"
#include "OVModels/Utilities/Tuples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace OVModels;

TEST(UtilitiesTests, AvailableLanguagesInOrderWithIdentifiersAndNames)
{
    struct Row {
        AvailableLanguage language;
        std::string identifier;
        std::string fullName;
    };
    // Row order is part of the check: row i must match entry i of allAvailableLanguages, so
    // reordering that list breaks the test even if no language is added or removed.
    const std::vector<Row> table = {
        {AvailableLanguage::english, "en", "English"},
        {AvailableLanguage::arabic, "ar", "العربية"},
        {AvailableLanguage::german, "de", "Deutsch"},
        {AvailableLanguage::spanish, "es", "Español"},
        {AvailableLanguage::french, "fr", "Français"},
        {AvailableLanguage::italian, "it", "Italiano"},
        {AvailableLanguage::polish, "pl", "Polski"},
        {AvailableLanguage::portuguese, "pt-BR", "Português (Brasil)"},
        {AvailableLanguage::turkish, "tr", "Türkçe"},
        {AvailableLanguage::russian, "ru", "Русский"},
        {AvailableLanguage::ukrainian, "uk", "Українська"},
        {AvailableLanguage::korean, "ko", "한국어"},
        {AvailableLanguage::simplifiedChinese, "zh-Hans", "简体中文"},
        {AvailableLanguage::traditionalChinese, "zh-HK", "中文（香港）"},
        {AvailableLanguage::japanese, "ja", "日本語"},
        {AvailableLanguage::hindi, "hi", "हिन्दी"},
        {AvailableLanguage::finish, "fi", "Suomi"},
    };
    // This must be an ASSERT, because the loop below indexes allAvailableLanguages up to
    // table.size() and would read past the end of a shorter list.
    ASSERT_EQ(allAvailableLanguages.size(), table.size());
    EXPECT_EQ(allAvailableLanguages.front(), AvailableLanguage::english);
    EXPECT_EQ(allAvailableLanguages.back(), AvailableLanguage::finish);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(allAvailableLanguages[i], table[i].language) << i;
        EXPECT_EQ(getLanguageIdentifier(table[i].language), table[i].identifier);
        EXPECT_EQ(getFullLanguageName(table[i].language), table[i].fullName);
    }
}

TEST(UtilitiesTests, SystemLanguageNamesComeFromTheLocaleDataCapitalised)
{
    struct Case {
        std::string identifier;
        std::string expected;
    };
    const Case cases[] = {
        {"de", "Deutsch"},
        {"fi", "Suomi"},                        // "suomi" in the data
        {"pt-BR", "Português (Brasil)"},        // every word
        {"es", "Español"},
        {"ru", "Русский"},
        {"xx", ""},                             // no name in the data
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemLanguageFullName(c.identifier), c.expected) << c.identifier;
    }
    EXPECT_EQ(getSystemLanguageFullName(AvailableLanguage::german), "Deutsch");
    // An identifier without locale data gives an empty name, as "xx" shows above. A language added
    // to the list therefore needs data under its identifier, or this loop fails.
    for (auto language : allAvailableLanguages) {
        EXPECT_FALSE(getSystemLanguageFullName(language).empty()) << getLanguageIdentifier(language);
    }
}

TEST(UtilitiesTests, EnableFirewallRequestKeepsItsArguments)
{
    const EnableFirewallRequest plain({"10.0.0.1", "10.0.0.2"}, true);
    EXPECT_EQ(plain.serverIps, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(plain.allowDns);
    // A request built without a callback holds an onFail that tests false, so code that reports a
    // failure has to test it before calling.
    EXPECT_FALSE(plain.onFail);

    int failures = 0;
    // The lambda counts through a reference to failures. A final count of 1 shows that building
    // the request does not run the callback and that one call runs it once.
    const EnableFirewallRequest withCallback({}, false, [&] { ++failures; });
    ASSERT_TRUE(withCallback.onFail);
    withCallback.onFail();
    EXPECT_EQ(failures, 1);
}

TEST(UtilitiesTests, ToMillisecondsTruncatesAndRefusesWhatDoesNotFit)
{
    struct Case {
        double seconds;
        std::optional<std::int64_t> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The product is cut toward zero: 1.2345 s is 1234.5 ms and gives 1234, and -0.0009 s is -0.9
    // ms and gives 0, where rounding down would give -1. The largest int64 is about 9.22e18, so
    // 9.2e15 s still fits and 9.3e15 s does not. The lower limit itself, -2^63 ms, is accepted.
    // NaN, the infinities and a product that overflows a double give nullopt.
    const Case cases[] = {
        {0.0015, 1},
        {2.0, 2000},
        {1.2345, 1234},
        {-0.0009, 0},
        {-1.5, -1500},
        {0.0, 0},
        {9.2e15, 9200000000000000000},
        {9.3e15, std::nullopt},
        {-9.223372036854775808e15, std::numeric_limits<std::int64_t>::min()},
        {-9.3e15, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::max(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toMilliseconds(c.seconds), c.expected) << c.seconds;
    }
}

TEST(UtilitiesTests, TupleAccessorsWorkAsFunctionValues)
{
    const std::pair<int, std::string> pair{1, "one"};
    const std::tuple<int, std::string, double> triple{2, "two", 2.5};
    EXPECT_EQ(first(pair), 1);
    EXPECT_EQ(second(pair), "one");
    EXPECT_EQ(first(triple), 2);
    EXPECT_EQ(second(triple), "two");
    EXPECT_EQ(last(triple), 2.5);

    const std::map<std::string, int> counts{{"a", 1}, {"b", 2}};
    std::vector<int> values;
    // The accessor is passed by name with no template arguments, which works for a function object
    // but not for a plain function template. The map iterates in key order, hence 1 before 2.
    std::transform(counts.begin(), counts.end(), std::back_inserter(values), second);
    EXPECT_EQ(values, (std::vector<int>{1, 2}));

    // These lines need the accessors to reject wrong shapes during overload resolution. An error
    // raised inside the accessor's body would break the build instead of making is_invocable
    // false.
    static_assert(!std::is_invocable_v<decltype(last), std::pair<int, int>>, "a pair has no last");
    static_assert(!std::is_invocable_v<decltype(first), std::tuple<int, int, int, int>>);
}

TEST(UtilitiesTests, NanosecondUnitConversions)
{
    // Conversions drop the remainder: 999 ns is 0 µs, and 1,999,999 ns is 1 ms, not 2.
    static_assert(micros(999) == 0);
    static_assert(micros(1'000) == 1);
    static_assert(milis(1'999'999) == 1);
    static_assert(seconds(2'500'000'000) == 2);
    // 18,446,744,073 is above the 32-bit limit of 4,294,967,295, so this also catches a result
    // type narrowed to 32 bits.
    EXPECT_EQ(seconds(UINT64_MAX), 18'446'744'073u);
}

TEST(UtilitiesTests, Sha512HexOfKnownInputs)
{
    struct Case {
        std::string text;
        std::string digest;
    };
    const Case cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd"
             "47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d"
                "4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha512Util::sha512Hex(c.text), c.digest) << c.text;
    }
    // Composed and decomposed "é" are different bytes, so different digests.
    const auto composed = Sha512Util::sha512Hex("\xC3\xA9");
    // The letter e followed by the UTF-8 bytes of the combining acute accent, U+0301. The text is
    // hashed as it stands, with no Unicode normalisation first.
    const auto decomposed = Sha512Util::sha512Hex("e\xCC\x81");
    // SHA-512 yields 64 bytes, and two hex digits for each make 128 characters.
    EXPECT_EQ(composed.size(), 128u);
    EXPECT_NE(composed, decomposed);
    EXPECT_EQ(composed.find_first_not_of("0123456789abcdef"), std::string::npos);
}
