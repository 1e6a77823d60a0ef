/*
 * Checks the device details and diagnostics values that go into reports. Device names are read
 * from files planted in a sysfs-like tree below the OV_ROOT directory, the device id from a
 * UserDefaults suite, and the OS version from a fake locale environment, so the results do not
 * depend on the machine running the tests. In the file-based tests the TempRoot comes first, since
 * the paths and the suite are set up after it. The remaining tests cover tag texts, the
 * diagnostics JSON and the request boundary.
 */
#include "OVModels/Analytics/DeviceInfo.hpp"
#include "OVModels/Analytics/DeviceReports.hpp"

#include "Platform/Locale/LocaleEnvironment.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Coding/JSON.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;

// Creates the parent directories first, because ofstream does not. Binary mode keeps NUL and
// invalid UTF-8 bytes as given, and the temporary stream closes at the end of the statement, so
// the content is on disk before anything reads it.
void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DeviceInfoTest, ModelFromTheDeviceTreeElseTheFirmware)
{
    struct Case {
        std::string name;
        std::optional<std::string> model;
        std::optional<std::string> product;
        std::string expected;
    };
    // Longer than the 256-byte limit on a model and without a NUL, so the cut can only come from
    // that limit.
    const std::string longName(300, 'x');
    // The device tree text ends at its first NUL, while the firmware text loses one trailing
    // newline: "Name\n\n" keeps the other. Explicit lengths are needed because a std::string built
    // from a literal alone would stop at the first NUL. The literal with \xff is split since the
    // following e would otherwise be read as another hex digit.
    const std::vector<Case> cases = {
        {"device tree", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 32), std::nullopt, "Raspberry Pi 4 Model B Rev 1.4"},
        {"device tree wins", std::string("Board\0", 6), "Product\n", "Board"},
        {"firmware", std::nullopt, "ThinkPad X1 Carbon Gen 9\n", "ThinkPad X1 Carbon Gen 9"},
        {"neither", std::nullopt, std::nullopt, ""},
        {"no NUL, capped at 256 bytes", longName, std::nullopt, std::string(256, 'x')},
        {"text after the NUL dropped", std::string("A\0B", 3), std::nullopt, "A"},
        {"invalid UTF-8 replaced", std::nullopt, "Mod\xff" "el\n", "Mod\xef\xbf\xbd" "el"},
        {"one newline dropped", std::nullopt, "Name\n\n", "Name\n"},
        {"empty file", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        // A new root for each case keeps an earlier model file from being found first and hiding
        // the product name.
        const TestSupport::TempRoot root;
        // Read only once the TempRoot exists. Building a path from a null pointer is undefined, so
        // the variable must be set by this point.
        const auto sysfs = std::filesystem::path(std::getenv("OV_ROOT")) / "sys";
        // No value means the file is not created at all, which differs from the last case, where
        // the product file exists but is empty. Both must give an empty name.
        if (c.model) {
            writeFile(sysfs / "firmware/devicetree/base/model", *c.model);
        }
        if (c.product) {
            writeFile(sysfs / "class/dmi/id/product_name", *c.product);
        }
        const auto suite = Platform::UserDefaults::suite("device-info-tests");
        EXPECT_EQ(DeviceInfo(OVSettings(suite, suite), sysfs).getDeviceName(), c.expected) << c.name;
    }
}

// Covers both sources at once: the FIFO stands in for the device tree model and the link for the
// firmware's product name. An empty result means that neither was used and that the lookup got
// past the first without hanging.
TEST(DeviceInfoTest, PlantedFIFOOrLinkIsNotRead)
{
    const TestSupport::TempRoot root;
    const auto sysfs = std::filesystem::path(std::getenv("OV_ROOT")) / "sys";
    std::filesystem::create_directories(sysfs / "firmware/devicetree/base");
    std::filesystem::create_directories(sysfs / "class/dmi/id");
    // A FIFO nobody writes to would block a plain read forever.
    ASSERT_EQ(::mkfifo((sysfs / "firmware/devicetree/base/model").c_str(), 0600), 0);
    // The link's target exists and is readable, so an empty name shows that the link itself was
    // refused and not that it pointed nowhere.
    writeFile(sysfs / "secret", "serial-1234");
    std::filesystem::create_symlink(sysfs / "secret", sysfs / "class/dmi/id/product_name");
    const auto suite = Platform::UserDefaults::suite("device-info-tests");
    EXPECT_EQ(DeviceInfo(OVSettings(suite, suite), sysfs).getDeviceName(), "");
}

TEST(DeviceInfoTest, DeviceIdIsTheStoredUUIDInLowerCase)
{
    const TestSupport::TempRoot root;
    const auto suite = Platform::UserDefaults::suite("device-info-tests");
    // Built before an id is stored and then reused throughout, so the checks below also show that
    // getDeviceId reads the suite on each call and keeps no earlier answer.
    const DeviceInfo info(OVSettings(suite, suite));
    EXPECT_EQ(info.getDeviceId(), std::nullopt);
    suite->set("deviceId", Platform::PropertyListValue(std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
    EXPECT_EQ(info.getDeviceId(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // The last text is one digit short of a UUID. A value that does not parse counts as no id and
    // is not passed on as it stands.
    for (const std::string bad : {"not-a-uuid", "", "6F9619FF-8B86-D011-B42D-00C04FC964F"}) {
        suite->set("deviceId", Platform::PropertyListValue(bad));
        EXPECT_EQ(info.getDeviceId(), std::nullopt) << bad;
    }
    // A stored number is treated like a missing id and is not turned into text.
    suite->set("deviceId", Platform::PropertyListValue(std::int64_t{7}));
    EXPECT_EQ(info.getDeviceId(), std::nullopt);
}

TEST(DeviceInfoTest, PlatformWordsAndVersion)
{
    auto environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    // The fake applies while this object lives. The version is changed through the shared pointer
    // after installation, and the static getters must pick up each change.
    const Platform::ScopedLocaleEnvironment scoped(environment);
    environment->setOperatingSystemVersion({14, 0, 0});
    // A zero patch number is still written, so the version has three parts in both cases.
    EXPECT_EQ(DeviceInfo::getDeviceOSVersion(), "macOS 14.0.0");
    environment->setOperatingSystemVersion({6, 1, 12});
    EXPECT_EQ(DeviceInfo::getDeviceOSVersion(), "macOS 6.1.12");
    EXPECT_EQ(DeviceInfo::getDeviceType(), "desktop");
    EXPECT_EQ(DeviceInfo::getDevicePlatform(), "macOS");
}

TEST(DiagnosticsTagsTest, RawValues)
{
    const std::vector<std::pair<UserDiagnosticsTag, std::string>> userTags = {
        {UserDiagnosticsTag::unableToLogin, "unable_to_login"},
        {UserDiagnosticsTag::unableToConnect, "unable_to_connect"},
        {UserDiagnosticsTag::fromSettings, "from_settings"},
        {UserDiagnosticsTag::badConnectionRating, "bad_connection_rating"},
        {UserDiagnosticsTag::realTimeError, "realtime_error"},
        {UserDiagnosticsTag::ransomwareError, "ransomware_error"},
        {UserDiagnosticsTag::automationTests, "automation_tests"},
    };
    for (const auto& [tag, raw] : userTags) {
        EXPECT_EQ(rawValue(tag), raw);
        EXPECT_EQ(userDiagnosticsTagFromRawValue(raw), tag);
        EXPECT_EQ(Support::Coding::decode<UserDiagnosticsTag>(Support::Coding::encode(tag)), tag);
    }
    // The raw text is "realtime_error" although the enumerator is realTimeError, so the form with
    // an extra underscore must not resolve.
    EXPECT_EQ(userDiagnosticsTagFromRawValue("real_time_error"), std::nullopt);
    EXPECT_THROW(Support::Coding::decode<UserDiagnosticsTag>("\"real_time_error\""), Support::Coding::DecodingError);
    const std::vector<std::pair<DiagnosticsInfoTag, std::string>> infoTags = {
        {DiagnosticsInfoTag::bugReport, "bugReport"},
        {DiagnosticsInfoTag::connectionIssues, "connectionIssues"},
        {DiagnosticsInfoTag::speedIssues, "speedIssues"},
        {DiagnosticsInfoTag::blockedContent, "blockedContent"},
        {DiagnosticsInfoTag::other, "other"},
    };
    for (const auto& [tag, raw] : infoTags) {
        EXPECT_EQ(rawValue(tag), raw);
        EXPECT_EQ(diagnosticsInfoTagFromRawValue(raw), tag);
        // Unlike the user tags, these are checked in the encoding direction only; the lookup above
        // covers the way back.
        EXPECT_EQ(Support::Coding::encode(tag), "\"" + raw + "\"");
    }
    EXPECT_EQ(diagnosticsInfoTagFromRawValue("BugReport"), std::nullopt);
}

TEST(DiagnosticsInfoTest, JSONRoundTripAndFailuresThatKeepValuesOut)
{
    const DiagnosticsInfo info{{{"cd1", "user-secret"}, {"cd2", "de"}}, {"bugReport", std::nullopt}};
    const auto json = nlohmann::json::parse(Support::Coding::encode(info));
    // The unset comment is left out of metadata and not written as null, which the comparison of
    // the complete document would reveal.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"customDimensions":{"cd1":"user-secret","cd2":"de"},"metadata":{"tag":"bugReport"}})"));
    const auto back = Support::Coding::decodeValue<DiagnosticsInfo>(json);
    EXPECT_EQ(back.customDimensions, info.customDimensions);
    EXPECT_EQ(back.metadata.tag, "bugReport");
    EXPECT_FALSE(back.metadata.comment);

    const DiagnosticsInfo withComment{{}, {"other", "slow"}};
    EXPECT_EQ(Support::Coding::decode<DiagnosticsInfo>(Support::Coding::encode(withComment)).metadata.comment, "slow");

    // The first three lack customDimensions, metadata and the tag. The last two place a wrongly
    // typed dimension beside one holding "user-secret", once before and once after it in key
    // order, so the error must not quote the map's contents whichever entry is read first.
    for (const char* bad : {R"({"metadata":{"tag":"x"}})", R"({"customDimensions":{}})",
                            R"({"customDimensions":{},"metadata":{"comment":"c"}})",
                            R"({"customDimensions":{"cd1":7,"cd9":"user-secret"},"metadata":{"tag":"x"}})",
                            R"({"customDimensions":{"cd1":"user-secret","cd9":null},"metadata":{"tag":"x"}})"}) {
        try {
            Support::Coding::decode<DiagnosticsInfo>(bad);
            // Records a document that decoded by mistake and carries on, so the remaining ones are
            // still tried.
            ADD_FAILURE() << bad;
        } catch (const Support::Coding::DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find("user-secret"), std::string::npos) << error.what();
        }
    }
}

TEST(UserDiagnosticsTest, BoundariesAreFreshAndFortyFiveLong)
{
    // The two objects have identical arguments, so a boundary derived from the content would be
    // equal and fail the comparison below.
    const UserDiagnostics a("a@example.com", "u1", UserDiagnosticsTag::fromSettings, "text", {1, 2, 3}, "/tmp/log.zip");
    const UserDiagnostics b("a@example.com", "u1", UserDiagnosticsTag::fromSettings, "text", {1, 2, 3}, "/tmp/log.zip");
    EXPECT_NE(a.urlRequestBoundary(), b.urlRequestBoundary());
    for (const auto* diagnostics : {&a, &b}) {
        // "Boundary-" has 9 characters and a UUID in text form has 36, which makes 45. The
        // substr(9) below skips the prefix and parses the rest as a UUID.
        EXPECT_EQ(diagnostics->urlRequestBoundary().size(), 45U);
        EXPECT_TRUE(diagnostics->urlRequestBoundary().starts_with("Boundary-"));
        EXPECT_TRUE(Support::UUID::fromString(diagnostics->urlRequestBoundary().substr(9)));
    }
    EXPECT_EQ(a.email(), "a@example.com");
    EXPECT_EQ(a.file(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(a.tag(), UserDiagnosticsTag::fromSettings);
}

} // namespace
