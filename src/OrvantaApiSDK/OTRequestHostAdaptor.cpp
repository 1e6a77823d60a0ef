/*
 * Rewrites outgoing requests before they are sent. The host adapter picks a host from the path's
 * prefix and writes it with the scheme into a copy; the user-agent adapter replaces one header in
 * a copy. Both leave the given request untouched and report through the completion, once per call.
 */
#include "OrvantaApiSDK/OTRequestHostAdaptor.hpp"

#include <array>
#include <string_view>

namespace OrvantaApiSDK {

std::string OTRequestHostAdaptor::hostFor(const std::string& path) const
{
    enum class Pick { defaultHost, vpnStats, systemEngineering };
    static constexpr std::array<std::pair<std::string_view, Pick>, 5> rows{{
        {"/v1/challenge/", Pick::defaultHost},
        {"/v2/oauth/", Pick::defaultHost},
        {"/v2/oauth/signup", Pick::defaultHost},
        {"/vpnstats", Pick::vpnStats},
        {"/rallent/v1/best", Pick::systemEngineering},
    }};
    // The first matching row wins. "/v2/oauth/token" goes to the default host, and "/vpnstats" has
    // no closing slash, so "/vpnstats/x" matches as well as the bare path.
    for (const auto& [prefix, pick] : rows) {
        // substr shortens the count to the path's length, so a path shorter than the prefix
        // compares unequal instead of throwing.
        if (std::string_view(path).substr(0, prefix.size()) == prefix) {
            switch (pick) {
            case Pick::defaultHost: return apiHostData->defaultHost;
            case Pick::vpnStats: return apiHostData->vpnStatsHost;
            case Pick::systemEngineering: return apiHostData->systemEngineeringHost;
            }
        }
    }
    // Read at each call, so a changed host applies to the next request that matches no row.
    return apiHostData->host();
}

void OTRequestHostAdaptor::adapt(const HTTP::URLRequest& request, HTTP::Session&, HTTP::AdaptCompletion completion)
{
    HTTP::URLRequest copy = request;
    // There is no URL to write a host into, so the completion gets an error in place of a request.
    if (!copy.url) {
        completion(std::make_exception_ptr(OTRequestHostAdaptorError(OTRequestHostAdaptorError::Code::errorAdaptingURL)));
        return;
    }
    copy.url->scheme = apiHostData->scheme;
    // Only scheme and host are assigned; the rest of the URL stays as built.
    copy.url->host = hostFor(copy.url->path);
    completion(std::move(copy));
}

void OTCustomUserAgentAdaptor::adapt(const HTTP::URLRequest& request, HTTP::Session&, HTTP::AdaptCompletion completion)
{
    const std::string agent = userAgentFactory->makeUserAgent();
    HTTP::URLRequest copy = request;
    copy.headers.update("User-Agent", agent);
    completion(std::move(copy));
}

} // namespace OrvantaApiSDK
