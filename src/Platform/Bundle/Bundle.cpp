/*
 * Locates a program's bundle folder and reads information values, localizations and resource paths
 * from it. The main bundle is an injected one, guarded by a mutex, or else one loaded once from
 * the running executable's folder; module bundles are derived from whichever is current.
 * Information values are fixed when a bundle is built, while localizations, localized values and
 * paths are looked up on disk at each call. Those lookups report absence through an empty result,
 * whereas loading a malformed Info.json throws.
 */
#include "Platform/Bundle/Bundle.hpp"

#include "Platform/Locale/Locale.hpp"
#include "Platform/Locale/PreferredLocalizations.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace Platform {

namespace fs = std::filesystem;

namespace {

// A local static is built on first use, so main() and setMain() also work when called from another
// file's static initialisation.
std::mutex& mainMutex()
{
    static std::mutex m;
    return m;
}

// Hands out a reference to shared state, so callers must hold mainMutex() for as long as they use
// it.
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
        // An executable at /opt/tool/bin/tool gives /opt/tool/bin. If the link cannot be read, the
        // working directory stands in for it.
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

// An empty string passes, because an empty extension is legal; urlForResource() rejects an empty
// name itself. A NUL is refused since it would end the path early in system calls. Only the whole
// names "." and ".." are refused, so "a..b" is accepted.
bool isPlainName(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." && name != "..";
}

bool isDirectory(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

} // namespace

Bundle::Bundle(fs::path path, nlohmann::json info) : path_(std::move(path)), info_(std::move(info))
{
    // The check must read the member, as the parameter has already been moved from.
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
    // With exceptions switched off, malformed text comes back as a discarded value, so it ends in
    // the same runtime_error as valid JSON of another type.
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
        // The lock covers just the injected pointer; programBundle() reads files and runs after it
        // is released. The returned shared pointer stays valid if setMain() replaces the bundle
        // later.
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
    // Built anew on each call, so it follows a later setMain(). With main identifier
    // "org.example.app", module "net" becomes "org.example.app.net". Only these two values are
    // set: the program's version, for example, is not inherited.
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

std::vector<std::string> Bundle::localizations() const
{
    std::vector<std::string> names;
    std::error_code error;
    // A missing Resources folder sets the error at once and gives an empty list; a failure partway
    // ends the loop and keeps the names found so far.
    for (fs::directory_iterator entry(resourcePath(), error), end; !error && entry != end; entry.increment(error)) {
        const auto& path = entry->path();
        if (path.extension() == ".lproj" && !path.stem().empty() && isDirectory(path)) {
            names.push_back(path.stem().string());
        }
    }
    // Directory order is unspecified, so sorting keeps the input to preferredLocalizations() the
    // same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> Bundle::preferredLocalization(const std::vector<std::string>& languages) const
{
    auto chosen = preferredLocalizations(localizations(), languages);
    if (chosen.empty()) {
        return std::nullopt;
    }
    return std::move(chosen.front());
}

nlohmann::json Bundle::localizedInfoDictionary() const { return localizedInfoDictionary(Locale::preferredLanguages()); }

nlohmann::json Bundle::localizedInfoDictionary(const std::vector<std::string>& languages) const
{
    const auto localization = preferredLocalization(languages);
    if (!localization) {
        return nullptr;
    }
    std::ifstream in(resourcePath() / (*localization + ".lproj") / "InfoPlist.json", std::ios::binary);
    if (!in) {
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto info = nlohmann::json::parse(text.str(), nullptr, false);
    // A damaged localized file leaves the plain values in force, as a missing one does.
    if (info.is_discarded() || !info.is_object()) {
        return nullptr;
    }
    return info;
}

// Reads the localized file again on each call and does not fall back to infoString(); a caller
// wanting the plain value must ask for it.
std::optional<std::string> Bundle::localizedInfoString(const std::string& key) const
{
    const auto info = localizedInfoDictionary();
    auto found = info.is_object() ? info.find(key) : info.end();
    if (found == info.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<fs::path> Bundle::urlForResource(const std::string& name, const std::string& extension) const
{
    if (name.empty() || !isPlainName(name) || !isPlainName(extension)) {
        return std::nullopt;
    }
    const auto path = resourcePath() / (extension.empty() ? name : name + "." + extension);
    std::error_code error;
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    return path;
}

std::optional<fs::path> Bundle::builtInPlugInsPath() const
{
    auto path = path_ / "PlugIns";
    if (!isDirectory(path)) {
        return std::nullopt;
    }
    return path;
}

// Paths are compared as written, without touching the disk, so "/a/b" and "/a/./b" are different
// bundles.
bool operator==(const Bundle& a, const Bundle& b)
{
    return a.path_ == b.path_ && a.info_ == b.info_;
}

} // namespace Platform
