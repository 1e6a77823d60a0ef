#pragma once
// Builds a ready client: a session whose adapters are the host adapter, the user-agent
// adapter, then the caller's own, with the caller's retriers and interceptors.

#include "OrvantaApiSDK/HTTP/Session.hpp"
#include "OrvantaApiSDK/OTApiClient.hpp"
#include "OrvantaApiSDK/OTRequestHostAdaptor.hpp"

#include <memory>
#include <vector>

namespace OrvantaApiSDK {

class OTApiClientFactory {
public:
    // `configuration` is for tests (a trusted CA file, CONNECT_TO entries, a short timeout);
    // production passes the default.
    static std::shared_ptr<OTApiClient>
    createOTApiClient(std::shared_ptr<UserAgentFactoryProtocol> userAgentFactory,
                      std::vector<std::shared_ptr<HTTP::RequestAdapter>> adapters,
                      std::vector<std::shared_ptr<HTTP::RequestRetrier>> retriers,
                      std::vector<std::shared_ptr<HTTP::RequestInterceptor>> interceptors,
                      std::shared_ptr<OTApiHostData> apiHostData, std::shared_ptr<HTTP::SessionDelegate> sessionDelegate,
                      std::shared_ptr<OTLoggerProtocol> logger,
                      HTTP::SessionConfiguration configuration = HTTP::SessionConfiguration::defaultConfiguration());
};

} // namespace OrvantaApiSDK
