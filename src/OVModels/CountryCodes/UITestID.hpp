/*
 * Defines the identifiers as compile-time string constants and gathers them in one array, so code
 * can use a single name or walk the whole set. Adding one takes three edits that must agree: the
 * constant, its entry in the array and the array's count. A count that is too small fails to
 * compile, while one that is too large compiles and leaves empty views at the end.
 */
#pragma once
// Accessibility identifiers that the main application gives its controls so that interface
// tests can find them. Each value is its own name.

#include <array>
#include <string_view>

namespace OVModels::UITestID {

// The views refer to string literals, so they stay valid for the whole run and can be stored
// without copying the text. Being inline, each constant is one object across the program however
// many sources include it.
inline constexpr std::string_view settingsTabs = "settingsTabs";
// Upper and lower case matter in a comparison: this value has "autoconnect", while
// settingsCell_autoConnect further down has a capital C.
inline constexpr std::string_view settings_autoconnectSwitch = "settings_autoconnectSwitch";
inline constexpr std::string_view settings_killSwitch = "settings_killSwitch";
inline constexpr std::string_view settings_accountInfo = "settings_accountInfo";
inline constexpr std::string_view settings_planInfo = "settings_planInfo";
// Not interchangeable with settingsCell_newsletter: the two prefixes, "settings_" and
// "settingsCell_", form separate groups. A search for just "settings" would match both groups and
// settingsTabs as well.
inline constexpr std::string_view settings_newsletter = "settings_newsletter";
inline constexpr std::string_view settings_umbrix = "settings_umbrix";
inline constexpr std::string_view settingsCell_account = "settingsCell_account";
inline constexpr std::string_view settingsCell_changePassword = "settingsCell_changePassword";
// This value is also the beginning of settingsCell_subscriptionInfo, so a lookup must compare the
// whole string; a prefix match would find both.
inline constexpr std::string_view settingsCell_subscription = "settingsCell_subscription";
inline constexpr std::string_view settingsCell_tvLogin = "settingsCell_tvLogin";
inline constexpr std::string_view settingsCell_newsletter = "settingsCell_newsletter";
inline constexpr std::string_view settingsCell_language = "settingsCell_language";
inline constexpr std::string_view settingsCell_appAppearances = "settingsCell_appAppearances";
inline constexpr std::string_view settingsCell_appUpdate = "settingsCell_appUpdate";
inline constexpr std::string_view settingsCell_connectionProtocol = "settingsCell_connectionProtocol";
inline constexpr std::string_view settingsCell_feature = "settingsCell_feature";
inline constexpr std::string_view settingsCell_autoConnect = "settingsCell_autoConnect";
inline constexpr std::string_view settingsCell_preferences = "settingsCell_preferences";
inline constexpr std::string_view settingsCell_help = "settingsCell_help";
inline constexpr std::string_view settingsCell_contactUs = "settingsCell_contactUs";
inline constexpr std::string_view settingsCell_sendDiagnostics = "settingsCell_sendDiagnostics";
inline constexpr std::string_view settingsCell_myTickets = "settingsCell_myTickets";
inline constexpr std::string_view settingsCell_privacyPolicy = "settingsCell_privacyPolicy";
inline constexpr std::string_view settingsCell_termsOfService = "settingsCell_termsOfService";
inline constexpr std::string_view settingsCell_subscriptionInfo = "settingsCell_subscriptionInfo";
// A similar identifier, accountScreen_referFriendBtn, exists in the account group. The prefix is
// what keeps the two apart, so it must stay part of the value.
inline constexpr std::string_view settingsCell_referFriend = "settingsCell_referFriend";
inline constexpr std::string_view settingsCell_debugView = "settingsCell_debugView";
inline constexpr std::string_view settingsCell_resetProfiles = "settingsCell_resetProfiles";
inline constexpr std::string_view settingsCell_pushNotifications = "settingsCell_pushNotifications";
// The "accountScreen_" group starts here. settingsCell_account above does not belong to it, so
// selecting by this prefix leaves that one out.
inline constexpr std::string_view accountScreen_accountEmail = "accountScreen_accountEmail";
inline constexpr std::string_view accountScreen_logoutBtn = "accountScreen_logoutBtn";
// The three plan identifiers share the beginning "accountScreen_plan" and differ only after it, so
// each has to be matched to its end.
inline constexpr std::string_view accountScreen_planName = "accountScreen_planName";
inline constexpr std::string_view accountScreen_planExpire = "accountScreen_planExpire";
inline constexpr std::string_view accountScreen_planExtendBtn = "accountScreen_planExtendBtn";
inline constexpr std::string_view accountScreen_subscribeNewsletterToggle = "accountScreen_subscribeNewsletterToggle";
inline constexpr std::string_view accountScreen_referFriendBtn = "accountScreen_referFriendBtn";
// The next three values extend this one with a further underscore and a part name. An exact match
// finds this identifier alone, while a prefix match on it returns four.
inline constexpr std::string_view locations_clusterCell = "locations_clusterCell";
inline constexpr std::string_view locations_clusterCell_countryLbl = "locations_clusterCell_countryLbl";
inline constexpr std::string_view locations_clusterCell_transitLbl = "locations_clusterCell_transitLbl";
inline constexpr std::string_view locations_clusterCell_favouriteBtn = "locations_clusterCell_favouriteBtn";
// Shares "locations_cluster" with the cells above but not "locations_clusterCell", so a prefix
// search for the cells does not pick it up.
inline constexpr std::string_view locations_clusterFilterTabs = "locations_clusterFilterTabs";
inline constexpr std::string_view locations_searchBar = "locations_searchBar";
// This prefix contains an underscore itself. Code that splits a value at the first underscore
// would get "table" here, not "table_header", unlike the other groups, whose prefixes have none.
inline constexpr std::string_view table_header_title = "table_header_title";
inline constexpr std::string_view table_header_infoIcon = "table_header_infoIcon";
// Also the beginning of mainScreen_connectBtnTypeLbl, so only a whole-string comparison singles it
// out.
inline constexpr std::string_view mainScreen_connectBtn = "mainScreen_connectBtn";
inline constexpr std::string_view mainScreen_connectBtnTypeLbl = "mainScreen_connectBtnTypeLbl";
inline constexpr std::string_view mainScreen_connectionCardArrow = "mainScreen_connectionCardArrow";
inline constexpr std::string_view mainScreen_connectionStatusLbl = "mainScreen_connectionStatusLbl";
// The spelling "Adrress" is part of this value and the two after it. Whoever looks the control up
// must use exactly these characters, and a change has to reach the constant, its array entry and
// every text that spells the value out.
inline constexpr std::string_view mainScreen_ipAdrressExtBtn = "mainScreen_ipAdrressExtBtn";
inline constexpr std::string_view mainScreen_ipAdrressTitleLbl = "mainScreen_ipAdrressTitleLbl";
inline constexpr std::string_view mainScreen_ipAdrressLbl = "mainScreen_ipAdrressLbl";
// The three kill switch values here are separate from settings_killSwitch, so matching on
// "killSwitch" alone would mix identifiers from two groups.
inline constexpr std::string_view mainScreen_killSwitchInfoBtn = "mainScreen_killSwitchInfoBtn";
inline constexpr std::string_view mainScreen_killSwitchTextLbl = "mainScreen_killSwitchTextLbl";
inline constexpr std::string_view mainScreen_killSwitchToggle = "mainScreen_killSwitchToggle";
inline constexpr std::string_view mainScreen_connectedTimerLbl = "mainScreen_connectedTimerLbl";
inline constexpr std::string_view mainScreen_redirectedTrafficBtn = "mainScreen_redirectedTrafficBtn";
// Differs from the next value only by "Cont" before "View". Neither is a prefix of the other, yet
// both begin with "mainScreen_connectionDesc", so a shortened search text would match both.
inline constexpr std::string_view mainScreen_connectionDescContView = "mainScreen_connectionDescContView";
inline constexpr std::string_view mainScreen_connectionDescView = "mainScreen_connectionDescView";
inline constexpr std::string_view mainScreen_destinationFlagImg = "mainScreen_destinationFlagImg";
// Last here and last in the array. A constant added after it belongs at the end of the array too,
// because the array promises declaration order.
inline constexpr std::string_view mainScreen_transitFlagImg = "mainScreen_transitFlagImg";

// Every identifier, in declaration order.
inline constexpr std::array<std::string_view, 61> all = {
    settingsTabs,
    settings_autoconnectSwitch,
    settings_killSwitch,
    settings_accountInfo,
    settings_planInfo,
    settings_newsletter,
    settings_umbrix,
    settingsCell_account,
    settingsCell_changePassword,
    settingsCell_subscription,
    settingsCell_tvLogin,
    settingsCell_newsletter,
    settingsCell_language,
    settingsCell_appAppearances,
    settingsCell_appUpdate,
    settingsCell_connectionProtocol,
    settingsCell_feature,
    settingsCell_autoConnect,
    settingsCell_preferences,
    settingsCell_help,
    settingsCell_contactUs,
    settingsCell_sendDiagnostics,
    settingsCell_myTickets,
    settingsCell_privacyPolicy,
    settingsCell_termsOfService,
    settingsCell_subscriptionInfo,
    settingsCell_referFriend,
    settingsCell_debugView,
    settingsCell_resetProfiles,
    settingsCell_pushNotifications,
    accountScreen_accountEmail,
    accountScreen_logoutBtn,
    accountScreen_planName,
    accountScreen_planExpire,
    accountScreen_planExtendBtn,
    accountScreen_subscribeNewsletterToggle,
    accountScreen_referFriendBtn,
    locations_clusterCell,
    locations_clusterCell_countryLbl,
    locations_clusterCell_transitLbl,
    locations_clusterCell_favouriteBtn,
    locations_clusterFilterTabs,
    locations_searchBar,
    table_header_title,
    table_header_infoIcon,
    mainScreen_connectBtn,
    mainScreen_connectBtnTypeLbl,
    mainScreen_connectionCardArrow,
    mainScreen_connectionStatusLbl,
    mainScreen_ipAdrressExtBtn,
    mainScreen_ipAdrressTitleLbl,
    mainScreen_ipAdrressLbl,
    mainScreen_killSwitchInfoBtn,
    mainScreen_killSwitchTextLbl,
    mainScreen_killSwitchToggle,
    mainScreen_connectedTimerLbl,
    mainScreen_redirectedTrafficBtn,
    mainScreen_connectionDescContView,
    mainScreen_connectionDescView,
    mainScreen_destinationFlagImg,
    mainScreen_transitFlagImg,
};

} // namespace OVModels::UITestID
