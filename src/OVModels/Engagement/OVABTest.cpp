#include "OVModels/Engagement/OVABTest.hpp"

#include <array>

namespace OVModels {

bool OVABTest::readsConfig(std::string_view key) noexcept
{
    static constexpr std::array<std::string_view, 7> keys{
        "feature_language_removal",
        "feature_connection_rating",
        "feature_cancel_sub_test",
        "test_subscription_plan_bundles_config_ios",
        "test_subscription_plan_config_ios_region",
        "feature_app_rating_macos_with_delay",
        "mtu_config_macos",
    };
    for (const auto& candidate : keys) {
        if (candidate == key) {
            return true;
        }
    }
    return false;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::OVABTest Coding<OVModels::OVABTest>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto test = container.decode<std::string>("test");
    auto variant = container.decode<std::string>("variant");
    std::optional<nlohmann::json> config;
    if (OVModels::OVABTest::readsConfig(test)) {
        if (auto value = container.decodeIfPresent<nlohmann::json>("config"); value && !value->is_null()) {
            config = std::move(*value);
        }
    }
    return OVModels::OVABTest(std::move(test), std::move(variant), std::move(config));
}

void Coding<OVModels::OVABTest>::encode(Encoder& encoder, const OVModels::OVABTest& test)
{
    auto container = encoder.container();
    container.encode("test", test.test());
    container.encode("variant", test.variant());
    if (test.config()) {
        container.encode("config", *test.config());
    }
}

} // namespace Support::Coding
