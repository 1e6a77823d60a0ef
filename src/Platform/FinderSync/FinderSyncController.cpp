/*
 * Turns the arguments of a file-manager action into a selection and reports the part of it that
 * lies in the watched directories. The constructor makes the paths absolute and normal once;
 * selectedItemURLs() filters them against the current directories on each call, so a change of
 * directories takes effect at the next query. A mutex guards the state that callers can change.
 * The fake controller returns whatever selection it was given, and menus are converted to JSON
 * here as well.
 */
#include "Platform/FinderSync/FinderSyncController.hpp"
#include "Platform/FinderSync/Menu.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace Platform {

namespace FinderSyncDetail {

// `item` lies in `folder` or is the folder itself (both absolute and normal).
bool isInside(const std::filesystem::path& item, const std::filesystem::path& folder)
{
    // Whole components are compared, not characters, so "/ab" does not count as inside "/a". An
    // empty folder would contain everything, which is why both paths must be absolute.
    auto folderEnd = folder.end();
    // "/a/" ends in an empty element; it names the same folder as "/a".
    if (!folder.empty() && folder.filename().empty() && folder != folder.root_path()) {
        --folderEnd;
    }
    auto itemPart = item.begin();
    for (auto folderPart = folder.begin(); folderPart != folderEnd; ++folderPart, ++itemPart) {
        // The end test comes first because an item shorter than the folder, "/a" against "/a/b",
        // runs out of parts.
        if (itemPart == item.end() || *itemPart != *folderPart) {
            return false;
        }
    }
    return true;
}

} // namespace FinderSyncDetail

nlohmann::json Menu::toJSON() const
{
    // Starting from an explicit array makes a menu without items give [] and not null.
    auto items = nlohmann::json::array();
    for (const auto& item : this->items) {
        items.push_back({{"title", item.title},
                         {"action", item.action},
                         {"keyEquivalent", item.keyEquivalent},
                         {"image", item.image},
                         {"enabled", item.enabled}});
    }
    return {{"title", title}, {"items", std::move(items)}};
}

FileManagerActionController::FileManagerActionController(std::vector<std::string> arguments,
                                                         std::filesystem::path workingDirectory)
{
    if (!workingDirectory.is_absolute()) {
        throw std::invalid_argument("the working directory of a file-manager action must be absolute");
    }
    for (auto& argument : arguments) {
        // An empty argument would otherwise resolve to the working directory and select it.
        if (argument.empty()) {
            continue;
        }
        std::filesystem::path path(std::move(argument));
        if (!path.is_absolute()) {
            path = workingDirectory / path;
        }
        // With the working directory /a/c, the argument "../b/" becomes "/a/c/../b/", then "/a/b/"
        // and finally "/a/b". This works on the text alone: links are not resolved and the item
        // need not exist.
        path = path.lexically_normal();
        // "/a/b/" and "/a/b" are one item.
        if (path.filename().empty() && path != path.root_path()) {
            path = path.parent_path();
        }
        selection_.push_back(std::move(path));
    }
}

FileManagerActionController::FileManagerActionController(std::vector<std::string> arguments)
    : FileManagerActionController(std::move(arguments), std::filesystem::current_path())
{
}

std::set<std::filesystem::path> FileManagerActionController::directoryURLs() const
{
    std::lock_guard lock(mutex_);
    return directories_;
}

void FileManagerActionController::setDirectoryURLs(std::set<std::filesystem::path> directories)
{
    std::lock_guard lock(mutex_);
    directories_ = std::move(directories);
}

std::optional<std::vector<std::filesystem::path>> FileManagerActionController::selectedItemURLs() const
{
    std::vector<std::filesystem::path> selection;
    {
        std::lock_guard lock(mutex_);
        for (const auto& item : selection_) {
            const bool offered = std::any_of(directories_.begin(), directories_.end(), [&](const auto& folder) {
                // Relative directories match nothing. Normalising may leave a trailing slash
                // ("/a/b/.." becomes "/a/"), which isInside() allows for.
                return folder.is_absolute() && FinderSyncDetail::isInside(item, folder.lexically_normal());
            });
            if (offered) {
                selection.push_back(item);
            }
        }
    }
    // No value covers both an empty selection and one that lies wholly outside the directories;
    // the caller never gets an empty list.
    if (selection.empty()) {
        return std::nullopt;
    }
    return selection;
}

std::set<std::filesystem::path> FakeFinderSyncController::directoryURLs() const
{
    std::lock_guard lock(mutex_);
    return directories_;
}

void FakeFinderSyncController::setDirectoryURLs(std::set<std::filesystem::path> directories)
{
    std::lock_guard lock(mutex_);
    directories_ = std::move(directories);
}

// The directories are not applied here: the selection comes back exactly as set, even an empty
// list, which FileManagerActionController never returns.
std::optional<std::vector<std::filesystem::path>> FakeFinderSyncController::selectedItemURLs() const
{
    std::lock_guard lock(mutex_);
    return selection_;
}

void FakeFinderSyncController::setSelectedItemURLs(std::optional<std::vector<std::filesystem::path>> selection)
{
    std::lock_guard lock(mutex_);
    selection_ = std::move(selection);
}

} // namespace Platform
