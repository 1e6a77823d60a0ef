/*
 * Checks how locale identifiers are taken apart and named, how the user's locale and languages are
 * found, and how an application's languages are matched to them. Identifier cases run as
 * parameterized tests, one per table row. Settings come from an installed environment object,
 * which tests replace with a fake for the length of a scope. The Linux implementation is tested by
 * its conversion functions and by setting process variables that are restored afterwards.
 */
#include "Platform/Locale/Locale.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "Platform/Locale/PreferredLocalizations.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

using Platform::Locale;
using Direction = Platform::Locale::LanguageDirection;
using Codes = std::optional<std::string>;

// An empty optional means that the identifier has no such code, which is not the same as an empty
// code.
struct CodesCase {
    std::string identifier;
    Codes language, region, script, currency;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. It labels a failing row with its identifier instead of a dump of bytes.
void PrintTo(const CodesCase& c, std::ostream* os) { *os << c.identifier; }

class LocaleCodesTest : public ::testing::TestWithParam<CodesCase> {};

TEST_P(LocaleCodesTest, ReadsTheCodes)
{
    const Locale locale(GetParam().identifier);
    // The identifier comes back exactly as given, including hyphens and text that yields no codes.
    EXPECT_EQ(locale.identifier(), GetParam().identifier);
    EXPECT_EQ(locale.languageCode(), GetParam().language);
    EXPECT_EQ(locale.regionCode(), GetParam().region);
    EXPECT_EQ(locale.scriptCode(), GetParam().script);
    EXPECT_EQ(locale.currencyCode(), GetParam().currency);
}

// The currency follows the region, so zh_Hans and en have none. An explicit keyword wins:
// de_CH@currency=EUR gives EUR although the region is Switzerland. _DE has a region without a
// language. The empty, numeric and 400-letter identifiers give no codes and must not fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleCodesTest,
    ::testing::Values(CodesCase{"de_DE", "de", "DE", {}, "EUR"}, CodesCase{"en-US", "en", "US", {}, "USD"},
                      CodesCase{"pt_BR", "pt", "BR", {}, "BRL"}, CodesCase{"zh-Hant-TW", "zh", "TW", "Hant", "TWD"},
                      CodesCase{"zh_Hans", "zh", {}, "Hans", {}}, CodesCase{"en", "en", {}, {}, {}},
                      CodesCase{"de_CH@currency=EUR", "de", "CH", {}, "EUR"}, CodesCase{"_DE", {}, "DE", {}, "EUR"},
                      CodesCase{"", {}, {}, {}, {}}, CodesCase{"99", {}, {}, {}, {}},
                      CodesCase{std::string(400, 'a'), {}, {}, {}, {}}));

TEST(LocaleTest, CharacterDirection)
{
    // Direction belongs to the language, so _DE is unknown in spite of its region.
    const std::map<std::string, Direction> cases = {
        {"ar", Direction::rightToLeft}, {"he_IL", Direction::rightToLeft}, {"fa-IR", Direction::rightToLeft},
        {"en", Direction::leftToRight}, {"de_DE", Direction::leftToRight}, {"", Direction::unknown},
        {"_DE", Direction::unknown}};
    for (const auto& [identifier, direction] : cases) {
        EXPECT_EQ(Locale(identifier).characterDirection(), direction) << identifier;
    }
}

TEST(LocaleTest, DisplayNames)
{
    // The locale object sets the language of the answer, and the argument says what is to be
    // named: German calls itself "Deutsch", and English calls "fr" "French".
    EXPECT_EQ(Locale("de").localizedStringForLanguageCode("de"), "Deutsch");
    EXPECT_EQ(Locale("en").localizedStringForLanguageCode("fr"), "French");
    EXPECT_EQ(Locale("en").localizedStringForRegionCode("DE"), "Germany");
    EXPECT_EQ(Locale("de").localizedStringForRegionCode("DE"), "Deutschland");
    EXPECT_EQ(Locale("en").localizedStringForIdentifier("pt_BR"), "Portuguese (Brazil)");
    // ICU tends to answer an unknown code with the code itself. Callers get nothing instead, and
    // the same goes for malformed or empty input.
    EXPECT_EQ(Locale("en").localizedStringForLanguageCode("qq"), std::nullopt);
    EXPECT_EQ(Locale("en").localizedStringForRegionCode("QQ"), std::nullopt);
    EXPECT_EQ(Locale("en").localizedStringForRegionCode("../x"), std::nullopt);
    EXPECT_EQ(Locale("en").localizedStringForLanguageCode(""), std::nullopt);
}

TEST(LocaleTest, AvailableIdentifiersUseUnderscores)
{
    // The list uses the underscore form, so a search for de-DE would not match this entry.
    const auto& available = Locale::availableIdentifiers();
    EXPECT_NE(std::find(available.begin(), available.end(), "de_DE"), available.end());
    EXPECT_NE(std::find(available.begin(), available.end(), "ar"), available.end());
    EXPECT_EQ(std::find(available.begin(), available.end(), "aq_AQ"), available.end());
}

TEST(LocaleTest, CurrentAndPreferredComeFromTheInstalledEnvironment)
{
    auto fake = std::make_shared<Platform::FakeLocaleEnvironment>();
    fake->setCurrentLocaleIdentifier("fr_CA");
    fake->setPreferredLanguages({"fr-CA", "en"});
    {
        Platform::ScopedLocaleEnvironment scoped(fake);
        EXPECT_EQ(Locale::current().identifier(), "fr_CA");
        EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"fr-CA", "en"}));
    }
    // The inner block has ended, so the fake must no longer be installed. Otherwise it would leak
    // into later tests.
    EXPECT_NE(Platform::LocaleEnvironment::current(), fake);
}

TEST(LinuxLocaleEnvironmentTest, ConvertsPosixLocales)
{
    using Linux = Platform::LinuxLocaleEnvironment;
    // The codeset after the dot and the modifier after the at sign are dropped, so
    // sr_RS.UTF-8@latin becomes sr_RS. C and POSIX name no language and map to en, with or without
    // a codeset. An empty value stays empty, so a caller can tell it from a chosen one. The
    // language form uses hyphens, the locale form underscores.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"de_DE.UTF-8", "de-DE", "de_DE"}, {"pt_BR", "pt-BR", "pt_BR"},     {"sr_RS.UTF-8@latin", "sr-RS", "sr_RS"},
        {"C", "en", "en"},                 {"POSIX", "en", "en"},           {"C.UTF-8", "en", "en"},
        {"fr", "fr", "fr"},                {"", "", ""}};
    for (const auto& [posix, language, locale] : cases) {
        EXPECT_EQ(Linux::languageIdentifier(posix), language) << posix;
        EXPECT_EQ(Linux::localeIdentifier(posix), locale) << posix;
    }
}

TEST(LinuxLocaleEnvironmentTest, ParsesKernelReleases)
{
    using Version = Platform::OperatingSystemVersion;
    using Linux = Platform::LinuxLocaleEnvironment;
    EXPECT_EQ(Linux::parseVersion("6.1.0-18-amd64"), (Version{6, 1, 0}));
    // Three numbers are kept and a fourth is ignored. Missing ones count as 0, and so does text
    // that doesn't begin with a number.
    EXPECT_EQ(Linux::parseVersion("5.15.153.1-microsoft-standard-WSL2"), (Version{5, 15, 153}));
    EXPECT_EQ(Linux::parseVersion("13"), (Version{13, 0, 0}));
    EXPECT_EQ(Linux::parseVersion("weird"), (Version{0, 0, 0}));
    // Absurd numbers are capped, never overflowed.
    EXPECT_EQ(Linux::parseVersion("99999999999999999999.1").minorVersion, 1);
    EXPECT_TRUE((Version{13, 0, 1}).isAtLeast({13, 0, 0}));
    // The major number decides first: 12.9.9 is below 13.0.0 although its other parts are larger.
    EXPECT_FALSE((Version{12, 9, 9}).isAtLeast({13, 0, 0}));
    // Asks the running system, so it checks just that some real version was found.
    EXPECT_GT(Platform::LinuxLocaleEnvironment().operatingSystemVersion().majorVersion, 0);
}

// Sets environment variables for one test and restores them.
class ScopedVariables {
public:
    explicit ScopedVariables(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* previous = std::getenv(name.c_str());
            // Copied into a string at once, because the pointer from getenv may become invalid
            // when the variable is set. An empty optional records that the variable was unset,
            // which restoring must tell apart from an empty value.
            saved_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }
    // Runs even when a check in the scope fails, so the next row starts from the process's own
    // values.
    ~ScopedVariables()
    {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LinuxLocaleEnvironmentTest, ReadsTheEnvironmentInGettextOrder)
{
    struct Case {
        std::optional<std::string> language, all, messages, lang;
        std::vector<std::string> preferred;
        std::string current;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG, and the winner gives the current locale.
    // LANGUAGE only puts languages in front of it: fr_CA:de with de_DE gives fr-CA, de, de-DE. It
    // is ignored when the locale is C. Blank and repeated entries are dropped, so de:de::en with
    // en_US gives de, en, en-US. With nothing set the result is en.
    const std::vector<Case> cases = {
        {{}, {}, {}, "de_DE.UTF-8", {"de-DE"}, "de_DE"},
        {"fr_CA:de", {}, {}, "de_DE.UTF-8", {"fr-CA", "de", "de-DE"}, "de_DE"},
        {{}, "it_IT", "es_ES", "de_DE", {"it-IT"}, "it_IT"},
        {{}, {}, "es_ES.UTF-8", "de_DE", {"es-ES"}, "es_ES"},
        {"fr", {}, {}, "C", {"en"}, "en"},
        {"de:de::en", {}, {}, "en_US.UTF-8", {"de", "en", "en-US"}, "en_US"},
        {{}, {}, {}, {}, {"en"}, "en"},
    };
    for (const auto& c : cases) {
        // Sets or clears all four variables in each row, so values from the machine running the
        // tests can't mix in. It has to come before the environment object, which may read them on
        // construction.
        ScopedVariables variables({{"LANGUAGE", c.language}, {"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}});
        const Platform::LinuxLocaleEnvironment environment;
        EXPECT_EQ(environment.preferredLanguages(), c.preferred) << c.lang.value_or("-");
        EXPECT_EQ(environment.currentLocaleIdentifier(), c.current) << c.lang.value_or("-");
    }
}

struct MatchCase {
    std::vector<std::string> available;
    std::vector<std::string> preferences;
    std::vector<std::string> expected;
};

// Labels a failing row with its preferences, since that is what tells most rows apart.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    for (const auto& p : c.preferences) *os << p << ";";
}

class PreferredLocalizationsTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PreferredLocalizationsTest, Matches)
{
    EXPECT_EQ(Platform::preferredLocalizations(GetParam().available, GetParam().preferences), GetParam().expected);
}

// The first preference that matches ends the search: fr-CA picks fr, and de isn't added. An exact
// match may bring its parent along, as pt_BR gives pt-BR and pt, and a sibling region serves if
// nothing closer exists, as pt-PT gives pt-BR. Scripts stay apart, so zh-Hant-TW doesn't get
// zh-Hans. Without a match English is used, in the spelling of the available list, and without
// English the result is empty. Base is not chosen as a language, and unusable preferences are
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferredLocalizationsTest,
    ::testing::Values(MatchCase{{"de", "en", "fr"}, {"fr-CA", "de"}, {"fr"}},
                      MatchCase{{"de", "en"}, {"ja", "de-DE"}, {"de"}},
                      MatchCase{{"pt", "pt-BR", "en"}, {"pt_BR"}, {"pt-BR", "pt"}},
                      MatchCase{{"pt-BR", "en"}, {"pt-PT"}, {"pt-BR"}},
                      MatchCase{{"zh-Hans", "zh-Hant", "en"}, {"zh-Hant-TW"}, {"zh-Hant"}},
                      MatchCase{{"de", "EN"}, {"ja"}, {"EN"}},
                      MatchCase{{"de", "fr"}, {"ja"}, {}},
                      MatchCase{{"Base", "en"}, {"base"}, {"en"}},
                      MatchCase{{"de", "en"}, {}, {"en"}},
                      MatchCase{{}, {"en"}, {}},
                      MatchCase{{"de", "en"}, {"", "99", "de"}, {"de"}}));

TEST(PreferredLocalizationsTest, UsesTheUsersLanguagesWhenNoneAreGiven)
{
    auto fake = std::make_shared<Platform::FakeLocaleEnvironment>();
    fake->setPreferredLanguages({"de-AT", "en"});
    Platform::ScopedLocaleEnvironment scoped(fake);
    // With the second argument left out, the installed environment's languages are used. Their
    // order decides, not that of the available list, so de-AT selects de although en is listed
    // first.
    EXPECT_EQ(Platform::preferredLocalizations({"en", "de"}), (std::vector<std::string>{"de"}));
}

} // namespace
