#pragma once
// What the link parsers share: the split and the scheme and host checks every parser of the
// application's scheme makes first, and query-item lookups.

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include <string_view>
#include <vector>

namespace OVModels::DeepLinkSupport {

// The application's scheme of every link that is not recognised by path alone.
inline constexpr std::string_view applicationScheme = "orvanta";

// The parts of `url`, checked to carry the application's scheme and `host` exactly.
DeepLinkResult<URLComponents> componentsForHost(const URL& url, std::string_view host);

// The parts of `url`, unchecked; refused only when the URL does not split.
DeepLinkResult<URLComponents> components(const URL& url);

// The first item named `name` exactly, in the URL's order; null when there is none.
const URLQueryItem* firstItem(const std::vector<URLQueryItem>& items, std::string_view name);
bool hasItem(const std::vector<URLQueryItem>& items, std::string_view name);

// The URL of the application's scheme with `host` and no path, query or fragment yet.
URLComponents applicationComponents(std::string_view host);

} // namespace OVModels::DeepLinkSupport
