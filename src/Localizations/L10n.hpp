#pragma once
// Localized texts, read by table and key from the localizations bundle (see
// Localizations/LocalizationsBundle.hpp). One namespace per string table, one accessor per key;
// an accessor's name is its key in lower camel case. A key that no table holds comes back as
// the key text itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace L10n {

// A text fills "%@", an integer fills "%d", "%ld", "%lld" or "%i".
using FormatArgument = std::variant<std::string, std::int64_t>;

// The text of `key` in `table`. `preferredLanguages`, when given (also empty), replaces the
// user's preferred languages. Texts looked up without arguments are cached per process until
// reloadLocalizations(); texts with arguments are resolved and formatted anew on every call.
// Never fails; callable from any thread.
std::string tr(std::string_view table, std::string_view key,
               const std::optional<std::vector<std::string>>& preferredLanguages = std::nullopt,
               const std::vector<FormatArgument>& arguments = {});

// Empties the cache. Returns at once; any lookup that starts after this call returns sees the
// emptied cache.
void reloadLocalizations();

namespace Antivirus {
inline constexpr std::string_view _table = "Antivirus";
// The text that introduces a time of today in the antivirus history.
inline std::string antivirusHistoryTodayDateFormat() { return tr(_table, "antivirusHistoryTodayDateFormat"); }
// The text that introduces a time of yesterday.
inline std::string antivirusHistoryYesterdayDateFormat() { return tr(_table, "antivirusHistoryYesterdayDateFormat"); }
// The word that joins a date and a time.
inline std::string antivirusHistoryDateFormatConnection() { return tr(_table, "antivirusHistoryDateFormatConnection"); }
} // namespace Antivirus

namespace Connection {
inline constexpr std::string_view _table = "Connection";
// Country name, location name.
inline std::string clusterFullTitle(const std::string& p1, const std::string& p2)
{
    return tr(_table, "cluster_full_title", std::nullopt, {p1, p2});
}
// Entry country name, exit country name.
inline std::string multihopConnectionDescription(const std::string& p1, const std::string& p2)
{
    return tr(_table, "multihop_connection_description", std::nullopt, {p1, p2});
}
} // namespace Connection

namespace Error {
inline constexpr std::string_view _table = "Error";
inline std::string vpnReconnectionNeededMessage(const std::string& p1, const std::string& p2)
{
    return tr(_table, "vpn_reconnection_needed_message", std::nullopt, {p1, p2});
}
inline std::string vpnReconnectionNeededEnableWord() { return tr(_table, "vpn_reconnection_needed_enable_word"); }
inline std::string vpnReconnectionNeededDisableWord() { return tr(_table, "vpn_reconnection_needed_disable_word"); }
} // namespace Error

namespace Localizable {
inline constexpr std::string_view _table = "Localizable";
inline std::string quitButton(const std::string& p1) { return tr(_table, "quit_button", std::nullopt, {p1}); }
} // namespace Localizable

namespace Onboarding {
inline constexpr std::string_view _table = "Onboarding";
inline std::string permissionsNeagentDescription(const std::string& p1, const std::string& p2)
{
    return tr(_table, "permissions_neagent_description", std::nullopt, {p1, p2});
}
inline std::string permissionsNeagentSystemPasswordText() { return tr(_table, "permissions_neagent_system_password_text"); }
inline std::string permissionsNeagentAlwaysAllowButtonTitle()
{
    return tr(_table, "permissions_neagent_always_allow_button_title");
}
inline std::string permissionsVpnConfigurationDescription(const std::string& p1)
{
    return tr(_table, "permissions_vpn_configuration_description", std::nullopt, {p1});
}
inline std::string permissionsVpnConfigurationAllowAddButtonTitle()
{
    return tr(_table, "permissions_vpn_configuration_allow_add_button_title");
}
} // namespace Onboarding

namespace DataUsageCovenant {
inline constexpr std::string_view _table = "DataUsageCovenant";
inline std::string dataUsageCovenantTextPart1() { return tr(_table, "data_usage_covenant_text_part1"); }
inline std::string dataUsageCovenantTextPart2() { return tr(_table, "data_usage_covenant_text_part2"); }
inline std::string dataUsageCovenantTextPart2WhithoutEmail()
{
    return tr(_table, "data_usage_covenant_text_part2_whithout_email");
}
inline std::string dataUsageCovenantTextPart3() { return tr(_table, "data_usage_covenant_text_part3"); }
} // namespace DataUsageCovenant

namespace Settings {
inline constexpr std::string_view _table = "Settings";
inline std::string appAppearanceLightMode() { return tr(_table, "app_appearance_light_mode"); }
inline std::string appAppearanceDarkMode() { return tr(_table, "app_appearance_dark_mode"); }
inline std::string appAppearanceFollowSystem() { return tr(_table, "app_appearance_follow_system"); }
} // namespace Settings

} // namespace L10n
