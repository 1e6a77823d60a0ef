// Values made once per process, first asked for by several threads at once.

#include "OVModels/DirectBuild.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace OVModels;

// In a fresh process (the threadsafe death-test style re-executes the binary), sets the build flag,
// asks from 8 threads at once and exits 0 only when every thread saw `expected`, the pairs match
// and a later change of the flag changes nothing.
void checkAvailableProtocolsInFreshProcess(bool direct, std::vector<OVVPNProtocol> expected, std::size_t pairCount)
{
    kDIRECT = direct;
    std::vector<const std::vector<OVVPNProtocol>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = &availableProtocols();
            (void)availableProtocolsWithLayers();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    bool ok = true;
    for (const auto* list : seen) {
        ok = ok && list == seen.front() && *list == expected;
    }
    ok = ok && availableProtocolsWithLayers().size() == pairCount;
    kDIRECT = !direct;
    ok = ok && availableProtocols() == expected;
    std::exit(ok ? 0 : 1);
}

TEST(AvailableProtocolsConcurrencyTests, MadeOnceFromTheBuildFlagUnderEightThreads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using P = OVVPNProtocol;
    EXPECT_EXIT(checkAvailableProtocolsInFreshProcess(true, {P::ike, P::wireGuard}, 2), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(checkAvailableProtocolsInFreshProcess(false, {P::ike, P::openVPN, P::wireGuard, P::velqor}, 5),
                ::testing::ExitedWithCode(0), "");
}

TEST(AvailableProtocolsConcurrencyTests, PairsFollowTheProtocolsInOrder)
{
    std::vector<std::pair<OVVPNProtocol, OVVPNTransportLayer>> expected;
    for (auto vpnProtocol : availableProtocols()) {
        for (auto layer : availableTransportLayers(vpnProtocol)) {
            expected.emplace_back(vpnProtocol, layer);
        }
    }
    EXPECT_EQ(availableProtocolsWithLayers(), expected);
}

} // namespace
