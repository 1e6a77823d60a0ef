/*
 * Translates widget links to and from query items. Reading goes from parse through the scheme and
 * host check to fromQueryItems, which tries error, action and search in that order and hands
 * actions on to Action::fromQueryItems. Writing uses the same item names, so a name changed on one
 * side must change on the other.
 */
#include "OVModels/DeepLinks/HomeWidgetParameters.hpp"

#include "OVModels/DeepLinks/LinkSupport.hpp"

namespace OVModels {

std::string HomeWidgetParameters::rawValue(Error error)
{
    switch (error) {
    case Error::unauthorized:
        return "unauthorized";
    case Error::noSubscription:
        return "noSubscription";
    case Error::noActiveSubscription:
        return "noActiveSubscription";
    }
    return {};
}

std::optional<HomeWidgetParameters::Error> HomeWidgetParameters::errorFromRawValue(std::string_view rawValue)
{
    // Comparing through rawValue keeps one table of texts for both directions. A new enumerator
    // must join this list as well, or its text is not recognised.
    for (auto error : {Error::unauthorized, Error::noSubscription, Error::noActiveSubscription}) {
        if (HomeWidgetParameters::rawValue(error) == rawValue) {
            return error;
        }
    }
    return std::nullopt;
}

HomeWidgetParameters::Action HomeWidgetParameters::Action::fromQueryItems(const std::vector<URLQueryItem>& items)
{
    // A bare item or an invalid identifier does not refuse the link; the later rules still get
    // their turn. So "action&connectAndMoveToBackground&pause" gives pause.
    if (const auto* item = DeepLinkSupport::firstItem(items, "connectAndMoveToBackground"); item != nullptr && item->value) {
        if (auto clusterId = Support::UUID::fromString(*item->value)) {
            return connectAndMoveToBackground(clusterId);
        }
    }
    // The order is fixed: "reconnect" before "pause" before "connect" before "disconnect".
    if (DeepLinkSupport::hasItem(items, "reconnect")) {
        return reconnectAndMoveToBackground();
    }
    if (DeepLinkSupport::hasItem(items, "pause")) {
        return pause();
    }
    if (DeepLinkSupport::hasItem(items, "connect")) {
        return connect();
    }
    if (DeepLinkSupport::hasItem(items, "disconnect")) {
        return disconnect();
    }
    // Also the result for a lone "action" and for items that no rule above knows.
    return connectAndMoveToBackground();
}

URLQueryItem HomeWidgetParameters::Action::queryItem() const
{
    switch (kind_) {
    case Kind::connectAndMoveToBackground:
        // Without an identifier the item is written bare. Reading it back passes the first rule by
        // and ends at the final fallback, which is the same action.
        return {"connectAndMoveToBackground",
                clusterId_ ? std::optional<std::string>(clusterId_->uuidString()) : std::nullopt};
    case Kind::connect:
        return {"connect", std::nullopt};
    case Kind::reconnectAndMoveToBackground:
        return {"reconnect", std::nullopt};
    case Kind::disconnect:
        return {"disconnect", std::nullopt};
    case Kind::pause:
        return {"pause", std::nullopt};
    }
    return {"connectAndMoveToBackground", std::nullopt};
}

std::optional<HomeWidgetParameters> HomeWidgetParameters::fromQueryItems(const std::vector<URLQueryItem>& items)
{
    // An unknown error text is passed over, so "error=other&action" is still read as an action.
    if (const auto* item = DeepLinkSupport::firstItem(items, "error"); item != nullptr && item->value) {
        if (auto error = errorFromRawValue(*item->value)) {
            return HomeWidgetParameters::error(*error);
        }
    }
    if (DeepLinkSupport::hasItem(items, "action")) {
        return HomeWidgetParameters::action(Action::fromQueryItems(items));
    }
    if (DeepLinkSupport::hasItem(items, "presentSearch")) {
        return presentSearch();
    }
    return std::nullopt;
}

DeepLinkResult<HomeWidgetParameters> HomeWidgetParameters::parse(const URL& url)
{
    const auto parts = DeepLinkSupport::componentsForHost(url, host);
    if (!parts) {
        return parts.error();
    }
    // A link without a query is treated like one with no items, so it is refused as missingItem
    // and not as missingQuery.
    if (auto parameters = fromQueryItems(parts.value().queryItems.value_or(std::vector<URLQueryItem>{}))) {
        return std::move(*parameters);
    }
    return deepLinkError(DeepLinkError::Code::missingItem, "error, action or presentSearch");
}

std::vector<URLQueryItem> HomeWidgetParameters::queryItems() const
{
    if (const auto* error = errorValue()) {
        return {{"error", rawValue(*error)}};
    }
    if (const auto* action = actionValue()) {
        // The bare "action" item has to accompany the action's own item, because fromQueryItems
        // looks for an action only when it is present.
        return {{"action", std::nullopt}, action->queryItem()};
    }
    return {{"presentSearch", std::nullopt}};
}

} // namespace OVModels
