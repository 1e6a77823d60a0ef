#pragma once
// What the session hands back for one request: the request as sent, the HTTP answer when one
// arrived, its body, and the error when the exchange failed.

#include "OrvantaApiSDK/Bytes.hpp"
#include "OrvantaApiSDK/HTTP/HTTPHeaders.hpp"
#include "OrvantaApiSDK/HTTP/SessionError.hpp"
#include "OrvantaApiSDK/HTTP/URLRequest.hpp"

#include <memory>
#include <optional>

namespace OrvantaApiSDK::HTTP {

struct HTTPURLResponse {
    long statusCode = 0;
    HTTPHeaders headers;
};

struct DataResponse {
    // The request after the adapters, as it went out (absent when adaptation failed).
    std::optional<URLRequest> request;
    std::optional<HTTPURLResponse> response;
    // The answer's body (possibly empty) when an answer arrived.
    std::optional<Bytes> data;
    // Null when the exchange succeeded.
    std::shared_ptr<const SessionError> error;
};

} // namespace OrvantaApiSDK::HTTP
