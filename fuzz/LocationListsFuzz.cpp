// The location list's stored values on arbitrary text: the stored selection (older forms
// included), the sort option, the cell kind, a favourite, the preferred location and the
// unrestricted host record. Beyond not crashing: what
// decodes encodes to JSON that decodes to a value encoding the same JSON; a cell kind that decodes
// always encodes; the host record's key never shows in its printable form. A broken property
// aborts.

#include "OVModels/ServerLocations/ClusterListSortOption.hpp"
#include "OVModels/ServerLocations/ClusterSelectionStorable.hpp"
#include "OVModels/ServerLocations/LocationCellType.hpp"
#include "OVModels/ServerLocations/LocationSelectionConfig.hpp"
#include "OVModels/ServerLocations/PreferredLocation.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

template <typename T> void roundTrip(std::string_view text)
{
    try {
        const auto value = Support::Coding::decode<T>(text);
        const auto once = Support::Coding::encode(value);
        const auto twice = Support::Coding::encode(Support::Coding::decode<T>(once));
        require(once == twice);
    } catch (const Support::Coding::DecodingError&) {
    }
}

void hostRecord(std::string_view text)
{
    try {
        const auto value = Support::Coding::decode<OVModels::UnrestrictedHostResolution>(text);
        std::ostringstream printed;
        OVModels::PrintTo(value, &printed);
        auto other = value;
        other.serverIPDecryptKey = "x";
        std::ostringstream printedOther;
        OVModels::PrintTo(other, &printedOther);
        require(printed.str() == printedOther.str());
        require(Support::Coding::encode(Support::Coding::decode<OVModels::UnrestrictedHostResolution>(
                    Support::Coding::encode(value)))
                == Support::Coding::encode(value));
    } catch (const Support::Coding::DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // An older form reads as one of the four, which then writes its one-key form for good.
    roundTrip<OVModels::ClusterSelectionStorable>(text);
    roundTrip<OVModels::ClusterListSortOption>(text);
    // Only the three screen-only kinds cannot be written, and none of them decodes.
    roundTrip<OVModels::LocationCellType>(text);
    roundTrip<OVModels::LocationSelectionConfig>(text);
    roundTrip<std::vector<OVModels::LocationSelectionConfig>>(text);
    roundTrip<OVModels::PreferredLocation>(text);
    hostRecord(text);
    return 0;
}
