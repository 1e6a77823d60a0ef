/*
 * Gives the A/B test configurations their raw texts, fallback values, hashes and coding. Two
 * tables pair enumerators with texts and serve both directions: rawValue() feeds configHash() and
 * the encoders, the reverse lookups feed the decoders. An enumeration inside a configuration is
 * decoded by its own Coding, which throws on an unknown text instead of picking a case. The key
 * strings of a decode and encode pair must stay equal, or encoded data cannot be read back.
 */
#include "OVModels/Engagement/ABTestConfig.hpp"
#include "OVModels/Engagement/RawValueTable.hpp"

#include <array>
#include <utility>

namespace OVModels {

namespace abtest_config_detail {

// The size is part of the type and has to grow with a new row. An enumerator without a row has no
// text to be looked up by, so it could not be decoded. Changing a text changes both the hashes and
// what the decoder accepts.
constexpr RawValueTable<RatingPromptTriggerEvent, 3> triggerEvents{{
    {RatingPromptTriggerEvent::successfulLogin, "successful_login"},
    {RatingPromptTriggerEvent::appOpen, "app_open"},
    {RatingPromptTriggerEvent::successfulConnection, "successful_connection"},
}};

constexpr RawValueTable<ReviewPromptType, 2> reviewPromptTypes{{
    {ReviewPromptType::promptLink, "prompt_link"},
    {ReviewPromptType::promptFullScreen, "prompt_fullScreen"},
}};

// "%" and "-" escaped so that the "-" between the parts stays the only one.
std::string hashRegion(const std::optional<std::string>& region)
{
    if (!region) {
        return "default";
    }
    std::string escaped;
    // Escaping "%" as well keeps different regions apart: "a-b" becomes "a%2Db", while a region
    // spelt "a%2Db" becomes "a%252Db".
    for (const char c : *region) {
        if (c == '%') {
            escaped += "%25";
        } else if (c == '-') {
            escaped += "%2D";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace abtest_config_detail

std::string rawValue(RatingPromptTriggerEvent event) { return rawValueIn(abtest_config_detail::triggerEvents, event); }

std::optional<RatingPromptTriggerEvent> ratingPromptTriggerEventFromRawValue(std::string_view raw)
{
    return caseIn(abtest_config_detail::triggerEvents, raw);
}

std::string rawValue(ReviewPromptType type) { return rawValueIn(abtest_config_detail::reviewPromptTypes, type); }

std::optional<ReviewPromptType> reviewPromptTypeFromRawValue(std::string_view raw)
{
    return caseIn(abtest_config_detail::reviewPromptTypes, raw);
}

const RatingPromptABTestConfig RatingPromptABTestConfig::fallback{std::nullopt, RatingPromptTriggerEvent::successfulConnection, 2, 90};

// The parts are joined in a fixed order, so equal values give equal hashes. Region "a-b",
// app_open, count 2 and delay 90 give "a%2Db-app_open-2-90".
std::string RatingPromptABTestConfig::configHash() const
{
    return abtest_config_detail::hashRegion(region) + "-" + rawValue(triggerEvent) + "-" + std::to_string(triggerEventCount) +
           "-" + std::to_string(triggerEventDelay);
}

// Built once, on the first call, even when several threads call at the same time; callers share
// the one constant object.
const ReviewPromptABTestConfig& ReviewPromptABTestConfig::fallback()
{
    static const ReviewPromptABTestConfig value{std::nullopt, ReviewPromptType::promptLink,
                                                RatingPromptTriggerEvent::successfulConnection, 50, 60, 14};
    return value;
}

// The prompt type comes second and the two repeat delays last: no region, prompt_link, app_open,
// 50, 60 and 14 give "default-prompt_link-app_open-50-60-14".
std::string ReviewPromptABTestConfig::configHash() const
{
    return abtest_config_detail::hashRegion(region) + "-" + rawValue(promptType) + "-" + rawValue(triggerEvent) + "-" +
           std::to_string(triggerEventCount) + "-" + std::to_string(repeatAfterSuccessDelay) + "-" +
           std::to_string(repeatAfterFailDelay);
}

} // namespace OVModels

namespace Support::Coding {


// The members here belong to full specialisations of Coding, so they are defined without "template
// <>". The list is optional: without "languages" it stays absent, and encode() then leaves the key
// out again, so absence does not turn into an empty list.
OVModels::LanguageRemovalABTestConfig Coding<OVModels::LanguageRemovalABTestConfig>::decode(const Decoder& decoder)
{
    return {decoder.container().decodeIfPresent<std::vector<std::string>>("languages")};
}
void Coding<OVModels::LanguageRemovalABTestConfig>::encode(Encoder& encoder, const OVModels::LanguageRemovalABTestConfig& value)
{
    encoder.container().encodeIfPresent("languages", value.languages);
}

OVModels::CancelSubscriptionABTestConfig Coding<OVModels::CancelSubscriptionABTestConfig>::decode(const Decoder& decoder)
{
    return {decoder.container().decodeIfPresent<std::vector<std::string>>("countries")};
}
void Coding<OVModels::CancelSubscriptionABTestConfig>::encode(Encoder& encoder, const OVModels::CancelSubscriptionABTestConfig& value)
{
    encoder.container().encodeIfPresent("countries", value.countries);
}

OVModels::ConnectionRatingABTestConfig Coding<OVModels::ConnectionRatingABTestConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // The values are positional and both are 64-bit integers, so exchanging them would compile and
    // swap the two settings.
    return {container.decode<std::int64_t>("duration"), container.decode<std::int64_t>("frequency")};
}
void Coding<OVModels::ConnectionRatingABTestConfig>::encode(Encoder& encoder, const OVModels::ConnectionRatingABTestConfig& value)
{
    auto container = encoder.container();
    container.encode("duration", value.duration);
    container.encode("frequency", value.frequency);
}

OVModels::AppRatingABTestConfig Coding<OVModels::AppRatingABTestConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::AppRatingABTestConfig value;
    // Assigned by field name, so the result does not depend on the order in which the fields are
    // declared. All three keys are read as required ones.
    value.skipGatePrompt = container.decode<bool>("skipGatePrompt");
    value.gatePromptStarCount = container.decode<std::int64_t>("gatePromptStarCount");
    value.skipCoreDelay = container.decode<bool>("skipCoreDelay");
    return value;
}
void Coding<OVModels::AppRatingABTestConfig>::encode(Encoder& encoder, const OVModels::AppRatingABTestConfig& value)
{
    auto container = encoder.container();
    container.encode("skipGatePrompt", value.skipGatePrompt);
    container.encode("gatePromptStarCount", value.gatePromptStarCount);
    container.encode("skipCoreDelay", value.skipCoreDelay);
}

OVModels::MtuABTestConfig Coding<OVModels::MtuABTestConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // The keys differ from the field names: "wireguard_mtu" fills wireguard and "open_vpn_mtu"
    // fills openVpn, matching encode(). The order here must follow the order of the fields.
    return {container.decode<std::int64_t>("wireguard_mtu"), container.decode<std::int64_t>("open_vpn_mtu")};
}
void Coding<OVModels::MtuABTestConfig>::encode(Encoder& encoder, const OVModels::MtuABTestConfig& value)
{
    auto container = encoder.container();
    container.encode("wireguard_mtu", value.wireguard);
    container.encode("open_vpn_mtu", value.openVpn);
}

OVModels::RatingPromptTriggerEvent Coding<OVModels::RatingPromptTriggerEvent>::decode(const Decoder& decoder)
{
    const auto raw = decoder.singleValueContainer().decode<std::string>();
    if (auto value = OVModels::ratingPromptTriggerEventFromRawValue(raw)) {
        return *value;
    }
    // dataCorrupted() makes the error and the throw raises it. The configurations that hold this
    // enumeration do not catch it, so one unknown text fails the whole configuration.
    throw decoder.dataCorrupted("Cannot initialize OVModels::RatingPromptTriggerEvent from invalid String value " + raw);
}
void Coding<OVModels::RatingPromptTriggerEvent>::encode(Encoder& encoder, const OVModels::RatingPromptTriggerEvent& value)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(value));
}

OVModels::ReviewPromptType Coding<OVModels::ReviewPromptType>::decode(const Decoder& decoder)
{
    const auto raw = decoder.singleValueContainer().decode<std::string>();
    if (auto value = OVModels::reviewPromptTypeFromRawValue(raw)) {
        return *value;
    }
    // Reached by a text that has no row in reviewPromptTypes.
    throw decoder.dataCorrupted("Cannot initialize OVModels::ReviewPromptType from invalid String value " + raw);
}
void Coding<OVModels::ReviewPromptType>::encode(Encoder& encoder, const OVModels::ReviewPromptType& value)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(value));
}

OVModels::RatingPromptABTestConfig Coding<OVModels::RatingPromptABTestConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::RatingPromptABTestConfig value;
    // Only the region may be absent; configHash() then writes "default" in its place.
    value.region = container.decodeIfPresent<std::string>("region");
    value.triggerEvent = container.decode<OVModels::RatingPromptTriggerEvent>("triggerEvent");
    value.triggerEventCount = container.decode<std::int64_t>("triggerEventCount");
    value.triggerEventDelay = container.decode<std::int64_t>("triggerEventDelay");
    return value;
}
void Coding<OVModels::RatingPromptABTestConfig>::encode(Encoder& encoder, const OVModels::RatingPromptABTestConfig& value)
{
    auto container = encoder.container();
    container.encodeIfPresent("region", value.region);
    container.encode("triggerEvent", value.triggerEvent);
    container.encode("triggerEventCount", value.triggerEventCount);
    container.encode("triggerEventDelay", value.triggerEventDelay);
}

OVModels::ReviewPromptABTestConfig Coding<OVModels::ReviewPromptABTestConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::ReviewPromptABTestConfig value;
    value.region = container.decodeIfPresent<std::string>("region");
    value.promptType = container.decode<OVModels::ReviewPromptType>("promptType");
    value.triggerEvent = container.decode<OVModels::RatingPromptTriggerEvent>("triggerEvent");
    value.triggerEventCount = container.decode<std::int64_t>("triggerEventCount");
    // Success and failure have separate delays, each under its own required key.
    value.repeatAfterSuccessDelay = container.decode<std::int64_t>("repeatAfterSuccessDelay");
    value.repeatAfterFailDelay = container.decode<std::int64_t>("repeatAfterFailDelay");
    return value;
}
void Coding<OVModels::ReviewPromptABTestConfig>::encode(Encoder& encoder, const OVModels::ReviewPromptABTestConfig& value)
{
    auto container = encoder.container();
    container.encodeIfPresent("region", value.region);
    container.encode("promptType", value.promptType);
    container.encode("triggerEvent", value.triggerEvent);
    container.encode("triggerEventCount", value.triggerEventCount);
    container.encode("repeatAfterSuccessDelay", value.repeatAfterSuccessDelay);
    container.encode("repeatAfterFailDelay", value.repeatAfterFailDelay);
}

void Coding<OVModels::ABTestConfig>::encode(Encoder& encoder, const OVModels::ABTestConfig& config)
{
    // Writes the payload as the whole value, without a wrapper or the name of the alternative
    // held, so a reader has to know from elsewhere which configuration type to expect. The generic
    // lambda is compiled for each alternative, so each needs a type that can be encoded.
    std::visit([&encoder](const auto& payload) { encoder.singleValueContainer().encode(payload); }, config.payload());
}

} // namespace Support::Coding
