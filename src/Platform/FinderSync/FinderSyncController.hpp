#pragma once
// The file manager's side of a context-menu extension: the folders whose items the extension
// is offered for, and the items selected when the user picked the extension's menu item.
//
// On Linux the extension runs as a file-manager action (a ".desktop" action file installed
// beside the program): the file manager starts the program with the selected paths as
// arguments. FileManagerActionController is that; FakeFinderSyncController serves tests.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Platform {

class FinderSyncController {
public:
    virtual ~FinderSyncController() = default;

    // The folders whose items (at any depth) the extension is offered for.
    virtual std::set<std::filesystem::path> directoryURLs() const = 0;
    virtual void setDirectoryURLs(std::set<std::filesystem::path> directories) = 0;

    // The selected items as absolute paths, in the file manager's order; none when there is no
    // selection the extension was offered for.
    virtual std::optional<std::vector<std::filesystem::path>> selectedItemURLs() const = 0;
};

// The selection of one file-manager action run. Relative arguments are made absolute against
// the working directory the file manager started us in, and every path is normalised lexically
// (no link is resolved: the user selected the link). Items outside every watched folder are
// not part of the selection; no item left, or no argument at all, is no selection.
class FileManagerActionController final : public FinderSyncController {
public:
    // `arguments`: the paths the file manager passed; `workingDirectory`: absolute.
    // std::invalid_argument for a relative working directory.
    FileManagerActionController(std::vector<std::string> arguments, std::filesystem::path workingDirectory);
    // With the process's working directory.
    explicit FileManagerActionController(std::vector<std::string> arguments);

    std::set<std::filesystem::path> directoryURLs() const override;
    void setDirectoryURLs(std::set<std::filesystem::path> directories) override;
    std::optional<std::vector<std::filesystem::path>> selectedItemURLs() const override;

private:
    std::vector<std::filesystem::path> selection_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> directories_;
};

// Settable directories and selection; thread-safe.
class FakeFinderSyncController final : public FinderSyncController {
public:
    std::set<std::filesystem::path> directoryURLs() const override;
    void setDirectoryURLs(std::set<std::filesystem::path> directories) override;
    std::optional<std::vector<std::filesystem::path>> selectedItemURLs() const override;

    void setSelectedItemURLs(std::optional<std::vector<std::filesystem::path>> selection);

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> directories_;
    std::optional<std::vector<std::filesystem::path>> selection_;
};

} // namespace Platform
