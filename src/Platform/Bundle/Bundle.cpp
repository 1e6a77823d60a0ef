#include "Platform/Bundle/Bundle.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace Platform {

namespace fs = std::filesystem;

namespace {

std::mutex& mainMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<const Bundle>& injectedMain()
{
    static std::shared_ptr<const Bundle> bundle;
    return bundle;
}

std::shared_ptr<const Bundle> programBundle()
{
    // The program's own bundle never changes while it runs.
    static const std::shared_ptr<const Bundle> bundle = [] {
        std::error_code error;
        const auto executable = fs::read_symlink("/proc/self/exe", error);
        const auto folder = error ? fs::current_path() : executable.parent_path();
        try {
            return Bundle::load(folder);
        } catch (const std::exception&) {
            // A damaged Info.json leaves the program without information values, not without a bundle.
            return std::make_shared<const Bundle>(folder, nlohmann::json());
        }
    }();
    return bundle;
}

} // namespace

Bundle::Bundle(fs::path path, nlohmann::json info) : path_(std::move(path)), info_(std::move(info))
{
    if (!info_.is_null() && !info_.is_object()) {
        throw std::invalid_argument("bundle information values must be a JSON object");
    }
}

std::shared_ptr<const Bundle> Bundle::load(const fs::path& folder)
{
    const auto file = folder / "Info.json";
    std::error_code error;
    if (!fs::exists(file, error)) {
        return std::make_shared<const Bundle>(folder, nlohmann::json());
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    auto info = nlohmann::json::parse(text.str(), nullptr, false);
    if (info.is_discarded() || !info.is_object()) {
        throw std::runtime_error(file.string() + " is not a JSON object");
    }
    return std::make_shared<const Bundle>(folder, std::move(info));
}

std::shared_ptr<const Bundle> Bundle::main()
{
    {
        std::lock_guard lock(mainMutex());
        if (injectedMain()) {
            return injectedMain();
        }
    }
    return programBundle();
}

void Bundle::setMain(std::shared_ptr<const Bundle> bundle)
{
    std::lock_guard lock(mainMutex());
    injectedMain() = std::move(bundle);
}

std::shared_ptr<const Bundle> Bundle::module(const std::string& moduleName)
{
    const auto program = main();
    const auto owner = program->bundleIdentifier().value_or("com.orvanta");
    return std::make_shared<const Bundle>(program->bundlePath(),
                                          nlohmann::json{{"CFBundleIdentifier", owner + "." + moduleName},
                                                         {"CFBundleName", moduleName}});
}

std::optional<std::string> Bundle::infoString(const std::string& key) const
{
    if (!info_.is_object()) {
        return std::nullopt;
    }
    auto found = info_.find(key);
    if (found == info_.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool operator==(const Bundle& a, const Bundle& b)
{
    return a.path_ == b.path_ && a.info_ == b.info_;
}

} // namespace Platform
