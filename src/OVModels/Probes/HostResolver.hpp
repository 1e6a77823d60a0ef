#pragma once
// Blocking host-name resolution into the address list the echo pinger picks from, with the
// failure's domain kept: the name service's own errors apart from system errors.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace OVModels {

struct ResolvedAddress {
    int family = 0;                    // AF_INET or AF_INET6
    std::vector<std::uint8_t> address; // network order: 4 or 16 bytes
};

class HostResolutionError : public std::runtime_error {
public:
    enum class Domain { netdb, system };
    HostResolutionError(Domain domain, const std::string& message) : std::runtime_error(message), domain_(domain) {}
    Domain domain() const noexcept { return domain_; }

private:
    Domain domain_;
};

class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The addresses in the order the system gives them; HostResolutionError on failure.
    virtual std::vector<ResolvedAddress> resolve(const std::string& host) = 0;

    // getaddrinfo: EAI_SYSTEM is a system error, every other code the name service's.
    static std::shared_ptr<HostResolver> system();
};

} // namespace OVModels
