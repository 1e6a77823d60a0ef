#pragma once
// The file-manager extension: one context-menu item that hands the selected files and folders
// to the main application for a malware scan. It talks to no other process: it stores the
// selection in the settings shared with the application ("api_finderSyncUrlsForScan", a JSON
// list of file URLs) and opens the application's finder-sync link, which makes the application
// read the selection and scan it. While a manual or scheduled scan runs
// ("ui_antivirusManualOrScheduledScanBegan") the item shows another title and is disabled.

#include "Localizations/L10n.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "Platform/FinderSync/FinderSyncController.hpp"
#include "Platform/FinderSync/Menu.hpp"
#include "Platform/Workspace/Workspace.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Orvanta_Finder_Extension {

class FinderSync {
public:
    static constexpr const char* localizationTable = "OrvantaFinderExtension";
    static constexpr const char* scanButtonKey = "finder_scan_button";
    static constexpr const char* scanInProgressButtonKey = "finder_scan_in_progress_button";
    static constexpr const char* scanAction = "scanSelectedFiles:";

    // Sets the direct-build flag, then offers the extension for every item of the file system
    // (the controller's folders become just the root). std::invalid_argument for a null controller.
    FinderSync(std::shared_ptr<Platform::FinderSyncController> controller, Platform::Workspace& workspace,
               OVModels::OVSettings settings);

    const std::filesystem::path& directoryURL() const noexcept { return directoryURL_; }

    // The same menu for every kind: one item, titled and enabled by the scan flag.
    Platform::Menu menuForMenuKind(Platform::MenuKind kind) const;

    enum class ScanRequest { noSelection, opened, openFailed, storeFailed };
    // Stores the selection as file URLs (selection order; folders end in "/") and opens the
    // finder-sync link without bringing the application forward. No selection: nothing is
    // written or opened. A selection that could not be stored opens nothing: the application
    // would scan whatever was stored before. A setgid run looks at the selection with the user's rights only and
    // gives its group up for good before it opens the link (SecureMode.hpp).
    ScanRequest scanSelectedFiles();

    // The localized text of `key` in `table` of the main bundle: the user's preferred languages
    // in order (an lproj named exactly like the language, else like its language part), then
    // English when the text is still the bare key. Texts without arguments are cached for the
    // process's life; texts with arguments are formatted anew.
    static std::string localizedString(const std::string& table, const std::string& key,
                                       const std::vector<L10n::FormatArgument>& arguments = {});
    // Empties the title cache (tests only; waits for pending cache writes).
    static void resetTitleCacheForTesting();
    // Returns once every cache write started so far has landed (tests only).
    static void waitForTitleCacheForTesting();

private:
    std::filesystem::path directoryURL_;
    std::shared_ptr<Platform::FinderSyncController> controller_;
    Platform::Workspace& workspace_;
    OVModels::OVSettings settings_;
};

// What one file-manager action run does: the file manager cannot grey out a static action, so
// a run while the menu item is disabled (a scan is running) does nothing, as a click on a
// disabled item would.
enum class ActionOutcome { disabled, noSelection, opened, openFailed, storeFailed };
ActionOutcome runFileManagerAction(FinderSync& extension);

} // namespace Orvanta_Finder_Extension
