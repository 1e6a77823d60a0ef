/*
 * Translates between widget parameters and the query items of a URL. parse() checks the host and
 * hands the items to fromQueryItems(), which looks for an error first and then for an action;
 * queryItems() goes the other way. The helpers in WidgetLinkDetail read and write the one item
 * that can carry an identifier.
 */
#include "OVModels/DeepLinks/WidgetParameters.hpp"

#include "OVModels/DeepLinks/LinkSupport.hpp"

namespace OVModels {

namespace WidgetLinkDetail {

std::optional<Support::UUID> clusterIdItem(const std::vector<URLQueryItem>& items)
{
    // Only the first item of this name is looked at; a bare or malformed one gives nothing, even
    // if a later one is valid.
    const auto* item = DeepLinkSupport::firstItem(items, "connectAndMoveToBackground");
    if (item == nullptr || !item->value) {
        return std::nullopt;
    }
    return Support::UUID::fromString(*item->value);
}

URLQueryItem connectAndMoveToBackgroundItem(const std::optional<Support::UUID>& clusterId)
{
    return {"connectAndMoveToBackground",
            clusterId ? std::optional<std::string>(clusterId->uuidString()) : std::nullopt};
}

} // namespace WidgetLinkDetail

std::string WidgetParameters::rawValue(Error error)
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

std::optional<WidgetParameters::Error> WidgetParameters::errorFromRawValue(std::string_view rawValue)
{
    for (auto error : {Error::unauthorized, Error::noSubscription, Error::noActiveSubscription}) {
        // Qualified because the parameter hides the function of the same name.
        if (WidgetParameters::rawValue(error) == rawValue) {
            return error;
        }
    }
    return std::nullopt;
}

WidgetParameters::Action WidgetParameters::Action::fromQueryItems(const std::vector<URLQueryItem>& items)
{
    if (auto clusterId = WidgetLinkDetail::clusterIdItem(items)) {
        return connectAndMoveToBackground(clusterId);
    }
    if (DeepLinkSupport::hasItem(items, "connect")) {
        return connect();
    }
    return connectAndMoveToBackground();
}

URLQueryItem WidgetParameters::Action::queryItem() const
{
    if (kind_ == Kind::connect) {
        return {"connect", std::nullopt};
    }
    return WidgetLinkDetail::connectAndMoveToBackgroundItem(clusterId_);
}

std::optional<WidgetParameters> WidgetParameters::fromQueryItems(const std::vector<URLQueryItem>& items)
{
    // Only the first "error" item counts; an unknown text there falls through to the action.
    if (const auto* item = DeepLinkSupport::firstItem(items, "error"); item != nullptr && item->value) {
        if (auto error = errorFromRawValue(*item->value)) {
            return WidgetParameters::error(*error);
        }
    }
    // This item is a mere marker; the other items say which action it is, so "?action" alone means
    // connectAndMoveToBackground without identifier.
    if (DeepLinkSupport::hasItem(items, "action")) {
        return WidgetParameters::action(Action::fromQueryItems(items));
    }
    return std::nullopt;
}

DeepLinkResult<WidgetParameters> WidgetParameters::parse(const URL& url)
{
    const auto parts = DeepLinkSupport::componentsForHost(url, host);
    if (!parts) {
        return parts.error();
    }
    // A URL without a query is treated like one without items, so both end in missingItem.
    if (auto parameters = fromQueryItems(parts.value().queryItems.value_or(std::vector<URLQueryItem>{}))) {
        return std::move(*parameters);
    }
    return deepLinkError(DeepLinkError::Code::missingItem, "error or action");
}

std::vector<URLQueryItem> WidgetParameters::queryItems() const
{
    if (const auto* error = errorValue()) {
        return {{"error", rawValue(*error)}};
    }
    // The variant has two alternatives, so without an error actionValue() is not null.
    // Action::connect() gives the items of "action&connect".
    return {{"action", std::nullopt}, actionValue()->queryItem()};
}

} // namespace OVModels
