/*
 * Wraps each backend operation in an OTApiEndpoint case and passes it to a request helper of the
 * base class, chosen by the shape of the answer: raw body, one record, an array, or a pair of
 * optional records. The endpoint case settles path, method and encoding, so nothing here touches
 * HTTP details. Most operations hand back the helper's promise directly; postVpnSessionStats()
 * instead bridges its promise to a coroutine.
 */
#include "OrvantaApiSDK/OTApiClient.hpp"

#include "AsyncPelko/Continuation.hpp"

namespace OrvantaApiSDK {

using Endpoint = OTApiEndpoint;

// The Get case has its parameters URL-encoded by the endpoint, whereas post() and the put() that
// takes parameters have them encoded as JSON.
Support::Promise<OTApiClient::Body> OTApiClient::get(std::string path, std::optional<Parameters> parameters)
{
    return doRequestData(Endpoint(Endpoint::Get{std::move(path), std::move(parameters)}), true);
}

Support::Promise<OTApiClient::Body> OTApiClient::post(std::string path, std::optional<Parameters> parameters)
{
    return doRequestData(Endpoint(Endpoint::Post{std::move(path), std::move(parameters)}), true);
}

Support::Promise<OTApiClient::Body> OTApiClient::put(std::string path, std::optional<Parameters> parameters)
{
    return doRequestData(Endpoint(Endpoint::Put{std::move(path), std::move(parameters)}), true);
}

Support::Promise<OTApiClient::Body> OTApiClient::put(std::string path, Bytes data, std::string contentType)
{
    return doRequestData(Endpoint(Endpoint::PutWithData{std::move(path), std::move(data), std::move(contentType)}), true);
}

// The one operation here that passes false as the helper's second argument; the others pass true,
// so keep the difference when copying a method.
Support::Promise<OTApiClient::Clusters> OTApiClient::getAllLocations(GetServerClustersAllParams params)
{
    return doRequestArray<std::shared_ptr<OTAPICluster>>(Endpoint(Endpoint::GetServerClustersAll{std::move(params)}),
                                                         false);
}

Support::Promise<OTAPIZephrel> OTApiClient::getZephrelLocation(GetZephrelLocationParams params)
{
    return doRequest<OTAPIZephrel>(Endpoint(Endpoint::GetZephrelLocations{std::move(params)}), true);
}

Support::Promise<ExternalAuthenticationState>
OTApiClient::getExternalAuthenticationState(ExternalAuthenticationType type, GetExternalAuthenticationStateParams params)
{
    return doRequest<ExternalAuthenticationState>(
        Endpoint(Endpoint::GetExternalAuthenticationState{type, std::move(params)}), true);
}

Support::Promise<OTApiClient::TokensOrRegistration>
OTApiClient::getExternalAuthenticationTokens(ExternalAuthenticationType type, GetExternalAuthenticationTokensParams params,
                                             HeaderDictionary headers)
{
    return doRequestPair<OTAPITokens, OTAPIRegistrationData>(
        Endpoint(Endpoint::GetExternalAuthenticationTokens{type, std::move(params), std::move(headers)}), true);
}

Support::Promise<OTAPITokens> OTApiClient::postExternalAuthenticationSignup(PostExternalAuthenticationSignupParams params,
                                                                            HeaderDictionary headers)
{
    return doRequest<OTAPITokens>(Endpoint(Endpoint::PostExternalAuthenticationSignup{std::move(params), std::move(headers)}),
                                  true);
}

// The answer body is ignored: success only resumes the waiting coroutine, and a failure is
// rethrown in it. One of the two handlers has to fire, since an outcome that reached neither would
// leave the coroutine suspended. That is why the error handler asks for all errors, which covers
// the cancellation the header promises to throw.
asio::awaitable<void> OTApiClient::postVpnSessionStats(OTVPNSessionStats stats)
{
    const auto answer = doRequestData(Endpoint(Endpoint::PostVpnSessionStats{std::move(stats)}), true);
    // A named local: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto start = [answer](AsyncPelko::Continuation<void> continuation) {
        answer.done(std::nullopt, [continuation](const Body&) { continuation.resume(); });
        answer.catchError(std::nullopt, std::nullopt, Support::CatchPolicy::allErrors,
                          [continuation](std::exception_ptr error) { continuation.resumeThrowing(error); });
    };
    // start is a local of this coroutine, so it and the promise it captured by value stay alive in
    // the frame until the wait ends.
    co_await AsyncPelko::Continuation<void>::with("postVpnSessionStats", start);
}

} // namespace OrvantaApiSDK
