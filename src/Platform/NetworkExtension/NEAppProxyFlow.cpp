#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"

#include <atomic>

namespace Platform::NetworkExtension {

namespace {

// A counter rather than the object's address: addresses are reused, and log lines of two flows
// must never share an identity.
std::uint64_t nextFlowIdentity()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

NEAppProxyFlow::NEAppProxyFlow() : hash_(nextFlowIdentity()) {}

} // namespace Platform::NetworkExtension
