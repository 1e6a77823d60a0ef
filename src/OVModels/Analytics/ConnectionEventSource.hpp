/*
 * Ties each connection source to one fixed text and makes the enum usable in coding, settings and
 * hash containers. The table of pairs is the single place where the texts are written: the
 * conversion functions search it, the list of sources is copied from it, and the hash reads it by
 * position. The template specialisations below only forward to those functions. Because the hash
 * uses a source's number as a row index, the enum and the table must be changed together and kept
 * in the same order.
 */
#pragma once
// Where a connect, disconnect or server change was started. The raw text is the JSON form and
// the value analytics receives; several texts keep their historic spelling on purpose
// ("location_list", "bought_suscription", "main_disconnet_button"), since reports are grouped by them.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace OVModels {

// The numbers run from 0 without gaps, and the hash below depends on that. A new source needs a
// row at the same position in rawValues and a larger size in both 35-element arrays. The number
// itself is not the raw text, so moving an entry is harmless only if its row moves with it.
enum class ConnectionEventSource {
    recentLocation,
    locationsList,
    fastestLocation,
    nearestCountry,
    staticLocationsList,
    multihopLocationsList,
    quickConnectButton,
    autoConnect,
    widget,
    widgetConnect,
    widgetDisconnect,
    widgetPause,
    widgetResume,
    widgetChangeServer,
    shortcut,
    dockMenuRecent,
    dockMenu,
    appStart,
    afterWireguardSetup,
    statusBar,
    statusBarRecent,
    boughtSubscription,
    mainDisconnectButton,
    terminate,
    lockScreenWidget,
    retry,
    notification,
    ipInfo,
    pause,
    locationSearch,
    protocolChange,
    reconnectOnMigration,
    onboarding,
    trelvaneIkev2DisconnectPopup,
    favoriteLocation,
};

namespace ConnectionEventSourceDetail {
// Row n belongs to the source numbered n. More rows than the stated size do not compile, but fewer
// do: the rest are filled with recentLocation and an empty text, so raise the size and add the row
// in one step. Texts must stay distinct, or reading one back could not tell its sources apart.
inline constexpr std::array<std::pair<ConnectionEventSource, std::string_view>, 35> rawValues{{
    {ConnectionEventSource::recentLocation, "recent_location"},
    {ConnectionEventSource::locationsList, "location_list"},
    {ConnectionEventSource::fastestLocation, "fastest_location"},
    {ConnectionEventSource::nearestCountry, "nearest_country"},
    {ConnectionEventSource::staticLocationsList, "static_locations_list"},
    {ConnectionEventSource::multihopLocationsList, "multihop_locations_list"},
    {ConnectionEventSource::quickConnectButton, "quick_connect"},
    {ConnectionEventSource::autoConnect, "auto_connect"},
    {ConnectionEventSource::widget, "widget"},
    {ConnectionEventSource::widgetConnect, "widgetConnect"},
    {ConnectionEventSource::widgetDisconnect, "widgetDisconnect"},
    {ConnectionEventSource::widgetPause, "widgetPause"},
    {ConnectionEventSource::widgetResume, "widgetResume"},
    {ConnectionEventSource::widgetChangeServer, "widgetChangeServer"},
    {ConnectionEventSource::shortcut, "shortcut"},
    {ConnectionEventSource::dockMenuRecent, "dock_menu_recent"},
    {ConnectionEventSource::dockMenu, "dock_menu"},
    {ConnectionEventSource::appStart, "app_start"},
    {ConnectionEventSource::afterWireguardSetup, "after_wireguard_setup"},
    {ConnectionEventSource::statusBar, "status_bar"},
    {ConnectionEventSource::statusBarRecent, "status_bar_recent"},
    {ConnectionEventSource::boughtSubscription, "bought_suscription"},
    {ConnectionEventSource::mainDisconnectButton, "main_disconnet_button"},
    {ConnectionEventSource::terminate, "terminate"},
    {ConnectionEventSource::lockScreenWidget, "lock_screen_widget"},
    {ConnectionEventSource::retry, "retry"},
    {ConnectionEventSource::notification, "notification"},
    {ConnectionEventSource::ipInfo, "ip_info"},
    {ConnectionEventSource::pause, "pause"},
    {ConnectionEventSource::locationSearch, "location_search"},
    {ConnectionEventSource::protocolChange, "protocol_change"},
    {ConnectionEventSource::reconnectOnMigration, "reconnect_on_migration"},
    {ConnectionEventSource::onboarding, "onboarding"},
    {ConnectionEventSource::trelvaneIkev2DisconnectPopup, "trelvane_ikev2_disconnect_popup"},
    {ConnectionEventSource::favoriteLocation, "favorite_location"},
}};
} // namespace ConnectionEventSourceDetail

// Built at compile time from the first half of each table row, so it has the table's order and
// needs no list of its own to maintain.
inline constexpr std::array<ConnectionEventSource, 35> allConnectionEventSources = [] {
    // Constant evaluation needs the elements initialised before the loop assigns them.
    std::array<ConnectionEventSource, 35> all{};
    for (std::size_t index = 0; index < all.size(); ++index) {
        all[index] = ConnectionEventSourceDetail::rawValues[index].first;
    }
    return all;
}();

// The sources that change the server of a running connection, in this order.
inline constexpr std::array<ConnectionEventSource, 10> serverChangeSources{
    ConnectionEventSource::locationsList,         ConnectionEventSource::recentLocation,
    ConnectionEventSource::statusBarRecent,       ConnectionEventSource::dockMenuRecent,
    ConnectionEventSource::locationSearch,        ConnectionEventSource::widgetChangeServer,
    ConnectionEventSource::multihopLocationsList, ConnectionEventSource::staticLocationsList,
    ConnectionEventSource::fastestLocation,       ConnectionEventSource::nearestCountry,
};

std::string rawValue(ConnectionEventSource source);
// Exact, case-sensitive match; nothing for any other text.
std::optional<ConnectionEventSource> connectionEventSourceFromRawValue(std::string_view rawValue);

// Gives generic code the conversions under fixed names; the texts themselves stay in the table.
template <>
struct RawRepresentation<ConnectionEventSource> {
    using RawValue = std::string;
    // The namespace must be named here: a plain rawValue would find this member first and call
    // itself without end.
    static RawValue rawValue(const ConnectionEventSource& source) { return OVModels::rawValue(source); }
    static std::optional<ConnectionEventSource> fromRawValue(const RawValue& raw)
    {
        return connectionEventSourceFromRawValue(raw);
    }
};

// The name is a literal, so renaming the enum does not change it.
template <>
struct SettingsTypeName<ConnectionEventSource> {
    static std::string name() { return "ConnectionEventSource"; }
};

} // namespace OVModels

// Hashing by raw value, as equality is.
template <>
struct std::hash<OVModels::ConnectionEventSource> {
    std::size_t operator()(OVModels::ConnectionEventSource source) const noexcept
    {
        // Takes the text straight from the source's row without a search: statusBar is number 19,
        // and row 19 holds "status_bar". The index is not range-checked, so a number with no row
        // must not reach this line.
        return std::hash<std::string_view>{}(
            OVModels::ConnectionEventSourceDetail::rawValues[static_cast<std::size_t>(source)].second);
    }
};

// A text from another process or an old record is quoted in the error, so it cannot garble it.
template <>
struct Support::Coding::Coding<OVModels::ConnectionEventSource>
    : OVModels::RawValueCoding<OVModels::ConnectionEventSource, OVModels::RawTextInMessage::quoted> {};
