#pragma once
// Bundles built as temporary folders, installed as the main bundle for one test, with the
// once-computed bundle values forgotten before and after.

#include "OVModels/Bundle/BundleInfo.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "tests/support/TempRoot.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace BundleInfoTestSupport {

inline void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A bundle folder with Info.json (unless `info` is null) and one InfoPlist.json per localization.
inline std::shared_ptr<const Platform::Bundle> makeBundle(const std::filesystem::path& folder, const nlohmann::json& info,
                                                          const std::map<std::string, nlohmann::json>& localized = {})
{
    std::filesystem::create_directories(folder);
    if (!info.is_null()) {
        writeText(folder / "Info.json", info.dump());
    }
    for (const auto& [localization, values] : localized) {
        writeText(folder / "Resources" / (localization + ".lproj") / "InfoPlist.json", values.dump());
    }
    return Platform::Bundle::load(folder);
}

// A temporary root, an English-speaking user and a main bundle of the test's choosing.
class MainBundleScope {
public:
    MainBundleScope() { OVModels::resetBundleInfoForTesting(); }
    ~MainBundleScope()
    {
        Platform::Bundle::setMain(nullptr);
        OVModels::resetBundleInfoForTesting();
    }
    MainBundleScope(const MainBundleScope&) = delete;
    MainBundleScope& operator=(const MainBundleScope&) = delete;

    // Installs a new main bundle and forgets the values computed for the previous one.
    std::shared_ptr<const Platform::Bundle> install(const std::string& folderName, const nlohmann::json& info,
                                                    const std::map<std::string, nlohmann::json>& localized = {})
    {
        auto bundle = makeBundle(root.path() / folderName, info, localized);
        Platform::Bundle::setMain(bundle);
        OVModels::resetBundleInfoForTesting();
        return bundle;
    }

    TestSupport::TempRoot root;
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    Platform::ScopedLocaleEnvironment scopedEnvironment{environment};
};

} // namespace BundleInfoTestSupport
