#pragma once
// The resource bundle of the string tables: a folder "Localizations_Localizations.bundle"
// holding one "<language>.lproj" folder per localization, each with "<Table>.strings" files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Localizations {

// A folder of string tables: the bundle itself, or one of its lproj folders opened as a bundle.
class ResourceBundle {
public:
    // None when `path` is not a folder.
    static std::optional<ResourceBundle> open(const std::filesystem::path& path);

    const std::filesystem::path& bundlePath() const noexcept { return path_; }

    // The names of the lproj folders, without extension, sorted.
    std::vector<std::string> localizations() const;

    // <bundle>/<name>.<type> when it exists.
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type) const;

    // The text of `key` in the table: read from the lproj folder that preferredLocalizations()
    // chooses for the user's languages, else from "<table>.strings" in the bundle folder itself
    // (which is where an opened lproj folder keeps its tables). A missing or malformed table or
    // key gives `value`, or the key when `value` is absent or empty.
    std::string localizedString(const std::string& key, const std::optional<std::string>& value,
                                const std::string& table) const;

    // The text of `key` in "<table>.strings" of this folder itself; none when the table is
    // missing, malformed or lacks the key.
    std::optional<std::string> textInFolder(const std::string& key, const std::string& table) const;

private:
    explicit ResourceBundle(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

// The string tables' bundle, found on first use and kept: the first of the main bundle's
// resource folder, the Localizations module bundle's resource folder and the main bundle's own
// folder that holds "Localizations_Localizations.bundle". When none does, the process stops
// with "unable to find bundle named Localizations_Localizations". Any thread.
std::shared_ptr<const ResourceBundle> localizationsBundle();

// Forgets the bundle found, so the next use searches again (tests that install a main bundle).
void resetLocalizationsBundleForTesting();

} // namespace Localizations
