/*
 * Pins how version texts are parsed, printed, ordered, coded to JSON and stored, mostly through
 * tables of inputs and expected results. Most tests build their values with v, which parses a text
 * and attaches a build number, because the build is not part of the parsed text. Two ideas of
 * sameness run through the checks: == follows precedence and ignores build and metadata, while
 * identical compares those too. Tests that must notice a lost or misplaced build therefore use
 * identical.
 */
#include "OVModels/Version/OVSemanticVersion.hpp"
#include "OVModels/Version/OVSemanticVersionable.hpp"

#include "OVModels/Settings/TypedKey.hpp"

#include "Support/Coding/Coding.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace semantic_version_tests {

using OVModels::OVSemanticVersion;
using namespace OVModels::SemanticVersionLiterals;

// Parses the text and sets the build separately. value() throws std::bad_optional_access on a text
// that is no version, so a typo in a test row fails loudly.
OVSemanticVersion v(const std::string& text, std::int64_t build = 0)
{
    return OVSemanticVersion::parse(text).value().settingBuild(build);
}

TEST(SemanticVersionParse, GrammarTable)
{
    // One input and the text it prints as. The printed form can differ from the input: "v1.2.3" is
    // accepted and prints as "1.2.3".
    struct Row {
        std::string text;
        std::optional<std::string> printed; // nothing: no version
    };
    // The numbers are bounded by a signed 64-bit integer: 9223372036854775807 parses, and one more
    // gives no version instead of wrapping around. In the last row the explicit length 6 keeps the
    // zero byte as a sixth character; without it the string would end before that byte and be the
    // valid "1.2.3".
    const std::vector<Row> rows{
        {"1.2.3", "1.2.3"},
        {"v1.2.3", "1.2.3"},
        {"V1.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1.02.3", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {"1.2.3\n", std::nullopt},
        {"1.2.3\r\n", std::nullopt},
        {"1.2.3-alpha\n", std::nullopt},
        {"1.2.3-alpha.1+exp.sha.5", "1.2.3-alpha.1+exp.sha.5"},
        {"1.0.0-0", std::nullopt},
        {"1.0.0-0a.alpha", "1.0.0-0a.alpha"},
        {"1.0.0-alpha.0a", std::nullopt},
        {"1.0.0-alpha.0aa", "1.0.0-alpha.0aa"},
        {"1.0.0-0a", "1.0.0-0a"},
        {"1.0.0--1", "1.0.0--1"},
        {"1.0.0-alpha..1", std::nullopt},
        {"1.0.0+a..b", std::nullopt},
        {"0.0.0", "0.0.0"},
        {"9223372036854775807.0.0", "9223372036854775807.0.0"},
        {"9223372036854775808.0.0", std::nullopt},
        {"12345678901234567890.0.0", std::nullopt},
        // Non-ASCII decimal digits (Arabic-Indic one, fullwidth one) are no digits here.
        {"\xd9\xa1.2.3", std::nullopt},
        {"1.2.3-a\xef\xbc\x91", std::nullopt},
        {"1.2.3+\xd9\xa1", std::nullopt},
        {std::string("1.2.3\0", 6), std::nullopt},
    };
    for (const auto& row : rows) {
        const auto parsed = OVSemanticVersion::parse(row.text);
        // Stops the test on a mismatch, because the line below dereferences row.printed whenever
        // parsing succeeded.
        ASSERT_EQ(parsed.has_value(), row.printed.has_value()) << row.text;
        if (parsed) {
            EXPECT_EQ(parsed->description(), *row.printed) << row.text;
            // Parsing leaves the build at 0, even for a text with a "+" part, which goes to the
            // metadata.
            EXPECT_EQ(parsed->build(), 0);
        }
    }
}

TEST(SemanticVersionParse, FieldsOfAFullVersion)
{
    const auto version = OVSemanticVersion::parse("1.2.3-alpha.1+exp.sha.5").value();
    EXPECT_EQ(version.major(), 1);
    EXPECT_EQ(version.minor(), 2);
    EXPECT_EQ(version.patch(), 3);
    // The prerelease is split at its dots, so "alpha.1" becomes two texts and the 1 stays a text.
    // The metadata is kept in one piece, dots included.
    EXPECT_EQ(version.prerelease(), (std::vector<std::string>{"alpha", "1"}));
    EXPECT_EQ(version.metadata(), "exp.sha.5");
    EXPECT_EQ(version.build(), 0);
}

TEST(SemanticVersionText, DebugDescriptionCarriesPositiveBuildsOnly)
{
    // The build is attached with "+" when there is no metadata and with "." when there is, so that
    // the result has a single "+".
    EXPECT_EQ(v("1.2.3", 45).debugDescription(), "1.2.3+ov_build.45");
    EXPECT_EQ(v("1.2.3+exp", 45).debugDescription(), "1.2.3+exp.ov_build.45");
    EXPECT_EQ(v("1.2.3-rc.1", 0).debugDescription(), "1.2.3-rc.1");
    // Zero and negative builds leave no trace in the text, so a check on a negative build has to
    // use build() instead.
    EXPECT_EQ(v("1.2.3", -4).debugDescription(), "1.2.3");
    EXPECT_EQ(v("1.2.3", 45).description(), "1.2.3");
}

TEST(SemanticVersionOrder, PrecedenceChainSortsIntoPlace)
{
    // Ascending order, each neighbour pair showing a rule. The identifier -1 comes before 1, and a
    // number before a text (1 before 0a). Texts compare by character code, so 0a, B, a. A longer
    // list follows its own prefix (alpha, alpha.1), and numbers compare by value, so beta.2 comes
    // before beta.11. A release follows its prereleases, as 1.0.0 does after 1.0.0-rc.1.
    const std::vector<std::string> chain{"1.0.0--1",    "1.0.0-1",      "1.0.0-0a",      "1.0.0-B",
                                         "1.0.0-a",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                         "1.0.0-beta",  "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                                         "1.0.0",       "1.0.1",        "1.1.0",         "2.0.0"};
    std::vector<OVSemanticVersion> versions;
    for (const auto& text : chain) {
        versions.push_back(v(text));
    }
    // Compares neighbours in both directions and through the derived operators. Pairs further
    // apart are left to the sorting rounds below.
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
        EXPECT_LT(versions[i], versions[i + 1]) << chain[i] << " < " << chain[i + 1];
        EXPECT_FALSE(versions[i + 1] < versions[i]) << chain[i + 1];
        EXPECT_TRUE(versions[i] <= versions[i + 1]);
        EXPECT_TRUE(versions[i + 1] > versions[i]);
        EXPECT_TRUE(versions[i + 1] >= versions[i]);
    }
    auto shuffled = versions;
    // The fixed seed repeats the same shuffles on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end());
        for (std::size_t i = 0; i < shuffled.size(); ++i) {
            // The descriptions in the chain are all different, so comparing texts is enough to
            // show that an element is in its place.
            ASSERT_EQ(shuffled[i].description(), chain[i]);
        }
    }
}

TEST(SemanticVersionOrder, EqualityIdentityAndBuildOrder)
{
    struct Row {
        OVSemanticVersion a;
        OVSemanticVersion b;
        // Equality ignores build and metadata: 1.2.3 with build 5 equals 1.2.3 with build 7, and
        // 1.2.3+a equals 1.2.3+b.
        bool equal;
        // Also needs the same build and metadata, so both of those pairs are equal but not
        // identical.
        bool identical;
        bool less;
        // Precedence decides first, whatever the builds: 1.2.3 with build 9 precedes 1.2.4 with
        // build 1. Between equal versions the builds decide, 5 before 7. This cannot drive
        // std::sort, because 0 would be unordered against both 5 and 7 although 5 precedes 7.
        bool buildPrecedes;
        // Differs from buildPrecedes in treating build 0 as an ordinary lowest value, so 0 comes
        // before 7. That gives the consistent order which sorting needs.
        bool buildSortsBefore;
    };
    // buildPrecedes: with build 0 on either side two equal versions are unordered both ways.
    const std::vector<Row> rows{
        {v("1.2.3", 5), v("1.2.3", 7), true, false, false, true, true},
        {v("1.2.3", 7), v("1.2.3", 5), true, false, false, false, false},
        {v("1.2.3", 0), v("1.2.3", 7), true, false, false, false, true},
        {v("1.2.3", 7), v("1.2.3", 0), true, false, false, false, false},
        {v("1.2.3", 0), v("1.2.3", 0), true, true, false, false, false},
        {v("1.2.3", 7), v("1.2.3", 7), true, true, false, false, false},
        {v("1.2.3+a"), v("1.2.3+b"), true, false, false, false, false},
        {v("1.2.3", 9), v("1.2.4", 1), false, false, true, true, true},
        {v("1.2.3", 0), v("1.2.4", 1), false, false, true, true, true},
        {v("1.2.3-rc.1", 9), v("1.2.3", 1), false, false, true, true, true},
        {v("1.2.4", 1), v("1.2.3", 9), false, false, false, false, false},
    };
    for (const auto& row : rows) {
        const std::string label = row.a.debugDescription() + " vs " + row.b.debugDescription();
        EXPECT_EQ(row.a == row.b, row.equal) << label;
        EXPECT_EQ(row.a != row.b, !row.equal) << label;
        EXPECT_EQ(identical(row.a, row.b), row.identical) << label;
        EXPECT_EQ(row.a < row.b, row.less) << label;
        EXPECT_EQ(buildPrecedes(row.a, row.b), row.buildPrecedes) << label;
        EXPECT_EQ(buildSortsBefore(row.a, row.b), row.buildSortsBefore) << label;
        // Equal values must hash alike or unordered containers break. The rows with builds 5 and 7
        // and with metadata a and b show that neither part may enter the hash.
        if (row.equal) {
            EXPECT_EQ(std::hash<OVSemanticVersion>{}(row.a), std::hash<OVSemanticVersion>{}(row.b)) << label;
        }
    }
}

TEST(SemanticVersionOrder, BuildOrderSortsByPrecedenceThenBuild)
{
    // Versions of equal precedence have different builds here, since std::sort leaves tied
    // elements in no fixed order. 1.2.3+x follows 1.2.3 because of its build 7, not because of its
    // metadata.
    std::vector<OVSemanticVersion> expected{v("1.2.3-rc.1", 3), v("1.2.3", 0), v("1.2.3", 5), v("1.2.3+x", 7),
                                            v("1.2.4", 0),      v("1.2.4", 2)};
    auto shuffled = expected;
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) { return buildSortsBefore(a, b); });
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Uses identical because == ignores the build and would accept 1.2.3 with build 5
            // where build 0 belongs.
            ASSERT_TRUE(identical(shuffled[i], expected[i])) << shuffled[i].debugDescription();
        }
    }
}

TEST(SemanticVersionCoding, RoundTripAndRequiredKeys)
{
    // Empty and zero members are written too. Decoding requires them, so leaving them out when
    // encoding would make plain versions unreadable.
    EXPECT_EQ(Support::Coding::encodeValue(v("1.2.3")),
              nlohmann::json::parse(R"({"major":1,"minor":2,"patch":3,"build":0,"prerelease":[],"metadata":""})"));
    const auto full = v("1.2.3-alpha.1+exp", 45);
    EXPECT_TRUE(identical(Support::Coding::decode<OVSemanticVersion>(Support::Coding::encode(full)), full));
    // Decoding takes values without the grammar check.
    const auto loose = Support::Coding::decode<OVSemanticVersion>(
        R"({"major":-1,"minor":0,"patch":0,"build":-3,"prerelease":["0",""],"metadata":".."})");
    // The values come back as stored, although a text with a negative major or an empty prerelease
    // identifier would not parse.
    EXPECT_EQ(loose.major(), -1);
    EXPECT_EQ(loose.prerelease(), (std::vector<std::string>{"0", ""}));

    // Each document breaks one thing: metadata missing, build missing, major as text, major as a
    // fraction, prerelease as a text instead of a list, and a list in place of the object.
    const std::vector<std::string> bad{
        R"({"major":1,"minor":2,"patch":3,"build":0,"prerelease":[]})",
        R"({"major":1,"minor":2,"patch":3,"prerelease":[],"metadata":""})",
        R"({"major":"1","minor":2,"patch":3,"build":0,"prerelease":[],"metadata":""})",
        R"({"major":1.5,"minor":2,"patch":3,"build":0,"prerelease":[],"metadata":""})",
        R"({"major":1,"minor":2,"patch":3,"build":0,"prerelease":"a","metadata":""})",
        R"([1,2,3])",
    };
    for (const auto& text : bad) {
        EXPECT_THROW(Support::Coding::decode<OVSemanticVersion>(text), Support::Coding::DecodingError) << text;
    }
}

TEST(SemanticVersionCoding, KeptInASuiteAsJSONData)
{
    TestSupport::TempRoot root;
    const auto suite = Platform::UserDefaults::suite("semver-tests");
    const OVModels::TypedKey<std::optional<OVSemanticVersion>> single("savedVersion");
    const OVModels::TypedKey<std::vector<OVSemanticVersion>> list("savedVersions", {});
    single.write(v("4.27.0+x", 12), *suite);
    list.write({v("1.0.0"), v("2.0.0-rc.1", 3)}, *suite);
    // The value is readable as raw data under the plain key name, so it is kept as data and not as
    // some other kind of entry.
    ASSERT_TRUE(suite->data("savedVersion"));
    EXPECT_TRUE(identical(single.read(*suite).value(), v("4.27.0+x", 12)));
    const auto read = list.read(*suite);
    // Guards the access to read[1] below.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(identical(read[1], v("2.0.0-rc.1", 3)));
}

TEST(SemanticVersionLiteral, GoodLiteralParsesAndBadOneStops)
{
    EXPECT_EQ("4.27.0"_semver, v("4.27.0"));
    // A bad literal ends the process instead of throwing, so the check runs in a child process and
    // matches the text against its error output. "4.27" fails because the patch number is missing.
    EXPECT_DEATH({ (void)"4.27"_semver; }, "Wrong string literal");
}

// Supplies fixed version and build texts and leaves semanticVersion() to the base class, which is
// the code under test. Either text may be absent.
class FakeVersionable : public OVModels::OVSemanticVersionable {
public:
    FakeVersionable(std::optional<std::string> version, std::optional<std::string> build)
        : version_(std::move(version)), build_(std::move(build))
    {
    }
    std::string semanticVersionIdentifier() const override { return "main"; }
    std::optional<std::string> versionString() const override { return version_; }
    std::optional<std::string> buildString() const override { return build_; }

private:
    std::optional<std::string> version_;
    std::optional<std::string> build_;
};

TEST(SemanticVersionable, DefaultVersionTakesTheBuildText)
{
    struct Row {
        std::optional<std::string> version;
        std::optional<std::string> build;
        std::optional<std::string> expected; // debugDescription
    };
    // The build text counts as a whole or not at all: "12a" gives no build rather than 12, while
    // "+12" gives 12. A number too large for 64 bits is dropped, not clamped. An unusable build
    // still leaves the version, but without a valid version there is no result, whatever the build
    // says.
    const std::vector<Row> rows{
        {"4.27.0", "12", "4.27.0+ov_build.12"},
        {"4.27.0", "+12", "4.27.0+ov_build.12"},
        {"4.27.0", "abc", "4.27.0"},
        {"4.27.0", "", "4.27.0"},
        {"4.27.0", std::nullopt, "4.27.0"},
        {"4.27.0", "12a", "4.27.0"},
        {"4.27.0", "99999999999999999999", "4.27.0"},
        {std::nullopt, "12", std::nullopt},
        {"4.27", "12", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto version = FakeVersionable(row.version, row.build).semanticVersion();
        ASSERT_EQ(version.has_value(), row.expected.has_value()) << row.version.value_or("-");
        if (version) {
            EXPECT_EQ(version->debugDescription(), *row.expected);
        }
    }
    // Read through build(), because debugDescription leaves out negative builds and would look the
    // same as if "-3" had been rejected.
    EXPECT_EQ(FakeVersionable("4.27.0", "-3").semanticVersion()->build(), -3);
}

} // namespace semantic_version_tests
