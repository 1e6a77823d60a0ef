/*
 * Turns an endpoint case into a URL request. path(), method() and parameters() each visit the
 * variant, and asURLRequest() combines their results, then adds cache policy, headers and the body
 * or query. In each visit a generic lambda catches the cases not named, so a new case must be
 * checked against all three.
 */
#include "OrvantaApiSDK/OTApiEndpoint.hpp"

#include "OrvantaApiSDK/URLEncoding.hpp"

#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace OrvantaApiSDK {

namespace {

// Merges several lambdas into one callable for std::visit. A lambda naming the exact case type
// wins over the generic one, because overload resolution prefers a non-template on an equal match.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

// The generic lambda serves the cases that carry their own path; a new case without a path member
// fails to compile until it gets its own line.
std::string OTApiEndpoint::path() const
{
    return std::visit(
        Overloaded{
            [](const GetServerClustersAll&) -> std::string { return "/v4/server/clusters/all"; },
            [](const GetExternalAuthenticationState& e) { return "/v1/challenge/" + std::string(rawValue(e.type)); },
            [](const GetExternalAuthenticationTokens& e) { return "/v2/oauth/" + std::string(rawValue(e.type)); },
            [](const GetZephrelLocations&) -> std::string { return "/rallent/v1/best"; },
            [](const PostExternalAuthenticationSignup&) -> std::string { return "/v2/oauth/signup"; },
            [](const PostVpnSessionStats&) -> std::string { return "/vpnstats"; },
            [](const auto& e) -> std::string { return e.path; },
        },
        case_);
}

// Cases not named here become GET. Unlike in path(), the compiler gives no warning of a new case
// that needs another method.
std::string OTApiEndpoint::method() const
{
    return std::visit(Overloaded{
                          [](const Post&) { return "POST"; },
                          [](const Put&) { return "PUT"; },
                          [](const PutWithData&) { return "PUT"; },
                          [](const Delete&) { return "DELETE"; },
                          [](const PostExternalAuthenticationSignup&) { return "POST"; },
                          [](const PostVpnSessionStats&) { return "POST"; },
                          [](const auto&) { return "GET"; },
                      },
                      case_);
}

// std::visit needs one return type from all lambdas, hence the spelled-out optional where a
// dictionary or nullopt is returned. The generic lambda relies on a params member.
std::optional<Parameters> OTApiEndpoint::parameters() const
{
    return std::visit(Overloaded{
                          [](const Get& e) { return e.parameters; },
                          [](const Post& e) { return e.parameters; },
                          [](const Put& e) { return e.parameters; },
                          [](const Delete& e) { return e.parameters; },
                          [](const PutWithData&) -> std::optional<Parameters> { return std::nullopt; },
                          [](const PostVpnSessionStats& e) -> std::optional<Parameters> { return asDictionary(e.stats); },
                          [](const auto& e) -> std::optional<Parameters> { return asDictionary(e.params); },
                      },
                      case_);
}

// A path of "users" becomes "/users" and an empty one "/". The text is stored as a decoded path,
// so a "?" in it is written as "%3F"; query values belong in the parameters.
HTTP::URLRequest OTApiEndpoint::asURLRequest() const
{
    const std::string requestPath = path();
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it and only CR and LF would be found.
    if (requestPath.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw std::invalid_argument("a request path holds a line break or NUL");
    }
    HTTP::URLRequest request;
    HTTP::URL url;
    url.host = "";
    // Appended as a path component: always rooted.
    url.path = requestPath.empty() || requestPath.front() != '/' ? "/" + requestPath : requestPath;
    request.url = std::move(url);
    request.timeoutInterval = 60;
    request.httpMethod = method();

    // The three external authentication cases bypass caches; the rest follow the protocol's rules.
    const bool ignoresCaches = std::holds_alternative<GetExternalAuthenticationState>(case_)
                               || std::holds_alternative<GetExternalAuthenticationTokens>(case_)
                               || std::holds_alternative<PostExternalAuthenticationSignup>(case_);
    request.cachePolicy = ignoresCaches ? HTTP::CachePolicy::reloadIgnoringLocalAndRemoteCacheData
                                        : HTTP::CachePolicy::useProtocolCachePolicy;

    // Only these two cases carry headers of their own, and they are put in before the parameters
    // are encoded.
    if (const auto* tokens = std::get_if<GetExternalAuthenticationTokens>(&case_)) {
        for (const auto& [name, value] : tokens->headers) {
            request.headers.update(name, value);
        }
    } else if (const auto* signup = std::get_if<PostExternalAuthenticationSignup>(&case_)) {
        for (const auto& [name, value] : signup->headers) {
            request.headers.update(name, value);
        }
    }

    // Returns early because this case is also a PUT: going on would send it through jsonEncode()
    // although its body is already set.
    if (const auto* upload = std::get_if<PutWithData>(&case_)) {
        request.headers.update("Content-Type", upload->contentType);
        request.httpBody = upload->data;
        return request;
    }
    // What is left after POST and PUT is GET and DELETE, whose parameters are URL-encoded.
    if (request.httpMethod == "POST" || request.httpMethod == "PUT") {
        jsonEncode(request, parameters());
    } else {
        urlEncode(request, parameters());
    }
    return request;
}

} // namespace OrvantaApiSDK
