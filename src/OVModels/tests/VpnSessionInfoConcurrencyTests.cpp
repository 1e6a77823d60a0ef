// A session record's guarded lists take appends from eight threads while another writes the
// record to JSON.

#include "OVModels/VPNEvents/VpnSessionInfo.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace OVModels;

// All threads hold the same session pointer, so four lists of one record grow while it is being
// encoded. Each list is guarded by itself, so a snapshot may show them at different lengths; the
// encoder therefore follows just one list.
TEST(VpnSessionInfoConcurrencyTests, EightAppendersAndOneEncoder)
{
    const auto session = VpnSessionInfo::make("s", OVVPNProtocol::ike, TransportProtocol::udp, false, IDACSettings());
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([session, t] {
            for (int i = 0; i < perThread; ++i) {
                // Every seventh entry is null (i = 0, 7, 14 and so on), so encoding has to cope
                // with gaps in the list.
                session->ips->append(i % 7 == 0 ? std::nullopt : std::optional<std::string>("10." + std::to_string(t) + ".0." + std::to_string(i)));
                // Gives each append its own number from 0 to 1599, for example t=3 and i=5 give
                // 605, which lets the set below detect duplicates.
                session->stopTunnelReasons->append(t * perThread + i);
                session->pqsSessionStates->append(PostQuantumSecuritySessionState{i % 2 == 0, static_cast<double>(i)});
                session->wakeDates->append(Platform::Date{static_cast<double>(i)});
            }
        });
    }
    std::thread encoder([session] {
        std::size_t lastCount = 0;
        for (int i = 0; i < 40; ++i) {
            const auto back = Support::Coding::decode<VpnSessionInfo>(Support::Coding::encode(*session));
            const auto count = back.stopTunnelReasons->count();
            EXPECT_GE(count, lastCount);
            lastCount = count;
        }
    });
    for (auto& worker : workers) {
        worker.join();
    }
    encoder.join();

    const auto reasons = session->stopTunnelReasons->makeCopy();
    EXPECT_EQ(reasons.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(std::set<std::int64_t>(reasons.begin(), reasons.end()).size(), reasons.size());
    // Only the length is compared, because the repeated nulls make ips unfit for a uniqueness
    // check.
    EXPECT_EQ(session->ips->count(), reasons.size());
    const auto back = Support::Coding::decode<VpnSessionInfo>(Support::Coding::encode(*session));
    // With the writers finished, the order and the null entries must survive the round trip
    // exactly.
    EXPECT_EQ(back.ips->makeCopy(), session->ips->makeCopy());
}

} // namespace
