#pragma once
// The information views the connection centre can show, with their texts and buttons.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace OVModels {

enum class ConnectionCenterInfoViewType : std::int64_t {
    quillmar = 0,
    sorrendi = 1,
    appRating = 2,
    connectionRating = 3,
    submittedAppRating = 4,
    submittedPositiveAppRating = 5,
    slavaUkraini = 6,
};

inline constexpr std::array<ConnectionCenterInfoViewType, 7> allConnectionCenterInfoViewTypes{
    ConnectionCenterInfoViewType::quillmar,           ConnectionCenterInfoViewType::sorrendi,
    ConnectionCenterInfoViewType::appRating,          ConnectionCenterInfoViewType::connectionRating,
    ConnectionCenterInfoViewType::submittedAppRating, ConnectionCenterInfoViewType::submittedPositiveAppRating,
    ConnectionCenterInfoViewType::slavaUkraini};

std::int64_t rawValue(ConnectionCenterInfoViewType type) noexcept;
// Nothing outside 0 to 6.
std::optional<ConnectionCenterInfoViewType> connectionCenterInfoViewTypeFromRawValue(std::int64_t rawValue) noexcept;

// slavaUkraini's text is fixed, not localized: the flag, the appeal and the flag on three lines.
std::string description(ConnectionCenterInfoViewType type);
bool isMoreButtonVisible(ConnectionCenterInfoViewType type) noexcept;
// "Donate" for slavaUkraini, the rating button for appRating, else the localized "More".
std::string moreButtonTitle(ConnectionCenterInfoViewType type);
bool isCloseButtonVisible(ConnectionCenterInfoViewType type) noexcept;
bool areThumbsVisible(ConnectionCenterInfoViewType type) noexcept;

} // namespace OVModels
