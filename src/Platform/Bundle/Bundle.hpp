#pragma once
// A program's identity and information values. Each program keeps an "Info.json" (a JSON
// object: "CFBundleIdentifier", "CFBundleName", "CFBundleShortVersionString",
// "CFBundleVersion", ...) beside its executable; the folder holding both is its bundle.
// Modules linked into a program have bundles of their own (module bundles) that share the
// program's folder. Tests inject the main bundle with setMain().
//
// Layout of a bundle folder:
//   Info.json                                   information values
//   Resources/<name>.<extension>                resources
//   Resources/<localization>.lproj/InfoPlist.json   localized information values (JSON object)
//   PlugIns/                                    built-in plug-ins

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

class Bundle {
public:
    // A bundle at `path` with the given information values (an object, or null for none).
    Bundle(std::filesystem::path path, nlohmann::json info);

    // Reads <folder>/Info.json. A missing file gives a bundle without information values;
    // an unreadable file or one that is not a JSON object throws std::runtime_error.
    static std::shared_ptr<const Bundle> load(const std::filesystem::path& folder);

    // The running program's bundle: the one installed with setMain(), else the folder of
    // /proc/self/exe loaded once.
    static std::shared_ptr<const Bundle> main();
    // Installs the main bundle (null restores the program's own); for tests and hosts.
    static void setMain(std::shared_ptr<const Bundle> bundle);

    // The bundle of a module linked into the program: the main bundle's folder, identifier
    // "<main identifier or com.orvanta>.<module>", "CFBundleName" the module's name.
    static std::shared_ptr<const Bundle> module(const std::string& moduleName);

    const std::filesystem::path& bundlePath() const noexcept { return path_; }
    // <bundle>/Resources.
    std::filesystem::path resourcePath() const { return path_ / "Resources"; }

    // "CFBundleIdentifier" when it is text.
    std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }
    // Null when the bundle has no information values.
    const nlohmann::json* infoDictionary() const noexcept { return info_.is_object() ? &info_ : nullptr; }
    // The value under `key` when it is text.
    std::optional<std::string> infoString(const std::string& key) const;

    // The names of the bundle's <resources>/<name>.lproj folders, sorted.
    std::vector<std::string> localizations() const;
    // The localization used for `languages`, chosen as preferredLocalizations() chooses
    // (Platform/Locale/PreferredLocalizations.hpp).
    std::optional<std::string> preferredLocalization(const std::vector<std::string>& languages) const;
    // The localized information values for `languages` (the user's preferred languages by default): the
    // JSON object in the localization's InfoPlist.json, read afresh; null when there is no such
    // file or it is not a readable JSON object.
    nlohmann::json localizedInfoDictionary() const;
    nlohmann::json localizedInfoDictionary(const std::vector<std::string>& languages) const;
    // The localized value under `key` when it is text.
    std::optional<std::string> localizedInfoString(const std::string& key) const;

    // <resources>/<name>.<extension> (<name> alone for an empty extension) when something exists
    // there. A name or extension that is empty (name), contains "/" or is "." or ".." finds nothing.
    std::optional<std::filesystem::path> urlForResource(const std::string& name, const std::string& extension) const;
    // <bundle>/PlugIns when that folder exists.
    std::optional<std::filesystem::path> builtInPlugInsPath() const;

    // Same folder, same identifier, same information values.
    friend bool operator==(const Bundle& a, const Bundle& b);

private:
    std::filesystem::path path_;
    nlohmann::json info_;
};

} // namespace Platform
