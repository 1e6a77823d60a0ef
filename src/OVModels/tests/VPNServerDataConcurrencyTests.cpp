// Copies of a VPNServerData share one address list that threads append to while another encodes.

#include "OVModels/VPN/VPNServerData.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace OVModels;

// Every thread captures its own VPNServerData, but the copies point at one list, so an append
// through any of them shows up in original.
TEST(VPNServerDataConcurrencyTests, EightAppendersAndOneEncoderOnSharedCopies)
{
    const VPNServerData original("shared.example.com");
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([copy = original, t] {
            for (int i = 0; i < perThread; ++i) {
                // With i below 200 the third octet stays 0, so t=3 and i=199 give 10.3.0.199. The
                // thread number keeps the 1600 addresses distinct.
                copy.ipsAddress->append("10." + std::to_string(t) + "." + std::to_string(i / 256) + "." + std::to_string(i % 256));
            }
        });
    }
    std::size_t lastCount = 0;
    std::thread encoder([copy = original, &lastCount] {
        for (int i = 0; i < 50; ++i) {
            const auto back = Support::Coding::decode<VPNServerData>(Support::Coding::encode(copy));
            const auto count = back.ipsAddress->count();
            // Nothing removes addresses, so a snapshot smaller than the one before would mean a
            // lost append or a torn read.
            EXPECT_GE(count, lastCount);
            lastCount = count;
        }
    });
    for (auto& worker : workers) {
        worker.join();
    }
    encoder.join();

    // Read only after all joins. The size check catches lost appends, the set catches doubled
    // ones.
    const auto all = original.ipsAddress->makeCopy();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

} // namespace
