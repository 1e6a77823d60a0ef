// Location and dedicated-IP records (tunnel credentials among them) and the widget's record on arbitrary text. Beyond not
// crashing: a decoded record encodes to JSON that decodes to a record encoding the same JSON, and
// a decoded token never shows in a printable form. A broken property aborts.

#include "OVModels/ServerLocations/DedicatedIPRecords.hpp"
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

void dedicatedIP(std::string_view text)
{
    try {
        const auto record = Support::Coding::decode<OVModels::OVAPIDedicatedIPToken>(text);
        // The printable form does not depend on the token at all.
        auto other = record;
        other.token = "x";
        require(other.description() == record.description());
    } catch (const Support::Coding::DecodingError&) {
    }
    try {
        const auto key = Support::Coding::decode<OVModels::OVAPIDedicatedIpPublicKey>(text);
        auto other = key;
        if (other.token) {
            other.token = "x";
        }
        require(other.description() == key.description());
    } catch (const Support::Coding::DecodingError&) {
    }
    try {
        const auto credentials = Support::Coding::decode<OVModels::OVAPIDedicatedIPVPNCredentials>(text);
        auto other = credentials;
        other.password = "x";
        require(other.description() == credentials.description());
    } catch (const Support::Coding::DecodingError&) {
    }
    try {
        (void)Support::Coding::decode<OVModels::OVAPIDedicatedIPState>(text);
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
    roundTrip<OVModels::WidgetClusterRef>(text);
    dedicatedIP(text);
    return 0;
}
