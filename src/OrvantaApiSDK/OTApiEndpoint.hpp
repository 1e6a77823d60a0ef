#pragma once
// Every request the client can make, and the URL request each builds: path, method,
// parameters and their encoding, extra headers, cache policy and a 60-second timeout. The URL
// has no scheme and no host; the host adapter chooses both from the path.

#include "OrvantaApiSDK/Bytes.hpp"
#include "OrvantaApiSDK/ExternalAuthenticationRecords.hpp"
#include "OrvantaApiSDK/ExternalAuthenticationType.hpp"
#include "OrvantaApiSDK/HTTP/URLRequest.hpp"
#include "OrvantaApiSDK/OTVPNSessionStats.hpp"
#include "OrvantaApiSDK/Params.hpp"
#include "OrvantaApiSDK/ServerClusterRecords.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace OrvantaApiSDK {

using HeaderDictionary = std::map<std::string, std::string>;

class OTApiEndpoint {
public:
    struct Get {
        std::string path;
        std::optional<Parameters> parameters;
    };
    struct Post {
        std::string path;
        std::optional<Parameters> parameters;
    };
    struct Put {
        std::string path;
        std::optional<Parameters> parameters;
    };
    struct PutWithData {
        std::string path;
        Bytes data;
        std::string contentType;
    };
    struct Delete {
        std::string path;
        std::optional<Parameters> parameters;
    };
    struct GetServerClustersAll {
        GetServerClustersAllParams params;
    };
    struct GetExternalAuthenticationState {
        ExternalAuthenticationType type;
        GetExternalAuthenticationStateParams params;
    };
    struct GetExternalAuthenticationTokens {
        ExternalAuthenticationType type;
        GetExternalAuthenticationTokensParams params;
        HeaderDictionary headers;
    };
    struct GetZephrelLocations {
        GetZephrelLocationParams params;
    };
    struct PostExternalAuthenticationSignup {
        PostExternalAuthenticationSignupParams params;
        HeaderDictionary headers;
    };
    struct PostVpnSessionStats {
        OTVPNSessionStats stats;
    };

    using Case = std::variant<Get, Post, Put, PutWithData, Delete, GetServerClustersAll, GetExternalAuthenticationState,
                              GetExternalAuthenticationTokens, GetZephrelLocations, PostExternalAuthenticationSignup,
                              PostVpnSessionStats>;

    OTApiEndpoint(Case endpoint) : case_(std::move(endpoint)) {}

    const Case& endpointCase() const noexcept { return case_; }
    std::string path() const;
    std::string method() const;
    // The record cases give their record's dictionary (never absent); put-with-data gives none.
    std::optional<Parameters> parameters() const;

    // Throws when the request cannot be built (a path with CR, LF or NUL, a parameter that JSON
    // cannot hold); the transport then fails it without sending.
    HTTP::URLRequest asURLRequest() const;

private:
    Case case_;
};

} // namespace OrvantaApiSDK
