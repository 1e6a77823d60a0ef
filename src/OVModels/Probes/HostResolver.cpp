/*
 * Looks a host name up with a blocking getaddrinfo call and copies each IPv4 or IPv6 address out
 * of the C list before that list is freed. Failures leave as HostResolutionError, whose domain is
 * taken from the status code. Callers get at the class through the factory at the end, which gives
 * them all one shared object without state.
 */
#include "OVModels/Probes/HostResolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace OVModels {

namespace {

class SystemHostResolver final : public HostResolver {
public:
    std::vector<ResolvedAddress> resolve(const std::string& host) override
    {
        // c_str() ends at the first NUL, so without this check "a\0b" would silently look up "a".
        if (host.find('\0') != std::string::npos) {
            throw HostResolutionError(HostResolutionError::Domain::netdb, "host name contains a NUL byte");
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM; // one entry per address
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (status == EAI_SYSTEM) {
            // Read errno before building the message, since the string work may overwrite it.
            const int error = errno;
            throw HostResolutionError(HostResolutionError::Domain::system,
                                      std::string("host resolution: ") + std::generic_category().message(error));
        }
        if (status != 0) {
            throw HostResolutionError(HostResolutionError::Domain::netdb, std::string("host resolution: ") + ::gai_strerror(status));
        }
        std::vector<ResolvedAddress> out;
        // Entries of another family or with too short an address are skipped, so the result can be
        // empty without an error.
        for (auto* a = list; a != nullptr; a = a->ai_next) {
            if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
                out.push_back({AF_INET, {bytes, bytes + 4}});
            } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
                out.push_back({AF_INET6, {bytes, bytes + 16}});
            }
        }
        ::freeaddrinfo(list);
        return out;
    }
};

} // namespace

std::shared_ptr<HostResolver> HostResolver::system()
{
    // Built on the first call; C++ makes this initialization thread-safe.
    static const auto resolver = std::make_shared<SystemHostResolver>();
    return resolver;
}

} // namespace OVModels
