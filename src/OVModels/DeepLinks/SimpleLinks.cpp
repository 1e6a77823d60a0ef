/*
 * Reads three kinds of link that each carry at most one piece of data. All of them pass the scheme
 * and host check first and hand its error on unchanged. After that the share link needs an item
 * with a value, the scan link an item without one, and the purchase link only a path component.
 */
#include "OVModels/DeepLinks/ExternalPurchaseLink.hpp"
#include "OVModels/DeepLinks/FinderSyncParameters.hpp"
#include "OVModels/DeepLinks/LinkSupport.hpp"
#include "OVModels/DeepLinks/ShareExtensionParameters.hpp"

#include <algorithm>

namespace OVModels {

DeepLinkResult<ShareExtensionParameters> ShareExtensionParameters::parse(const URL& link)
{
    const auto parts = DeepLinkSupport::componentsForHost(link, host);
    if (!parts) {
        return parts.error();
    }
    if (!parts.value().queryItems) {
        return deepLinkError(DeepLinkError::Code::missingQuery);
    }
    const auto* item = DeepLinkSupport::firstItem(*parts.value().queryItems, "url");
    // Only the first "url" item counts, so "url&url=x" is refused although a later item has a
    // value.
    if (item == nullptr || !item->value) {
        return deepLinkError(DeepLinkError::Code::missingItem, "url with a value");
    }
    return ShareExtensionParameters{*item->value};
}

DeepLinkResult<FinderSyncParameters> FinderSyncParameters::parse(const URL& url)
{
    const auto parts = DeepLinkSupport::componentsForHost(url, host);
    if (!parts) {
        return parts.error();
    }
    if (!parts.value().queryItems) {
        return deepLinkError(DeepLinkError::Code::missingQuery);
    }
    // Items compare by name and value together: "scan=" is not the bare "scan".
    const URLQueryItem scan{"scan", std::nullopt};
    const auto& items = *parts.value().queryItems;
    // The search covers every item, so "scan=1&scan" is accepted for its second item.
    if (std::find(items.begin(), items.end(), scan) == items.end()) {
        return deepLinkError(DeepLinkError::Code::missingItem, "scan without a value");
    }
    return FinderSyncParameters::scan();
}

DeepLinkResult<ExternalPurchaseLink> ExternalPurchaseLink::parse(const URL& url)
{
    const auto parts = DeepLinkSupport::componentsForHost(url, host);
    if (!parts) {
        return parts.error();
    }
    const auto components = parts.value().pathComponents();
    // The component may stand at any depth: "/a/success/b" is accepted, "/successful" is not.
    if (std::find(components.begin(), components.end(), "success") == components.end()) {
        return deepLinkError(DeepLinkError::Code::unknownPath, "expected the component success");
    }
    return ExternalPurchaseLink::success();
}

} // namespace OVModels
