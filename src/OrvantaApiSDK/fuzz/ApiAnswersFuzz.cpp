// Every answer decoder of the API client on arbitrary bytes: the error body, the sign-in
// answers (and the tokens-or-registration choice), cluster lists with the single-location
// resolution, the routing path, and the session report with its stored lists. Whatever decodes
// must encode and decode back to the same text; nothing may escape but a decoding error.

#include "OrvantaApiSDK/ExternalAuthenticationRecords.hpp"
#include "OrvantaApiSDK/OTApiError.hpp"
#include "OrvantaApiSDK/OTBaseApiClient.hpp"
#include "OrvantaApiSDK/OTVPNSessionStats.hpp"
#include "OrvantaApiSDK/ServerClusterRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using Support::Coding::DecodingError;
using Support::Coding::EncodingError;

template <class T>
void roundTrip(std::string_view input)
{
    std::optional<T> value;
    try {
        value = Support::Coding::decode<T>(input);
    } catch (const DecodingError&) {
        return;
    }
    std::string text;
    try {
        text = Support::Coding::encode(*value);
    } catch (const EncodingError&) {
        return;  // a transit chain deeper than the coder's limit
    }
    if (Support::Coding::encode(Support::Coding::decode<T>(text)) != text) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace OrvantaApiSDK;
    roundTrip<OTApiError>(input);
    roundTrip<ExternalAuthenticationState>(input);
    roundTrip<OTAPITokens>(input);
    roundTrip<OTAPIRegistrationData>(input);
    roundTrip<OTAPIZephrel>(input);
    roundTrip<OTVPNSessionStats>(input);
    roundTrip<std::vector<OTVPNSessionStats>>(input);
    roundTrip<std::vector<OTVPNStatsConnectionAttempt>>(input);
    roundTrip<std::vector<OTVPNStatsOSEvent>>(input);
    roundTrip<std::vector<std::shared_ptr<OTAPICluster>>>(input);
    try {
        const auto clusters = Support::Coding::decode<std::vector<std::shared_ptr<OTAPICluster>>>(input);
        if (OTAPICluster::resolveCountryHasSingleLocationFlag(clusters).size() != clusters.size()) {
            std::abort();
        }
    } catch (const DecodingError&) {
    }
    // The transport's mapping of an error body never throws.
    (void)OTBaseApiClient::mapError(bytesOf(input), 500);
    (void)OTBaseApiClient::mapError(bytesOf(input), std::nullopt);
    return 0;
}
