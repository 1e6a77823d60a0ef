/*
 * Finds the folder of string tables once per process and reads texts out of it.
 * localizationsBundle() runs the search under a mutex and keeps the result, which later calls
 * share. A ResourceBundle holds just a path, so each lookup checks the names it is given, builds a
 * file path and leaves reading the table to loadSharedStringsTable(). localizedString() ends in a
 * fallback text, while textInFolder() reports a missing text so that its caller can choose what
 * comes next.
 */
#include "Localizations/LocalizationsBundle.hpp"

#include "Localizations/StringsFile.hpp"
#include "Localizations/TableChanges.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/PreferredLocalizations.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Localizations {

namespace fs = std::filesystem;

namespace {

constexpr const char* bundleName = "Localizations_Localizations";

// A resource name must stay inside the bundle: language identifiers come from the caller.
bool isPlainName(const std::string& name)
{
    // The NUL test matters because a std::string can hold one, while system calls end a path there
    // and would open a shorter name than the one checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

std::mutex& bundleMutex()
{
    static std::mutex m;
    return m;
}

// Guarded by bundleMutex(): hold it for as long as the returned reference is in use.
std::shared_ptr<const ResourceBundle>& foundBundle()
{
    static std::shared_ptr<const ResourceBundle> bundle;
    return bundle;
}

std::shared_ptr<const ResourceBundle> searchBundle()
{
    const auto main = Platform::Bundle::main();
    const auto module = Platform::Bundle::module("Localizations");
    const fs::path candidates[] = {main->resourcePath(), module->resourcePath(), main->bundlePath()};
    for (const auto& folder : candidates) {
        // With an error code, a folder that is missing or can't be examined is passed over instead
        // of throwing.
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            continue;
        }
        if (auto bundle = ResourceBundle::open(folder / (std::string(bundleName) + ".bundle"))) {
            return std::make_shared<const ResourceBundle>(std::move(*bundle));
        }
    }
    return nullptr;
}

} // namespace

std::optional<ResourceBundle> ResourceBundle::open(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        return std::nullopt;
    }
    return ResourceBundle(path);
}

std::vector<std::string> ResourceBundle::localizations() const
{
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(path_, error);
    if (error) {
        return names;
    }
    for (const auto& entry : entries) {
        std::error_code typeError;
        if (entry.path().extension() == ".lproj" && entry.is_directory(typeError)) {
            auto name = entry.path().stem().string();
            if (!name.empty()) {
                names.push_back(std::move(name));
            }
        }
    }
    // Directory order is unspecified; sorting gives preferredLocalizations() the same input on
    // every run.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<fs::path> ResourceBundle::pathForResource(const std::string& name, const std::string& type) const
{
    const auto fileName = type.empty() ? name : name + "." + type;
    // Both checks are needed: the name ".." with type "lproj" makes "...lproj", which passes as a
    // file name, and a slash in the type shows up only in the joined name.
    if (!isPlainName(name) || !isPlainName(fileName)) {
        return std::nullopt;
    }
    auto path = path_ / fileName;
    std::error_code error;
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    return path;
}

std::string ResourceBundle::localizedString(const std::string& key, const std::optional<std::string>& value,
                                            const std::string& table) const
{
    const auto missing = [&] { return value && !value->empty() ? *value : key; };
    if (!isPlainName(table + ".strings")) {
        return missing();
    }
    std::vector<fs::path> folders;
    for (const auto& localization : Platform::preferredLocalizations(localizations())) {
        folders.push_back(path_ / (localization + ".lproj"));
    }
    folders.push_back(path_);
    for (const auto& folder : folders) {
        const auto strings = loadSharedStringsTable(folder / (table + ".strings"));
        if (!strings) {
            continue;
        }
        const auto found = strings->find(key);
        // The first table that loads decides: a key it lacks gives the fallback, and later folders
        // are not tried.
        return found == strings->end() ? missing() : found->second;
    }
    return missing();
}

std::optional<std::string> ResourceBundle::textInFolder(const std::string& key, const std::string& table) const
{
    if (!isPlainName(table + ".strings")) {
        return std::nullopt;
    }
    const auto strings = loadSharedStringsTable(path_ / (table + ".strings"));
    if (!strings) {
        return std::nullopt;
    }
    const auto found = strings->find(key);
    if (found == strings->end()) {
        return std::nullopt;
    }
    return found->second;
}

std::shared_ptr<const ResourceBundle> localizationsBundle()
{
    std::lock_guard lock(bundleMutex());
    auto& bundle = foundBundle();
    // The lock is held through the search, so threads that arrive together on first use wait for
    // one result.
    if (!bundle) {
        bundle = searchBundle();
        if (!bundle) {
            std::fprintf(stderr, "Fatal error: unable to find bundle named %s\n", bundleName);
            std::fflush(stderr);
            std::abort();
        }
    }
    return bundle;
}

void resetLocalizationsBundleForTesting()
{
    // Holding the lock over both steps keeps a new bundle from being found between them. The mutex
    // is not recursive, so forgetWatchedTables() must not call localizationsBundle(). Callers that
    // still hold the old bundle keep it alive through their own pointer.
    std::lock_guard lock(bundleMutex());
    foundBundle().reset();
    forgetWatchedTables();
}

} // namespace Localizations
