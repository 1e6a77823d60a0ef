/*
 * Checks Bundle against real folder trees: a test builds one under a temporary root, points a
 * Bundle at it and compares what it reports for info values, localizations, resources and
 * plug-ins. Missing items are expected to come back as null or nullopt, while a damaged Info.json
 * has to throw. The main bundle is state shared by the whole process, so the test that replaces it
 * also resets it.
 */
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Platform::Bundle;
using nlohmann::json;

TEST(Bundle, LoadsInfoJsonBesideTheProgram)
{
    TestSupport::TempRoot root;
    const auto folder = root.path() / "app";
    std::filesystem::create_directories(folder);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before load() reads it.
    std::ofstream(folder / "Info.json") << R"({"CFBundleIdentifier":"com.orvanta.x","CFBundleName":"X","CFBundleVersion":7})";
    auto bundle = Bundle::load(folder);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.orvanta.x");
    EXPECT_EQ(bundle->infoString("CFBundleName"), "X");
    EXPECT_EQ(bundle->infoString("CFBundleVersion"), std::nullopt); // not text
    EXPECT_EQ(bundle->resourcePath(), folder / "Resources");

    // A folder that does not exist is no error: the bundle loads with a null dictionary.
    auto bare = Bundle::load(root.path() / "nothing-here");
    EXPECT_EQ(bare->infoDictionary(), nullptr);
    EXPECT_EQ(bare->bundleIdentifier(), std::nullopt);
}

TEST(Bundle, DamagedInfoJsonIsRefused)
{
    TestSupport::TempRoot root;
    // Broken JSON, an array and a bare string: parsing is not enough, the top level has to be an
    // object. Opening the stream truncates the file, so no text mixes with the one before.
    for (const std::string text : {"{", "[1,2]", "\"text\""}) {
        std::ofstream(root.path() / "Info.json") << text;
        EXPECT_THROW(Bundle::load(root.path()), std::runtime_error) << text;
    }
    // The constructor reports the wrong shape as a logic error, unlike load(), whose runtime_error
    // also covers text that does not parse.
    EXPECT_THROW(Bundle("/x", json::array()), std::invalid_argument);
}

TEST(Bundle, MainCanBeInjectedAndModulesShareItsFolder)
{
    auto injected = std::make_shared<Bundle>("/opt/orvanta", json{{"CFBundleIdentifier", "com.orvanta.a.Antivirus"}});
    Bundle::setMain(injected);
    EXPECT_EQ(Bundle::main(), injected);
    // Has to follow setMain(): the module takes its folder from the main bundle, and its
    // identifier is the main one plus a dot and the module name.
    auto module = Bundle::module("OVLog");
    EXPECT_EQ(module->bundlePath(), "/opt/orvanta");
    EXPECT_EQ(module->bundleIdentifier(), "com.orvanta.a.Antivirus.OVLog");
    EXPECT_EQ(module->infoString("CFBundleName"), "OVLog");
    // Drops the injected bundle so that later tests in this process do not see it.
    Bundle::setMain(nullptr);
    EXPECT_NE(Bundle::main(), injected);
}

namespace {

// Creates the parent folders and replaces any earlier content, which the tests below use to change
// a file under a live Bundle.
void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

TEST(Bundle, PreferredLocalizationMatchesLanguageThenEnglish)
{
    TestSupport::TempRoot root;
    const auto folder = root.path() / "app";
    // Both separators occur on purpose: names are reported as spelled on disk, yet pt-BR has to
    // find pt_BR.
    for (const char* name : {"en", "de", "pt_BR", "zh-Hant"}) {
        std::filesystem::create_directories(folder / "Resources" / (std::string(name) + ".lproj"));
    }
    // Neither this file nor the Base folder, which lacks the suffix, may show up in the list.
    writeText(folder / "Resources" / "notes.lproj", "a file, not a localization");
    std::filesystem::create_directories(folder / "Resources" / "Base");
    const Bundle withEnglish(folder, json::object());

    EXPECT_EQ(withEnglish.localizations(), (std::vector<std::string>{"de", "en", "pt_BR", "zh-Hant"}));

    struct Case {
        const Bundle* bundle;
        std::vector<std::string> languages;
        std::optional<std::string> expected;
    };
    // Covers a dropped region (de-AT takes de), another region of the same language (pt-PT takes
    // pt_BR), a second choice (ja, then de) and the fall back to en when nothing matches.
    const std::vector<Case> cases = {
        {&withEnglish, {"de-AT"}, "de"},
        {&withEnglish, {"pt-BR"}, "pt_BR"},
        {&withEnglish, {"pt-PT"}, "pt_BR"},
        {&withEnglish, {"zh-Hant"}, "zh-Hant"},
        {&withEnglish, {"ja", "de"}, "de"},
        {&withEnglish, {}, "en"},
        {&withEnglish, {"ja"}, "en"},
        {&withEnglish, {"notes"}, "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bundle->preferredLocalization(c.languages), c.expected) << ::testing::PrintToString(c.languages);
    }

    // English is a fallback only where its folder exists, so even asking for en gives nothing
    // here.
    const Bundle bare(root.path() / "nothing", json::object());
    EXPECT_TRUE(bare.localizations().empty());
    EXPECT_EQ(bare.preferredLocalization({"en"}), std::nullopt);
}

TEST(Bundle, LocalizedInfoDictionaryIsReadAfreshAndDamageCountsAsNone)
{
    TestSupport::TempRoot root;
    const auto folder = root.path() / "app";
    const auto english = folder / "Resources" / "en.lproj" / "InfoPlist.json";
    const auto german = folder / "Resources" / "de.lproj" / "InfoPlist.json";
    writeText(english, R"({"CFBundleDisplayName":"Orvanta","CFBundleName":3})");
    const Bundle bundle(folder, json::object());

    EXPECT_EQ(bundle.localizedInfoDictionary({"en"}), (json{{"CFBundleDisplayName", "Orvanta"}, {"CFBundleName", 3}}));
    {
        // Hides the outer path of the same name until the block ends. The fake environment
        // supplies the language because localizedInfoString() takes none.
        auto english = std::make_shared<Platform::FakeLocaleEnvironment>();
        english->setPreferredLanguages({"en"});
        Platform::ScopedLocaleEnvironment environment(english);
        EXPECT_EQ(bundle.localizedInfoString("CFBundleDisplayName"), "Orvanta");
        EXPECT_EQ(bundle.localizedInfoString("CFBundleName"), std::nullopt) << "not text";
        EXPECT_EQ(bundle.localizedInfoString("CFBundleVersion"), std::nullopt);
    }

    // The same Bundle object has to see the new text, so the dictionary may not be cached.
    writeText(english, R"({"CFBundleDisplayName":"Changed"})");
    EXPECT_EQ(bundle.localizedInfoDictionary({"en"}), (json{{"CFBundleDisplayName", "Changed"}}));

    // The language's folder is taken even when its file is missing or damaged: no mixing.
    std::filesystem::create_directories(german.parent_path());
    EXPECT_TRUE(bundle.localizedInfoDictionary({"de"}).is_null());
    for (const std::string damaged : {"{", "[1]", "\"text\"", ""}) {
        writeText(german, damaged);
        EXPECT_TRUE(bundle.localizedInfoDictionary({"de"}).is_null()) << damaged;
    }
    // The file has to go first, since a folder cannot be created where a regular file stands.
    std::filesystem::remove(german);
    std::filesystem::create_directories(german);
    EXPECT_TRUE(bundle.localizedInfoDictionary({"de"}).is_null()) << "a folder in the file's place";
    EXPECT_TRUE(Bundle(root.path() / "nothing", json::object()).localizedInfoDictionary({"en"}).is_null());
}

TEST(Bundle, ResourcesAndPlugInsAreFoundOnlyWhenPresent)
{
    TestSupport::TempRoot root;
    const auto folder = root.path() / "app";
    writeText(folder / "Resources" / "root.cer", "x");
    writeText(folder / "Resources" / "README", "x");
    // Lies outside Resources so that ../secret names a file that exists: not finding it shows the
    // path is refused, not merely absent.
    writeText(folder / "secret.cer", "x");
    const Bundle bundle(folder, json::object());

    struct Case {
        std::string name;
        std::string extension;
        bool found;
    };
    // An empty extension means the name is complete, as with README or root.cer. The length 6
    // keeps the NUL and the x; a plain literal would end at root and match root.cer.
    const std::vector<Case> cases = {
        {"root", "cer", true}, {"README", "", true},  {"root", "der", false},       {"missing", "cer", false},
        {"", "cer", false},    {"..", "", false},     {"../secret", "cer", false},  {"root", "cer/x", false},
        {".", "", false},      {"root.cer", "", true}, {std::string("root\0x", 6), "cer", false},
    };
    for (const auto& c : cases) {
        const auto path = bundle.urlForResource(c.name, c.extension);
        EXPECT_EQ(path.has_value(), c.found) << c.name << "." << c.extension;
        if (path) {
            EXPECT_EQ(path->parent_path(), bundle.resourcePath());
        }
    }

    EXPECT_EQ(bundle.builtInPlugInsPath(), std::nullopt);
    // A plain file of the right name must not count as the plug-ins folder; it is removed again so
    // the folder can take its place.
    writeText(folder / "PlugIns", "a file, not a folder");
    EXPECT_EQ(bundle.builtInPlugInsPath(), std::nullopt);
    std::filesystem::remove(folder / "PlugIns");
    std::filesystem::create_directories(folder / "PlugIns");
    EXPECT_EQ(bundle.builtInPlugInsPath(), folder / "PlugIns");
}
