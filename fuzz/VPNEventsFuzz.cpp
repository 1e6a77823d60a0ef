// The session record, transfer counters, IP changes, disconnect records and statistics records on
// arbitrary input: no crash, no leak, no undefined behaviour; whatever decodes writes a text that
// decodes to the same text again, and the counters' totals never overflow.

#include "FuzzRoundTrip.hpp"
#include "OVModels/VPNEvents/IntentionalDisconnectRecord.hpp"
#include "OVModels/VPNEvents/TunnelTransferredData.hpp"
#include "OVModels/VPNEvents/UnintentionalDisconnectListenerRecord.hpp"
#include "OVModels/VPNEvents/VPNStatsModels.hpp"
#include "OVModels/VPNEvents/VpnSessionInfo.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

template <typename T>
void roundTrip(std::string_view text)
{
    FuzzSupport::roundTrip<T>(text, [](const T& value) {
        if constexpr (std::is_same_v<T, OVModels::TunnelTransferredData>) {
            (void)value.getTotalRxData();
            (void)value.getTotalTxData();
        }
        // Counters read from outside input reach the texts and rates without overflowing.
        if constexpr (std::is_same_v<T, OVModels::VpnSessionInfo>) {
            (void)value.getTotalTimeDescription();
            (void)value.getTimeFromFirstConnect(Platform::Date{0.0});
            (void)value.getNoNetRate();
            (void)value.getLatestWakeTime();
            (void)value.getLatestIp();
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace OVModels;
    roundTrip<VpnSessionInfo>(text);
    roundTrip<TunnelTransferredData>(text);
    roundTrip<IPChangeEvent>(text);
    roundTrip<UnintentionalDisconnectListenerRecord>(text);
    roundTrip<IntentionalDisconnectRecord>(text);
#define OV_ROUND_TRIP(Record) roundTrip<Record>(text);
    OVMODELS_VPNSTATS_CODED_RECORDS(OV_ROUND_TRIP)
#undef OV_ROUND_TRIP
    return 0;
}
