/*
 * Turns raw integers into settings sections and sections into localized titles, through explicit
 * switches, so an unknown number such as 3 gives nothing instead of an invalid enumerator.
 */
#include "OVModels/Settings/SettingListType.hpp"

#include "Localizations/L10n.hpp"

namespace OVModels {

std::optional<SettingListType> settingListTypeFromRawValue(std::int64_t rawValue)
{
    switch (rawValue) {
    case 0: return SettingListType::settings;
    case 1: return SettingListType::account;
    case 2: return SettingListType::help;
    default: return std::nullopt;
    }
}

std::string segmentTitle(SettingListType type)
{
    switch (type) {
    case SettingListType::settings: return L10n::Settings::settingsNavigationBarTitle();
    case SettingListType::account: return L10n::Settings::accountToolbaritemLabel();
    case SettingListType::help: return L10n::Menu::help();
    }
    // Reached only when the enumeration holds a number outside its three cases; the title is then
    // empty.
    return {};
}

} // namespace OVModels
