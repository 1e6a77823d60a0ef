#pragma once
// Parameter encodings of requests. URL encoding: keys in sorted order, a list as the key with
// "[]" repeated per element, an object as "key[sub]", booleans as 1 and 0, null as an empty
// value, everything percent-encoded except unreserved characters, "/" and "?". JSON body
// encoding: the dictionary as the body, "Content-Type: application/json" unless one is set.

#include "OrvantaApiSDK/HTTP/URLRequest.hpp"
#include "OrvantaApiSDK/Params.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OrvantaApiSDK {

std::string percentEscapeQueryComponent(std::string_view text);
// "a=1&b%5B%5D=x&b%5B%5D=y"; empty for empty parameters.
std::string queryString(const Parameters& parameters);

// GET, HEAD and DELETE put the parameters into the query (after any query already there);
// other methods put them into the body as a form. Nothing or empty parameters change nothing.
void urlEncode(HTTP::URLRequest& request, const std::optional<Parameters>& parameters);
// Nothing leaves the request without a body.
void jsonEncode(HTTP::URLRequest& request, const std::optional<Parameters>& parameters);

} // namespace OrvantaApiSDK
