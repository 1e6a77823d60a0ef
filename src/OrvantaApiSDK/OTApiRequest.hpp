#pragma once
// One queued request: what is to be sent, and the promise that its answer settles once.

#include "OrvantaApiSDK/Bytes.hpp"
#include "OrvantaApiSDK/HTTP/URLRequest.hpp"
#include "Support/Promise/Promise.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace OrvantaApiSDK {

class OTApiRequest {
public:
    using Body = std::optional<Bytes>;
    struct PendingPromise {
        Support::Promise<Body> promise;
        std::shared_ptr<Support::Resolver<Body>> resolver;
    };

    template <HTTP::URLRequestConvertible Source>
    OTApiRequest(PendingPromise pendingPromise, Source requestEndPoint)
        : requestEndpoint([source = std::move(requestEndPoint)] { return HTTP::URLRequest(source.asURLRequest()); }),
          pendingPromise(std::move(pendingPromise))
    {
    }

    // Builds the URL request; throws when it cannot.
    const std::function<HTTP::URLRequest()> requestEndpoint;
    const PendingPromise pendingPromise;
};

} // namespace OrvantaApiSDK
