/*
 * Declares the client's typed operations on top of the base transport, plus a narrow interface for
 * sending session statistics. The promise operations build and hand over their request when
 * called, while the coroutine does so only once it is awaited.
 */
#pragma once
// The backend operations of the API client, each one endpoint on the transport.

#include "OrvantaApiSDK/OTApiEndpoint.hpp"
#include "OrvantaApiSDK/OTBaseApiClient.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OrvantaApiSDK {

class OTApiClientProtocol {
public:
    // Virtual, so that an implementation can be deleted through this interface.
    virtual ~OTApiClientProtocol() = default;
    // Returns on any 2xx answer; throws the OTApiError of a failure (cancelled() included).
    virtual asio::awaitable<void> postVpnSessionStats(OTVPNSessionStats stats) = 0;
};

// Adds no fields of its own; the session and logger go to the base class. The operations are
// virtual, so a subclass can replace them one by one.
class OTApiClient : public OTBaseApiClient, public OTApiClientProtocol {
public:
    using Clusters = std::vector<std::shared_ptr<OTAPICluster>>;
    using TokensOrRegistration = std::pair<std::optional<OTAPITokens>, std::optional<OTAPIRegistrationData>>;

    OTApiClient(std::shared_ptr<HTTP::Session> session, std::shared_ptr<OTLoggerProtocol> logger)
        : OTBaseApiClient(std::move(session), std::move(logger))
    {
    }

    // Default arguments follow the static type of the caller's pointer, so an override should
    // repeat the same default.
    virtual Support::Promise<Body> get(std::string path, std::optional<Parameters> parameters = std::nullopt);
    virtual Support::Promise<Body> post(std::string path, std::optional<Parameters> parameters = std::nullopt);
    // A subclass that overrides just one put() hides the other overload unless it adds a using
    // declaration.
    virtual Support::Promise<Body> put(std::string path, std::optional<Parameters> parameters = std::nullopt);
    // The bytes go out as the body, under that Content-Type.
    virtual Support::Promise<Body> put(std::string path, Bytes data, std::string contentType);
    // The elements are shared pointers, so copies of the list refer to the same cluster objects.
    virtual Support::Promise<Clusters> getAllLocations(GetServerClustersAllParams params);
    virtual Support::Promise<OTAPIZephrel> getZephrelLocation(GetZephrelLocationParams params);
    virtual Support::Promise<ExternalAuthenticationState>
    getExternalAuthenticationState(ExternalAuthenticationType type, GetExternalAuthenticationStateParams params);
    virtual Support::Promise<TokensOrRegistration> getExternalAuthenticationTokens(
        ExternalAuthenticationType type, GetExternalAuthenticationTokensParams params, HeaderDictionary headers);
    virtual Support::Promise<OTAPITokens> postExternalAuthenticationSignup(PostExternalAuthenticationSignupParams params,
                                                                           HeaderDictionary headers);

    // Takes the stats by value, so they live in the coroutine frame and the caller's object may go
    // away before the await.
    asio::awaitable<void> postVpnSessionStats(OTVPNSessionStats stats) override;
};

} // namespace OrvantaApiSDK
