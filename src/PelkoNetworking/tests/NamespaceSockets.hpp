#pragma once
// Real ICMP sockets made inside a test's network namespace; they stay in it wherever used.

#include "Platform/Network/IcmpSocket.hpp"
#include "tests/support/NetnsSandbox.hpp"

namespace PingerTesting {

class NamespaceSockets final : public Platform::IcmpSocketFactory {
public:
    explicit NamespaceSockets(const TestSupport::NetnsSandbox& sandbox) : sandbox_(sandbox) {}
    std::unique_ptr<Platform::IcmpSocket> makeSocket(std::uint16_t identifier, const std::array<std::uint8_t, 4>& prefix) override
    {
        return sandbox_.inside([&] { return Platform::IcmpSocketFactory::system()->makeSocket(identifier, prefix); });
    }
    unsigned interfaceIndex(const std::string& name) const override
    {
        return sandbox_.inside([&] { return Platform::IcmpSocketFactory::system()->interfaceIndex(name); });
    }

private:
    const TestSupport::NetnsSandbox& sandbox_;
};

} // namespace PingerTesting
