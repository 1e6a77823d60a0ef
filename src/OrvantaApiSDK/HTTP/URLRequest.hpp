#pragma once
// One request as the session takes it: URL, method, headers, body, cache policy and timeout.

#include "OrvantaApiSDK/Bytes.hpp"
#include "OrvantaApiSDK/HTTP/HTTPHeaders.hpp"
#include "OrvantaApiSDK/HTTP/URL.hpp"

#include <optional>
#include <string>

namespace OrvantaApiSDK::HTTP {

enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalAndRemoteCacheData };

struct URLRequest {
    std::optional<URL> url;
    std::string httpMethod = "GET";
    HTTPHeaders headers;
    std::optional<Bytes> httpBody;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    // Seconds without progress before the request fails.
    double timeoutInterval = 60;
};

// Anything that can build a URL request, and may fail doing so (by throwing).
template <typename T>
concept URLRequestConvertible = requires(const T& source) {
    { source.asURLRequest() } -> std::convertible_to<URLRequest>;
};

} // namespace OrvantaApiSDK::HTTP
