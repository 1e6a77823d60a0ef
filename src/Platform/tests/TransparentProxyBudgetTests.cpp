#include "Platform/NetworkExtension/TransparentProxyFlows.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace {

namespace Detail = Platform::NetworkExtension::TproxyDetail;

// Relayed TCP flows `user` opens until the budget refuses one.
std::size_t tcpFlowsUntilRefused(Detail::TproxyUserBudget& budget, std::optional<uid_t> user)
{
    std::size_t flows = 0;
    while (budget.take(user, Detail::kTcpFlowDescriptors)) {
        ++flows;
    }
    return flows;
}

TEST(TproxyUserBudget, UsersAtTheirBoundLeaveTheProxyAReserveOfDescriptors)
{
    constexpr std::size_t kLimit = 4096;
    const auto budget = Detail::TproxyUserBudget::forDescriptorLimit(kLimit);
    // However many users fill their share, the flows' descriptors stay clear of the limit by
    // more than a handful, and no user holds more than an eighth.
    for (uid_t user = 1000; user < 1010; ++user) {
        tcpFlowsUntilRefused(*budget, user);
        EXPECT_LE(budget->held(user), kLimit / 8) << user;
    }
    EXPECT_LE(budget->heldByAll(), kLimit - kLimit / 8);
    // The first users got a fair share each: several hundred descriptors, counted as six a flow.
    for (uid_t user = 1000; user < 1003; ++user) {
        EXPECT_GE(budget->held(user), kLimit / 16) << user;
        EXPECT_EQ(budget->held(user) % Detail::kTcpFlowDescriptors, 0u) << user;
    }
    // Even an unnamed user's TCP flow is refused now: the pool is spent.
    EXPECT_FALSE(budget->take(std::nullopt, Detail::kTcpFlowDescriptors));
}

TEST(TproxyUserBudget, ChargesWhatAFlowHoldsAndGivesItBackWhenItEnds)
{
    // Room for two TCP flows a user, three and a few descriptors in all.
    Detail::TproxyUserBudget budget(2 * Detail::kTcpFlowDescriptors, 3 * Detail::kTcpFlowDescriptors + 3);
    EXPECT_EQ(tcpFlowsUntilRefused(budget, 1), 2u);
    EXPECT_EQ(budget.held(1), 2 * Detail::kTcpFlowDescriptors);
    // The other user meets the pool's end, not its own bound.
    EXPECT_EQ(tcpFlowsUntilRefused(budget, 2), 1u);
    // A refused take leaves nothing held: a UDP flow still fits in what the TCP flow could not.
    EXPECT_TRUE(budget.take(2, Detail::kUdpFlowDescriptors));
    EXPECT_EQ(budget.held(2), Detail::kTcpFlowDescriptors + Detail::kUdpFlowDescriptors);
    EXPECT_EQ(budget.heldByAll(), 3 * Detail::kTcpFlowDescriptors + Detail::kUdpFlowDescriptors);
    // A flow that ends frees its descriptors for any user.
    budget.give(1, Detail::kTcpFlowDescriptors);
    budget.give(2, Detail::kUdpFlowDescriptors);
    EXPECT_TRUE(budget.take(2, Detail::kTcpFlowDescriptors));
    EXPECT_FALSE(budget.take(1, Detail::kTcpFlowDescriptors));
    // Giving back more than a user holds, or for a user holding nothing, frees no one else's.
    budget.give(3, Detail::kTcpFlowDescriptors);
    budget.give(1, 100);
    EXPECT_EQ(budget.held(1), 0u);
    EXPECT_EQ(budget.heldByAll(), 2 * Detail::kTcpFlowDescriptors);
}

} // namespace
