// Location records and the widget's record on arbitrary text. Beyond not crashing: a decoded
// record encodes to JSON that decodes to a record encoding the same JSON. A broken property aborts.

#include "OVModels/ServerLocations/OVAPICluster.hpp"
#include "OVModels/ServerLocations/WidgetCluster.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

template <typename T>
void roundTrip(std::string_view text)
{
    try {
        const auto value = Support::Coding::decode<T>(text);
        const auto once = Support::Coding::encode(value);
        const auto twice = Support::Coding::encode(Support::Coding::decode<T>(once));
        require(once == twice);
    } catch (const Support::Coding::DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<OVModels::OVAPICluster>(text);
    roundTrip<OVModels::OVAPISuggestedLocations>(text);
    roundTrip<OVModels::OVAPIUnrestrictedClusterDetails>(text);
    roundTrip<OVModels::WidgetCluster>(text);
    return 0;
}
