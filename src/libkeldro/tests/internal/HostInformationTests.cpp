// Operating-system information, character-set conversion, random texts, the platform layer and
// the certificate bundle.
extern "C" {
#include "host.h"
#include "platform.h"
#include "status.h"
}

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks host helpers one by one, without a common fixture, against made-up input or against what
// the running machine itself reports. The distribution test builds a small root folder per case,
// while the bundle test looks at the real system. The locale and the platform layer belong to the
// whole process, so the tests that change them put them back at their end.
TEST(KeldroOsInfo, DistributionDescriptionInOrderOfPreference)
{
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    ASSERT_STREQ(system.sysname, "Linux");

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        std::string release;
    };
    // Several cases hold two files to prove the order: with both os-release and lsb-release
    // present, the first one's PRETTY_NAME wins. A bare Debian version gets a prefix and only its
    // first line counts, so "12.5\nignored\n" becomes "Debian 12.5". With no file at all, the
    // kernel release from uname is expected.
    const Case cases[] = {
        {"os-release",
         {{"etc/os-release", "NAME=\"X\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"},
          {"etc/lsb-release", "DISTRIB_DESCRIPTION=\"Other\"\n"}},
         "Debian GNU/Linux 12 (bookworm)"},
        {"lsb-release", {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_DESCRIPTION=\"Ubuntu 22.04\"\n"}}, "Ubuntu 22.04"},
        {"debian_version", {{"etc/debian_version", "12.5\nignored\n"}, {"etc/redhat-release", "Fedora"}}, "Debian 12.5"},
        {"debian_release", {{"etc/debian_release", "11.0\n"}}, "Debian 11.0"},
        {"redhat", {{"etc/redhat_version", "Red Hat 9\n"}, {"etc/SuSE-release", "SuSE"}}, "Red Hat 9"},
        {"sles", {{"etc/sles-release", "SLES 15\n"}, {"etc/pclinuxos-release", "PCLinuxOS"}}, "SLES 15"},
        {"nothing known", {}, system.release},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, or a file left by an earlier one could win the lookup.
        TestSupport::TempRoot root;
        fs::create_directories(root.path() / "etc");
        for (const auto& [path, content] : c.files) {
            std::ofstream(root.path() / path) << content;
        }
        keldro_os_info info{};
        ASSERT_EQ(keldro_os_info_read(root.path().c_str(), &info), 0);
        EXPECT_STREQ(info.name, "Linux");
        EXPECT_STREQ(info.machine, system.machine);
        EXPECT_EQ(std::string(info.release), c.release);
    }
}

TEST(KeldroCharset, ConvertsToTheLocalesCodeSet)
{
    // The target code set comes from the process locale, so it is fixed first; the expected bytes
    // below are UTF-8.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        const char* charset;
        std::string text;
        int status;
        std::string converted;
    };
    // In ISO-8859-1 the byte fc is one character, which UTF-8 writes as c3 bc. The literals are
    // split before the "e" because a hex escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"ISO-8859-1", "Gr\xfc\xdf" "e", 0, "Gr\xc3\xbc\xc3\x9f" "e"},
        {"UTF-8", "same \xc3\xa4", 0, "same \xc3\xa4"},
        {"UTF-8", "bad \xff", 0, "bad \xff"}, // same code set: copied as it is
        {"US-ASCII", "caf\xe9", KST_CONVERSION, ""},
        {"NO-SUCH-CHARSET", "x", KST_CONVERSION, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset + std::string(" ") + c.text);
        char* out = nullptr;
        EXPECT_EQ(keldro_charset_to_locale(c.charset, c.text.c_str(), &out), c.status);
        if (c.status == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(out), c.converted);
        } else {
            // A failed conversion must leave no text behind; the free below is then a call on
            // null, which does nothing.
            EXPECT_EQ(out, nullptr);
        }
        free(out);
    }
    std::setlocale(LC_CTYPE, "C");
}

TEST(KeldroRandomText, LettersAndDigitsOfTheAskedLength)
{
    // Room for 64 characters and the terminator; passing a size of 64 for the same length is
    // therefore one byte short and gives EINVAL.
    char text[65];
    ASSERT_EQ(keldro_random_text(text, sizeof text, 64, true), 0);
    EXPECT_EQ(std::string(text).size(), 64u);
    EXPECT_EQ(std::string(text).find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
    EXPECT_EQ(keldro_random_text(text, 64, 64, false), EINVAL) << "no room for the terminator";
    ASSERT_EQ(keldro_random_text(text, sizeof text, 0, false), 0);
    EXPECT_STREQ(text, "");
}

// Starts are not counted: after two of them a single stop ends the layer, and a stop before any
// start does no harm. The first check needs the layer to be down when the test begins.
TEST(KeldroPlatformLayer, StartsOnceAndStopsOnlyItsOwnStart)
{
    EXPECT_FALSE(keldro_platform_running());
    keldro_platform_stop();
    ASSERT_EQ(keldro_platform_start(1), 0);
    ASSERT_EQ(keldro_platform_start(0), 0);
    EXPECT_TRUE(keldro_platform_running());
    keldro_platform_stop();
    EXPECT_FALSE(keldro_platform_running());
}

TEST(KeldroCertificateBundle, FirstReadableSystemBundleRemembered)
{
    const std::string bundle = keldro_cert_bundle();
    // The exact path is only expected where that file is readable; elsewhere the test just asks
    // that repeated calls agree.
    if (access("/etc/ssl/certs/ca-certificates.crt", R_OK) == 0) {
        EXPECT_EQ(bundle, "/etc/ssl/certs/ca-certificates.crt");
    }
    EXPECT_EQ(keldro_cert_bundle(), keldro_cert_bundle());
}

} // namespace
