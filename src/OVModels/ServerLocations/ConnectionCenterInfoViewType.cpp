/*
 * Gives each information view its number, text and button rules, as plain functions of the enum
 * value with no state. Most texts come from the localization tables, while slavaUkraini has fixed
 * English wording.
 */
#include "OVModels/ServerLocations/ConnectionCenterInfoViewType.hpp"

#include "Localizations/L10n.hpp"

namespace OVModels {

using InfoView = ConnectionCenterInfoViewType;

std::int64_t rawValue(ConnectionCenterInfoViewType type) noexcept { return static_cast<std::int64_t>(type); }

std::optional<ConnectionCenterInfoViewType> connectionCenterInfoViewTypeFromRawValue(std::int64_t rawValue) noexcept
{
    // The upper bound is the last enumerator's value and must grow with the enum; 6 gives
    // slavaUkraini, 7 gives nothing.
    if (rawValue < 0 || rawValue > 6) {
        return std::nullopt;
    }
    return static_cast<ConnectionCenterInfoViewType>(rawValue);
}

std::string description(ConnectionCenterInfoViewType type)
{
    namespace T = L10n::Connection;
    switch (type) {
    case InfoView::quillmar:
        return T::connectionQuillmarTipDescription();
    case InfoView::sorrendi:
        return T::connectionSorrendiTipDescription();
    case InfoView::appRating:
        return T::appRatingQuestionTitle();
    case InfoView::connectionRating:
        return T::connectionHappyWithConnectionTipDescription();
    case InfoView::submittedAppRating:
        return T::appRatingSubmittedTitle();
    case InfoView::submittedPositiveAppRating:
        return T::appRatingSubmittedPositiveTitle();
    case InfoView::slavaUkraini:
        // Leaves the switch for the fixed text below, which also serves as the function's final
        // return.
        break;
    }
    return "\U0001F1FA\U0001F1E6\nStop the war! Donate to the humanitarian Red Cross mission in Ukraine\n\U0001F1FA\U0001F1E6";
}

bool isMoreButtonVisible(ConnectionCenterInfoViewType type) noexcept
{
    return type == InfoView::quillmar || type == InfoView::sorrendi || type == InfoView::appRating
           || type == InfoView::slavaUkraini;
}

// Does not check visibility: connectionRating gets the "More" title although isMoreButtonVisible()
// is false for it.
std::string moreButtonTitle(ConnectionCenterInfoViewType type)
{
    if (type == InfoView::slavaUkraini) {
        return "Donate";
    }
    if (type == InfoView::appRating) {
        return L10n::Connection::appRatingQuestionButton();
    }
    return L10n::Localizable::moreButton();
}

// The close button follows the more button, so a view added to that list gains both.
bool isCloseButtonVisible(ConnectionCenterInfoViewType type) noexcept { return isMoreButtonVisible(type); }

bool areThumbsVisible(ConnectionCenterInfoViewType type) noexcept { return type == InfoView::connectionRating; }

} // namespace OVModels
