#pragma once
// The vocabulary of A/B tests: the known test and feature-flag keys, the variants, the
// validated assignment application logic works with, and the audience filter of a test.

#include "OVModels/Engagement/ABTestConfig.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

// In declaration order, which is also the order of allABTestTypes().
enum class ABTestType {
    aaTest,
    pricingTest,
    protocolTest,
    wireguardRolloutTest,
    noTrialTest,
    killSwitchTest,
    threePlansTest,
    chatWithUsAfterBugReportTest,
    homeScreenCopyTest,
    wgVsIke,
    securityDashboardTest,
    appRateTest,
    chatFeature,
    fastestServer,
    ipRotator,
    ipRandomizer,
    connectionViewTest,
    locationSearchOnConnectionScreenTest,
    deleteAccount,
    slavaUkraini,
    slavaUkrainiAll,
    chatVsEmail,
    chatVsEmail_v2,
    onboardingTrialPrice,
    trustedNetworkModals,
    introductoryPricing,
    googleAuthFeature,
    appleAuthFeature,
    microsoftAuthFeature,
    featureLoginAppleValidation,
    featureStartupAppleValidation,
    featureFlagLanguageTooltip,
    featureLanguageRemoval,
    fastestServerPinging,
    accountLinking,
    localNetApple,
    localNetAppleIpV6,
    blockedPortMode,
    forcedBlockedPortMode,
    ransomwareProtection,
    subscriptionPlanConfig,
    featureConnectionRating,
    featureCancelSub,
    featureWgPeer2ReachabilityMacOS,
    featureWgPeer2ReachabilityiOS,
    featureKeyValidationApple,
    featureRemoveWireguardConfigOnIkeAttempt,
    hotspotHelperCommandsHandlingTest,
    appExplorationTest,
    iOSBackgroundLogging,
    enableUpsellsInUS,
    featureMigrateToTelnyx,
    featureVirIdPhoneKillswitch,
    featureSyncDedicatedIP,
    featureSubscriptionAbsentAlert,
    featureRealtimeEnablingNotification,
    featureSegmentationQuestions,
    onboardingMacTest,
    featureConsentMode,
    unknown,
    subscriptionBundlesConfig,
    subscriptionPlanRegionConfig,
    featureAutoAppUpdates,
    featureZephrel,
    featureVelqorProtocol,
    featureWebContentBlocker,
    featureTrelvaneAnalytics,
    wgReinstallFunction,
    appRatingConfig,
    mtuConfig,
};

// The 70 cases in declaration order.
const std::array<ABTestType, 70>& allABTestTypes();
// The key as the backend sends it.
std::string rawValue(ABTestType type);
// Exact, case-sensitive match of the whole key.
std::optional<ABTestType> abTestTypeFromRawValue(std::string_view key);

enum class ABTestVariant { a, b, c, d };
inline constexpr std::array<ABTestVariant, 4> allABTestVariants{ABTestVariant::a, ABTestVariant::b, ABTestVariant::c,
                                                                 ABTestVariant::d};
// "a" to "d".
std::string rawValue(ABTestVariant variant);
// Exactly "a", "b", "c" or "d".
std::optional<ABTestVariant> abTestVariantFromRawValue(std::string_view raw);

// The read-only view both assignment forms share.
class OVABTestProtocol {
public:
    virtual ~OVABTestProtocol() = default;
    virtual std::string test() const = 0;
    virtual std::string variant() const = 0;
    virtual const std::optional<ABTestConfig>& config() const = 0;
};

// The validated assignment.
class ABTest final : public OVABTestProtocol {
public:
    ABTest(ABTestType type, ABTestVariant variant, std::optional<ABTestConfig> config = std::nullopt,
           std::optional<std::string> unknownType = std::nullopt);
    // None when the variant is not one of the four letters; a key not in the table gives type
    // `unknown` with the key kept as unknownType.
    static std::optional<ABTest> from(const OVABTestProtocol& source);

    ABTestType type() const noexcept { return type_; }
    ABTestVariant variantValue() const noexcept { return variant_; }
    const std::optional<std::string>& unknownType() const noexcept { return unknownType_; }

    // The key of the type, or the key as sent for a type not in the table.
    std::string typeRawValue() const;
    // typeRawValue() ":" variant letter.
    std::string analyticsValue() const;

    std::string test() const override { return typeRawValue(); }
    std::string variant() const override { return rawValue(variant_); }
    const std::optional<ABTestConfig>& config() const override { return config_; }

private:
    ABTestType type_;
    ABTestVariant variant_;
    std::optional<ABTestConfig> config_;
    std::optional<std::string> unknownType_;
};

// Audience filter of a test; each list read and written only when present.
struct OVAPIABTestConfig {
    std::optional<std::vector<std::string>> languages;
    std::optional<std::vector<std::string>> countries;
    friend bool operator==(const OVAPIABTestConfig&, const OVAPIABTestConfig&) = default;
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::OVAPIABTestConfig> {
    static OVModels::OVAPIABTestConfig decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIABTestConfig& config);
};
