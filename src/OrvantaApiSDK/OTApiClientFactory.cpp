/*
 * Wires a client together from the inside out: adapters into an interceptor, the interceptor into
 * a session, the session into the client. Ownership of the arguments moves along that chain.
 */
#include "OrvantaApiSDK/OTApiClientFactory.hpp"

namespace OrvantaApiSDK {

std::shared_ptr<OTApiClient> OTApiClientFactory::createOTApiClient(
    std::shared_ptr<UserAgentFactoryProtocol> userAgentFactory, std::vector<std::shared_ptr<HTTP::RequestAdapter>> adapters,
    std::vector<std::shared_ptr<HTTP::RequestRetrier>> retriers,
    std::vector<std::shared_ptr<HTTP::RequestInterceptor>> interceptors, std::shared_ptr<OTApiHostData> apiHostData,
    std::shared_ptr<HTTP::SessionDelegate> sessionDelegate, std::shared_ptr<OTLoggerProtocol> logger,
    HTTP::SessionConfiguration configuration)
{
    // The order of this list is the order the interceptor receives, with the two built-in adapters
    // ahead of the caller's.
    std::vector<std::shared_ptr<HTTP::RequestAdapter>> all;
    all.push_back(std::make_shared<OTRequestHostAdaptor>(std::move(apiHostData)));
    all.push_back(std::make_shared<OTCustomUserAgentAdaptor>(std::move(userAgentFactory)));
    for (auto& adapter : adapters) {
        // Moves the pointers out, so adapters holds only empty ones after the loop and must not be
        // used again.
        all.push_back(std::move(adapter));
    }
    auto interceptor = std::make_shared<HTTP::Interceptor>(std::move(all), std::move(retriers), std::move(interceptors));
    auto session = HTTP::Session::make(std::move(configuration), std::move(sessionDelegate), std::move(interceptor));
    return std::make_shared<OTApiClient>(std::move(session), std::move(logger));
}

} // namespace OrvantaApiSDK
