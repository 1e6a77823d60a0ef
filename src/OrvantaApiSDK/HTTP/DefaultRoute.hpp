#pragma once
// Whether the network namespace of the calling thread has a default route: a failed connect or
// name lookup without one means there is no connection at all.

#include <string_view>

namespace OrvantaApiSDK::HTTP {

// An up, non-reject route to 0.0.0.0/0 in /proc/<thread>/net/route, or to ::/0 in ipv6_route.
bool systemHasDefaultRoute();

// The same test over the texts of those two files.
bool hasIPv4DefaultRoute(std::string_view routeTable);
bool hasIPv6DefaultRoute(std::string_view ipv6RouteTable);

} // namespace OrvantaApiSDK::HTTP
