#include "Platform/Bundle/Bundle.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

using Platform::Bundle;
using nlohmann::json;

TEST(Bundle, LoadsInfoJsonBesideTheProgram)
{
    TestSupport::TempRoot root;
    const auto folder = root.path() / "app";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Info.json") << R"({"CFBundleIdentifier":"com.orvanta.x","CFBundleName":"X","CFBundleVersion":7})";
    auto bundle = Bundle::load(folder);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.orvanta.x");
    EXPECT_EQ(bundle->infoString("CFBundleName"), "X");
    EXPECT_EQ(bundle->infoString("CFBundleVersion"), std::nullopt); // not text
    EXPECT_EQ(bundle->resourcePath(), folder / "Resources");

    auto bare = Bundle::load(root.path() / "nothing-here");
    EXPECT_EQ(bare->infoDictionary(), nullptr);
    EXPECT_EQ(bare->bundleIdentifier(), std::nullopt);
}

TEST(Bundle, DamagedInfoJsonIsRefused)
{
    TestSupport::TempRoot root;
    for (const std::string text : {"{", "[1,2]", "\"text\""}) {
        std::ofstream(root.path() / "Info.json") << text;
        EXPECT_THROW(Bundle::load(root.path()), std::runtime_error) << text;
    }
    EXPECT_THROW(Bundle("/x", json::array()), std::invalid_argument);
}

TEST(Bundle, MainCanBeInjectedAndModulesShareItsFolder)
{
    auto injected = std::make_shared<Bundle>("/opt/orvanta", json{{"CFBundleIdentifier", "com.orvanta.a.Antivirus"}});
    Bundle::setMain(injected);
    EXPECT_EQ(Bundle::main(), injected);
    auto module = Bundle::module("OVLog");
    EXPECT_EQ(module->bundlePath(), "/opt/orvanta");
    EXPECT_EQ(module->bundleIdentifier(), "com.orvanta.a.Antivirus.OVLog");
    EXPECT_EQ(module->infoString("CFBundleName"), "OVLog");
    Bundle::setMain(nullptr);
    EXPECT_NE(Bundle::main(), injected);
}
