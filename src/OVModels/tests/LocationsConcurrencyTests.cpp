// Values made once per process, first asked for by several threads at once.

#include "OVModels/DirectBuild.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"
#include "OVModels/ServerLocations/OVClusterOrdering.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace OVModels;

// In a fresh process (the threadsafe death-test style re-executes the binary), sets the build flag,
// asks from 8 threads at once and exits 0 only when every thread saw `expected`, the pairs match
// and a later change of the flag changes nothing.
void checkAvailableProtocolsInFreshProcess(bool direct, std::vector<OVVPNProtocol> expected, std::size_t pairCount)
{
    // The flag is set before a thread starts, so the threads see this value on their first read.
    // The list must not have been asked for earlier in this process.
    kDIRECT = direct;
    // One slot per thread, sized up front: a thread writes its own element alone, so no lock is
    // needed, and the vector is not resized while they run.
    std::vector<const std::vector<OVVPNProtocol>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            // The address is kept rather than a copy, so that one shared list can be told from
            // several equal ones.
            seen[i] = &availableProtocols();
            (void)availableProtocolsWithLayers();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    bool ok = true;
    for (const auto* list : seen) {
        // The same address shows that one object was handed out; the comparison with expected
        // shows that it was made complete.
        ok = ok && list == seen.front() && *list == expected;
    }
    ok = ok && availableProtocolsWithLayers().size() == pairCount;
    // With the flag flipped, a list worked out anew on a call would now hold the other build's
    // protocols.
    kDIRECT = !direct;
    ok = ok && availableProtocols() == expected;
    // A gtest expectation failing in this child process would not reach the parent, so the result
    // travels as the exit code.
    std::exit(ok ? 0 : 1);
}

TEST(AvailableProtocolsConcurrencyTests, MadeOnceFromTheBuildFlagUnderEightThreads)
{
    // The style is set before the first EXPECT_EXIT. A plainly forked child would inherit a list
    // this process had already made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using P = OVVPNProtocol;
    EXPECT_EXIT(checkAvailableProtocolsInFreshProcess(true, {P::ike, P::wireGuard}, 2), ::testing::ExitedWithCode(0), "");
    // ike and wireGuard make two pairs above, which leaves three of the five to openVPN and
    // velqor.
    EXPECT_EXIT(checkAvailableProtocolsInFreshProcess(false, {P::ike, P::openVPN, P::wireGuard, P::velqor}, 5),
                ::testing::ExitedWithCode(0), "");
}

TEST(AvailableProtocolsConcurrencyTests, PairsFollowTheProtocolsInOrder)
{
    // Protocols form the outer loop and layers the inner one, so the comparison checks the order
    // as well as the content.
    std::vector<std::pair<OVVPNProtocol, OVVPNTransportLayer>> expected;
    for (auto vpnProtocol : availableProtocols()) {
        for (auto layer : availableTransportLayers(vpnProtocol)) {
            expected.emplace_back(vpnProtocol, layer);
        }
    }
    EXPECT_EQ(availableProtocolsWithLayers(), expected);
}

TEST(CountryCodeTableConcurrencyTests, ReadOnceFromTheResourcesUnderEightThreads)
{
    BundleInfoTestSupport::MainBundleScope scope;
    const auto app = scope.install("Orvanta.app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}});
    std::filesystem::create_directories(app->resourcePath());
    std::ofstream(app->resourcePath() / "ISO3166_alpha1_to_alpha2.json") << R"({"DE":"DEU","US":"USA"})";

    std::vector<const std::map<std::string, std::string>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &countryCodeTable(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto* table : seen) {
        EXPECT_EQ(table, seen.front());
    }
    EXPECT_EQ(*seen.front(), (std::map<std::string, std::string>{{"DE", "DEU"}, {"US", "USA"}}));
    // Kept for the process: a later change of the file is not read.
    std::ofstream(app->resourcePath() / "ISO3166_alpha1_to_alpha2.json") << "{}";
    EXPECT_EQ(countryCodeTable().size(), 2u);
}

TEST(LocationTagConcurrencyTests, TheSharedTagListIsReadAndReplacedUnderALock)
{
    // The tag list belongs to the whole process, so it is kept here and put back once the threads
    // are done.
    const auto original = OVClusterTag::allCases();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] {
            for (int round = 0; round < 200; ++round) {
                // Four threads replace the list while four read it, 200 rounds each. The lists put
                // in hold two tags, so a reader must not meet an empty one.
                if (i % 2 == 0) {
                    OVClusterTag::setAllCases({OVClusterTag::p2p(), OVClusterTag("t" + std::to_string(round))});
                } else {
                    const auto tags = OVClusterTag::allCases();
                    EXPECT_FALSE(tags.empty());
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    OVClusterTag::setAllCases(original);
    EXPECT_EQ(OVClusterTag::allCases().size(), 3u);
}

} // namespace
