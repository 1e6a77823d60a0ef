/*
 * Builds the one-item scan menu, hands the selected paths to the application and looks up
 * localized titles. An action run goes through runFileManagerAction, which builds the menu, stops
 * if its item is disabled and otherwise calls scanSelectedFiles. That call has a fixed order:
 * classify the items with the user's rights, store their URLs, drop the group, open the link.
 * Titles come from localizedString, whose cache is shared by the whole process and is touched only
 * through its queue.
 */
#include "Orvanta_Finder_Extension/FinderSync.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/StringFormat.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/DeepLinks/IncomingURL.hpp"
#include "OVModels/DirectBuild.hpp"
#include "OVModels/Settings/DeclaredKeys.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Locale/Locale.hpp"
#include "Platform/Process/SecureMode.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace Orvanta_Finder_Extension {

namespace {

// The title cache: reads run side by side on the queue, each write runs alone.
struct TitleCache {
    // The queue is concurrent despite its label. Exclusivity comes from the barrier flag on each
    // write, so a write submitted without it could overlap a read of the map.
    Platform::DispatchQueue queue{"Atomic serial queue", Platform::DispatchQoS::unspecified,
                                  Platform::DispatchQueue::Attributes::concurrent,
                                  Platform::DispatchQueue::AutoreleaseFrequency::inherit};
    std::map<std::string, std::string> titles;
};

// The function-local static is built on first use, and C++ makes that initialisation safe when
// several threads arrive together.
TitleCache& titleCache()
{
    static TitleCache cache;
    return cache;
}

// The text of `key` in `table` of the lproj folder `name` of the main bundle, when that folder
// exists and opens.
std::optional<std::string> textInLocalization(const Platform::Bundle& bundle, const std::string& name,
                                              const std::string& table, const std::string& key,
                                              const std::optional<std::string>& defaultValue)
{
    const auto folder = bundle.urlForResource(name, "lproj");
    if (!folder) {
        return std::nullopt;
    }
    const auto localization = Localizations::ResourceBundle::open(*folder);
    if (!localization) {
        return std::nullopt;
    }
    return localization->localizedString(key, defaultValue, table);
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

} // namespace

// The workspace is held by reference and must outlive this object; the controller is shared and
// the settings are held by value.
FinderSync::FinderSync(std::shared_ptr<Platform::FinderSyncController> controller, Platform::Workspace& workspace,
                       OVModels::OVSettings settings)
    : directoryURL_(OVModels::Constants::rootDirectoryURL()),
      controller_(std::move(controller)),
      workspace_(workspace),
      settings_(std::move(settings))
{
    // Tests the member because the parameter has already been moved from. A null controller throws
    // before the global flag is changed.
    if (!controller_) {
        throw std::invalid_argument("FinderSync needs a controller");
    }
    // This flag belongs to the process, not the object, and stays set after the extension is
    // destroyed.
    OVModels::kDIRECT = true;
    controller_->setDirectoryURLs({directoryURL_});
}

Platform::Menu FinderSync::menuForMenuKind(Platform::MenuKind) const
{
    // Read on every call, so a menu is a snapshot: one built before a scan began keeps its enabled
    // item.
    const bool scanRunning = OVModels::DeclaredKeys::ui_antivirusManualOrScheduledScanBegan().read(*settings_.ui.userDefaults);
    Platform::Menu menu;
    Platform::MenuItem item;
    item.title = localizedString(localizationTable, scanRunning ? scanInProgressButtonKey : scanButtonKey);
    item.action = scanAction;
    // The application's icon, by its name in the desktop's icon theme.
    item.image = BundleUtils::mainAppBundleIdentifier();
    item.enabled = !scanRunning;
    menu.addItem(std::move(item));
    return menu;
}

FinderSync::ScanRequest FinderSync::scanSelectedFiles()
{
    const auto selection = controller_->selectedItemURLs();
    if (!selection) {
        return ScanRequest::noSelection;
    }
    std::vector<std::string> urls;
    urls.reserve(selection->size());
    {
        // The selection is the user's: what it names is looked at with the user's rights only,
        // so a folder only the group may enter does not show as one.
        const Platform::SecureMode::UserRights asUser;
        if (!asUser.ok()) {
            return ScanRequest::openFailed;
        }
        for (const auto& item : *selection) {
            std::error_code error;
            // The error_code overload does not throw. An item that is missing or cannot be
            // examined counts as no folder, so it stays in the list, without the trailing slash.
            const bool isFolder = std::filesystem::is_directory(item, error);
            urls.push_back(OVModels::URL::fileURL(item, isFolder).absoluteString());
        }
    }
    // Must come before the link is opened, because the link makes the application read this value.
    // If dropping the group then fails, the selection stays stored but no link is opened.
    if (!OVModels::DeclaredKeys::api_finderSyncUrlsForScan().write(urls, *settings_.api.userDefaults)) {
        return ScanRequest::storeFailed;
    }
    // The group's work ends with the stored selection; the link is opened without it.
    if (!Platform::SecureMode::dropGroup()) {
        return ScanRequest::openFailed;
    }
    const auto link = OVModels::IncomingURL::finderSync(OVModels::FinderSyncParameters::scan()).url();
    return workspace_.openURL(link.absoluteString()) ? ScanRequest::opened : ScanRequest::openFailed;
}

std::string FinderSync::localizedString(const std::string& table, const std::string& key,
                                        const std::vector<L10n::FormatArgument>& arguments)
{
    auto& cache = titleCache();
    // The preferred languages are not part of the key, so a title cached under one language is
    // still returned after the preferences change.
    const std::string cacheKey = table + key;
    if (arguments.empty()) {
        auto cached = cache.queue.sync([&]() -> std::optional<std::string> {
            const auto found = cache.titles.find(cacheKey);
            return found == cache.titles.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        if (cached) {
            return std::move(*cached);
        }
    }

    const auto bundle = Platform::Bundle::main();
    // The key itself is the starting value; it survives when the resources do not open and no
    // language folder is found.
    std::string text = key;
    if (const auto resources = Localizations::ResourceBundle::open(bundle->resourcePath())) {
        text = resources->localizedString(key, std::string{}, table);
    }
    for (const auto& language : Platform::Locale::preferredLanguages()) {
        std::string identifier = language;
        std::replace(identifier.begin(), identifier.end(), '-', '_');
        if (!Platform::Locale(identifier).languageCode()) {
            continue;
        }
        // The folder is tried under the language's own spelling first, then under the part before
        // the underscore. For "de-CH" the identifier is "de_CH", so "de-CH.lproj" is tried and
        // then "de.lproj".
        auto found = textInLocalization(*bundle, language, table, key, std::string{});
        if (!found && identifier.find('_') != std::string::npos) {
            found = textInLocalization(*bundle, identifier.substr(0, identifier.find('_')), table, key, std::string{});
        }
        // A folder that opens ends the search even if its table lacks the key. With "de" then
        // "pt-BR", a title missing in German goes to the English fallback, not to Portuguese.
        if (found) {
            text = std::move(*found);
            break;
        }
    }
    // Still the bare key: fall back to English.
    if (lowercased(text) == key) {
        if (auto english = textInLocalization(*bundle, "en", table, key, std::nullopt)) {
            text = std::move(*english);
        }
    }

    // Returns before the cache write, since the result depends on the arguments: "%@{count} items"
    // with 3 gives "3 items".
    if (!arguments.empty()) {
        return Localizations::formatString(Localizations::reduceNamedPlaceholders(text), arguments);
    }
    // The caller does not wait for this write, so the block captures copies that outlive the call.
    // Threads that miss together may each do the lookup and store under the same key.
    cache.queue.async(std::nullopt, Platform::DispatchQoS::unspecified, Platform::DispatchWorkItemFlags::barrier,
                      [cacheKey, text] { titleCache().titles[cacheKey] = text; });
    return text;
}

void FinderSync::resetTitleCacheForTesting()
{
    auto& cache = titleCache();
    // As a barrier, this runs after writes queued earlier, so a late one cannot put a title back
    // once the map is cleared.
    cache.queue.sync(Platform::DispatchWorkItemFlags::barrier, [&] { cache.titles.clear(); });
}

void FinderSync::waitForTitleCacheForTesting()
{
    titleCache().queue.sync(Platform::DispatchWorkItemFlags::barrier, [] {});
}

ActionOutcome runFileManagerAction(FinderSync& extension)
{
    // The menu is built first so that the action obeys the same scan flag as the visible item; a
    // disabled item returns before the selection is even read.
    const auto menu = extension.menuForMenuKind(Platform::MenuKind::contextualMenuForItems);
    if (menu.items.empty() || !menu.items.front().enabled) {
        return ActionOutcome::disabled;
    }
    switch (extension.scanSelectedFiles()) {
    case FinderSync::ScanRequest::noSelection:
        return ActionOutcome::noSelection;
    case FinderSync::ScanRequest::opened:
        return ActionOutcome::opened;
    case FinderSync::ScanRequest::openFailed:
        return ActionOutcome::openFailed;
    case FinderSync::ScanRequest::storeFailed:
        return ActionOutcome::storeFailed;
    }
    // Each enumerator returns above. This line keeps control from running off the end of a
    // non-void function.
    return ActionOutcome::openFailed;
}

} // namespace Orvanta_Finder_Extension
