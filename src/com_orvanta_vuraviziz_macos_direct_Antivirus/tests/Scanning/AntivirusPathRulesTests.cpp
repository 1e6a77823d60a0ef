/*
 * Pins down the rules for path containment, canonical paths, record ids, log redaction and tooltip
 * keys. Literal inputs go straight into free functions and the results are compared, with no
 * fixture or database. The printed input in most checks tells which case failed.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusLogRedaction.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusMalwareTypeTooltip.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace Checks = Antivirus::AntivirusPathChecks;

TEST(AntivirusPathChecksTest, ContainmentIsByWholeComponents)
{
    // The two expected results differ only where path and folder are the same.
    struct Case {
        const char* path;
        const char* folder;
        bool sameOrInside;
        bool inside;
    };
    // "/a/X.app.evil" begins with the text "/a/X.app", but a dot follows where a slash would be
    // needed, so it is outside. A trailing slash on the folder makes no difference, and an empty
    // folder contains nothing.
    const Case cases[] = {
        {"/a/X.app", "/a/X.app", true, false},
        {"/a/X.app/Contents", "/a/X.app", true, true},
        {"/a/X.app/Contents", "/a/X.app/", true, true},
        {"/a/X.app.evil", "/a/X.app", false, false},
        {"/a/X.ap", "/a/X.app", false, false},
        {"/anything", "/", true, true},
        {"/a", "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Checks::isSameOrInside(c.path, c.folder), c.sameOrInside) << c.path << " in " << c.folder;
        EXPECT_EQ(Checks::isInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
}

TEST(AntivirusPathChecksTest, CanonicalPathsAndRecordIds)
{
    // The root is accepted although it ends in a slash; "/a/" below is not.
    for (const char* good : {"/", "/home/u/file", "/a b/c"}) {
        EXPECT_TRUE(Checks::isAbsoluteCanonical(good)) << good;
    }
    for (const char* bad : {"", "rel/a", "/a/../b", "/a/./b", "/a//b", "/a/", "~/x", "/a/.."}) {
        EXPECT_FALSE(Checks::isAbsoluteCanonical(bad)) << bad;
    }
    EXPECT_TRUE(Checks::isRecordIdentifier("0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B"));
    EXPECT_TRUE(Checks::isRecordIdentifier("0f3a1c2e-4b5d-4e6f-8a9b-0c1d2e3f4a5b"));
    // The last entry starts with a valid id, so the whole string has to match and not just its
    // beginning.
    for (const char* bad : {"", "../x", "0F3A1C2E4B5D4E6F8A9B0C1D2E3F4A5B", "{0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B}",
                            "0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B/.."}) {
        EXPECT_FALSE(Checks::isRecordIdentifier(bad)) << bad;
    }
    // The slash after the prefix stays, which keeps the result absolute.
    EXPECT_EQ(Checks::removingDataVolumePrefix("/System/Volumes/Data/home/u"), "/home/u");
}

TEST(AntivirusLogRedactionTest, HidesTheUserNameOfHomePaths)
{
    struct Case {
        const char* line;
        const char* redacted;
    };
    // The name runs to the next slash, space or quote, or to the end of the line. A colon does not
    // end it, so "dave:" is replaced whole. "/homestead" does not match because a slash must
    // follow "home", and "/home/" has no name to hide. Bytes that are not valid UTF-8 count as
    // part of the name.
    const Case cases[] = {
        {"scanning /home/alice/Downloads/x.zip", "scanning /home/<redacted>/Downloads/x.zip"},
        {"/Users/bob/Library and /home/carol", "/Users/<redacted>/Library and /home/<redacted>"},
        {"open failed: /home/dave: denied", "open failed: /home/<redacted> denied"},
        {"File '/Users/jo' is infected", "File '/Users/<redacted>' is infected"},
        {"/homestead/eve/file", "/homestead/eve/file"},
        {"/home/", "/home/"},
        {"no paths here", "no paths here"},
        {"bad utf8 /home/\xff\xfeuser/x", "bad utf8 /home/<redacted>/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Antivirus::AntivirusLogRedaction::redact(c.line), c.redacted) << c.line;
    }
}


TEST(AntivirusMalwareTypeTooltipTest, SixTypesHaveTheirOwnTextTheRestShareTheVirusText)
{
    std::map<std::string_view, int> uses;
    for (const auto type : OVAVModels::antivirusMalwareTypeAllCases()) {
        ++uses[Antivirus::localizedTooltipKey(type)];
    }
    // Checked before the lookups below, because operator[] on a map inserts a missing key and
    // would change the size.
    EXPECT_EQ(uses.size(), 7u);
    // A new type that falls back to the virus text raises this 13, while one with its own text
    // raises the 7 above.
    EXPECT_EQ(uses["malwareTypeDescriptionVirus"], 13);
    EXPECT_EQ(Antivirus::localizedTooltipKey(OVAVModels::AntivirusMalwareType::trojan), "malwareTypeDescriptionTrojan");
}

} // namespace
