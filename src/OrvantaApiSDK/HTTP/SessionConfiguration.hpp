#pragma once
// How a session talks to servers. Production uses the defaults: the system CA store, real
// name resolution, the request's own timeout. The other fields exist for tests only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace OrvantaApiSDK::HTTP {

struct SessionConfiguration {
    static SessionConfiguration defaultConfiguration() { return {}; }

    // Bodies larger than this fail the request.
    std::size_t maximumBodyBytes = std::size_t{32} << 20;
    // Redirects followed (https only) before the request fails.
    long maximumRedirects = 16;

    // Tests only: a CA file trusted instead of the system store (verification stays on).
    std::optional<std::string> caFile;
    // Tests only: libcurl CONNECT_TO entries ("host:port:connect-host:connect-port").
    std::vector<std::string> connectTo;
    // Tests only: replaces every request's idle timeout.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // Whether the system has a default route; by default read from /proc (DefaultRoute.hpp).
    std::function<bool()> hasDefaultRoute;
};

} // namespace OrvantaApiSDK::HTTP
