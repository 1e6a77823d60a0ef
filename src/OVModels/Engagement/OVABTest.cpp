/*
 * Turns A/B-test records into OVABTest values and back. Decoding reads the test key and the
 * variant first, maps the key to an ABTestType, and lets that type choose which configuration
 * struct "config" is read as. The helpers swallow a DecodingError from the configuration, so a bad
 * one costs only itself, while a DecodingError on the key or the variant ends the whole decode.
 * Encoding writes the same three keys.
 */
#include "OVModels/Engagement/OVABTest.hpp"

#include "OVLog/DiagLog.hpp"

#include <vector>

namespace OVModels {

bool OVABTest::readsConfig(std::string_view key) noexcept
{
    // The labels here are the same seven the switch in decode handles; a type added to one must be
    // added to the other, or this answer and the decoder disagree. An unrecognised key falls back
    // to aaTest, which lands in default and gives false.
    switch (abTestTypeFromRawValue(key).value_or(ABTestType::aaTest)) {
    case ABTestType::featureLanguageRemoval:
    case ABTestType::featureConnectionRating:
    case ABTestType::featureCancelSub:
    case ABTestType::subscriptionBundlesConfig:
    case ABTestType::subscriptionPlanRegionConfig:
    case ABTestType::appRatingConfig:
    case ABTestType::mtuConfig:
        return true;
    default:
        return false;
    }
}

} // namespace OVModels

namespace Support::Coding {

namespace abtest_record_detail {

// The configuration as a T, or none when it is absent, null or does not read as one.
template <class T>
std::optional<T> readQuietly(const KeyedDecodingContainer& container)
{
    try {
        return container.decodeIfPresent<T>("config");
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<OVModels::ABTestConfig> readSubscriptionPlans(const KeyedDecodingContainer& container)
{
    try {
        // A payload holding a single object fails here with a DecodingError, and that is expected:
        // the empty catch lets the second attempt run, and only the failure of that one is logged.
        return OVModels::ABTestConfig::subscriptionPlan(container.decode<std::vector<OVModels::SubscriptionABTestConfig>>("config"));
    } catch (const DecodingError&) {
    }
    try {
        // The lone object is wrapped as a one-element list, so both payload shapes end in the same
        // kind of configuration.
        return OVModels::ABTestConfig::subscriptionPlan({container.decode<OVModels::SubscriptionABTestConfig>("config")});
    } catch (const DecodingError& error) {
        OVLog::DiagLog::shared()->logError("failed to decode subscription AB test config", OVLog::DiagError(error),
                                           OVLog::DiagSource("OVModels/OVABTest", "init(from:)", __LINE__));
    }
    return std::nullopt;
}

// T is the payload struct to read and make the ABTestConfig factory that wraps it; make is not
// called when nothing was read.
template <class T, class Make>
std::optional<OVModels::ABTestConfig> readOne(const KeyedDecodingContainer& container, Make make)
{
    if (auto value = readQuietly<T>(container)) {
        return make(std::move(*value));
    }
    return std::nullopt;
}

} // namespace abtest_record_detail

OVModels::OVABTest Coding<OVModels::OVABTest>::decode(const Decoder& decoder)
{
    using OVModels::ABTestConfig;
    using OVModels::ABTestType;
    const auto container = decoder.container();
    auto test = container.decode<std::string>("test");
    auto variant = container.decode<std::string>("variant");
    std::optional<ABTestConfig> config;
    // Works on test before it is moved into the result below. An unrecognised key takes the
    // default branch, so the record keeps its original key text and variant but carries no
    // configuration.
    switch (OVModels::abTestTypeFromRawValue(test).value_or(ABTestType::unknown)) {
    case ABTestType::featureLanguageRemoval:
        config = abtest_record_detail::readOne<OVModels::LanguageRemovalABTestConfig>(container, &ABTestConfig::languageRemoval);
        break;
    case ABTestType::featureConnectionRating:
        config = abtest_record_detail::readOne<OVModels::ConnectionRatingABTestConfig>(container, &ABTestConfig::connectionRating);
        break;
    case ABTestType::featureCancelSub:
        config = abtest_record_detail::readOne<OVModels::CancelSubscriptionABTestConfig>(container, &ABTestConfig::cancelSubscription);
        break;
    case ABTestType::subscriptionBundlesConfig:
    case ABTestType::subscriptionPlanRegionConfig:
        config = abtest_record_detail::readSubscriptionPlans(container);
        break;
    case ABTestType::appRatingConfig:
        config = abtest_record_detail::readOne<OVModels::AppRatingABTestConfig>(container, &ABTestConfig::appRating);
        break;
    case ABTestType::mtuConfig:
        config = abtest_record_detail::readOne<OVModels::MtuABTestConfig>(container, &ABTestConfig::mtu);
        break;
    default:
        break;
    }
    return OVModels::OVABTest(std::move(test), std::move(variant), std::move(config));
}

void Coding<OVModels::OVABTest>::encode(Encoder& encoder, const OVModels::OVABTest& test)
{
    auto container = encoder.container();
    container.encode("test", test.test());
    container.encode("variant", test.variant());
    container.encodeIfPresent("config", test.config());
}

} // namespace Support::Coding
