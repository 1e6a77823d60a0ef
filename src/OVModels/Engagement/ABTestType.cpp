/*
 * Translates between the typed A/B test vocabulary and the strings used on the wire. One table
 * serves both directions: a type finds its key by position, and a key finds its type by a scan.
 * ABTest::from() relies on these lookups to turn any assignment into a validated one, rejecting an
 * unreadable variant but keeping an unfamiliar key. The validated form then gives back the same
 * key and letter, also joined for analytics. The audience filter's coding at the end is
 * independent of the table.
 */
#include "OVModels/Engagement/ABTestType.hpp"

#include <utility>

namespace OVModels {

namespace abtest_type_detail {

// Row i must hold the enumerator whose value is i, since rawValue() indexes the table by that
// value. The rows therefore follow the enum and not the numbers in the keys: appRateTest has value
// 11 and sits at index 11, so "test_28" comes after "test_41". When adding a type, put it at the
// same position in both and raise the size here and in allABTestTypes(). A missing row would still
// compile and leave a value-initialized entry, aaTest with an empty key, at the end.
constexpr std::array<std::pair<ABTestType, std::string_view>, 70> keys{{
    {ABTestType::aaTest, "test_12"},
    {ABTestType::pricingTest, "test_13"},
    {ABTestType::protocolTest, "test_17"},
    {ABTestType::wireguardRolloutTest, "test_20"},
    {ABTestType::noTrialTest, "test_26"},
    {ABTestType::killSwitchTest, "test_32"},
    {ABTestType::threePlansTest, "test_34"},
    {ABTestType::chatWithUsAfterBugReportTest, "test_36"},
    {ABTestType::homeScreenCopyTest, "test_37"},
    {ABTestType::wgVsIke, "test_39"},
    {ABTestType::securityDashboardTest, "test_41"},
    {ABTestType::appRateTest, "test_28"},
    {ABTestType::chatFeature, "feature_chat_apple"},
    {ABTestType::fastestServer, "test_54"},
    {ABTestType::ipRotator, "feature_rotator"},
    {ABTestType::ipRandomizer, "feature_randomizer"},
    {ABTestType::connectionViewTest, "test_55"},
    {ABTestType::locationSearchOnConnectionScreenTest, "test_64"},
    {ABTestType::deleteAccount, "feature_delete_account"},
    {ABTestType::slavaUkraini, "slava_ukraini"},
    {ABTestType::slavaUkrainiAll, "slava_ukraini_all"},
    {ABTestType::chatVsEmail, "test_63"},
    {ABTestType::chatVsEmail_v2, "test_71"},
    {ABTestType::onboardingTrialPrice, "test_69"},
    {ABTestType::trustedNetworkModals, "test_85"},
    {ABTestType::introductoryPricing, "test_83"},
    {ABTestType::googleAuthFeature, "feature_auth_google"},
    {ABTestType::appleAuthFeature, "feature_auth_apple"},
    {ABTestType::microsoftAuthFeature, "feature_auth_microsoft"},
    {ABTestType::featureLoginAppleValidation, "feature_login_apple_validation"},
    {ABTestType::featureStartupAppleValidation, "feature_startup_apple_validation"},
    {ABTestType::featureFlagLanguageTooltip, "feature_language_tooltip"},
    {ABTestType::featureLanguageRemoval, "feature_language_removal"},
    {ABTestType::fastestServerPinging, "test_97"},
    {ABTestType::accountLinking, "feature_acc_link_multiple"},
    {ABTestType::localNetApple, "feature_local_net_apple_v3"},
    {ABTestType::localNetAppleIpV6, "feature_local_net_apple_ipv6"},
    {ABTestType::blockedPortMode, "feature_blocked_port_mode_apple"},
    {ABTestType::forcedBlockedPortMode, "feature_force_obfuscated"},
    {ABTestType::ransomwareProtection, "test_100"},
    {ABTestType::subscriptionPlanConfig, "test_subscription_plan_config_ios"},
    {ABTestType::featureConnectionRating, "feature_connection_rating"},
    {ABTestType::featureCancelSub, "feature_cancel_sub_test"},
    {ABTestType::featureWgPeer2ReachabilityMacOS, "feature_wg_peer2_reachability_macos"},
    {ABTestType::featureWgPeer2ReachabilityiOS, "feature_wg_peer2_reachability_ios"},
    {ABTestType::featureKeyValidationApple, "feature_key_validation_apple"},
    {ABTestType::featureRemoveWireguardConfigOnIkeAttempt, "feature_remove_wireguard_config_on_ike_attempt"},
    {ABTestType::hotspotHelperCommandsHandlingTest, "test_128"},
    {ABTestType::appExplorationTest, "test_130"},
    {ABTestType::iOSBackgroundLogging, "feature_iOS_background_logging"},
    {ABTestType::enableUpsellsInUS, "enable_upsells_in_us"},
    {ABTestType::featureMigrateToTelnyx, "feature_migrate_to_telnyx"},
    {ABTestType::featureVirIdPhoneKillswitch, "feature_vir_id_phone_killswitch_ios"},
    {ABTestType::featureSyncDedicatedIP, "feature_sync_dedicated_ip"},
    {ABTestType::featureSubscriptionAbsentAlert, "feature_subscription_absent_alert_apple"},
    {ABTestType::featureRealtimeEnablingNotification, "feature_realtime_enabling_notification_macos"},
    {ABTestType::featureSegmentationQuestions, "feature_segmentation_questions"},
    {ABTestType::onboardingMacTest, "test_111"},
    {ABTestType::featureConsentMode, "feature_consent_mode_apple"},
    {ABTestType::unknown, "unknown"},
    {ABTestType::subscriptionBundlesConfig, "test_subscription_plan_bundles_config_ios"},
    {ABTestType::subscriptionPlanRegionConfig, "test_subscription_plan_config_ios_region"},
    {ABTestType::featureAutoAppUpdates, "feature_auto_app_updates_macos"},
    {ABTestType::featureZephrel, "feature_zephrel"},
    {ABTestType::featureVelqorProtocol, "feature_velqor_protocol"},
    {ABTestType::featureWebContentBlocker, "feature_web_content_blocker_macos"},
    {ABTestType::featureTrelvaneAnalytics, "feature_trelvane_analytics_macos"},
    {ABTestType::wgReinstallFunction, "test_51"},
    {ABTestType::appRatingConfig, "feature_app_rating_macos_with_delay"},
    {ABTestType::mtuConfig, "mtu_config_macos"},
}};

} // namespace abtest_type_detail

const std::array<ABTestType, 70>& allABTestTypes()
{
    // Built on the first call, and the language makes that initialization thread-safe. Later calls
    // return the same array, so the reference stays valid for callers to keep.
    static const std::array<ABTestType, 70> all = [] {
        std::array<ABTestType, 70> types{};
        for (std::size_t i = 0; i < types.size(); ++i) {
            // Taken from the table instead of a second handwritten list, so the two cannot drift
            // apart in order.
            types[i] = abtest_type_detail::keys[i].first;
        }
        return types;
    }();
    return all;
}

std::string rawValue(ABTestType type)
{
    // The index is not checked, so type must be a declared enumerator. The last one, mtuConfig,
    // has value 69 and reads the last of the 70 rows.
    return std::string(abtest_type_detail::keys[static_cast<std::size_t>(type)].second);
}

std::optional<ABTestType> abTestTypeFromRawValue(std::string_view key)
{
    // A linear scan is enough for 70 rows. The keys are distinct, so at most one row matches.
    for (const auto& [type, candidate] : abtest_type_detail::keys) {
        if (candidate == key) {
            return type;
        }
    }
    return std::nullopt;
}

std::string rawValue(ABTestVariant variant)
{
    // Relies on the variants being declared in letter order from 0: c has value 2, and 'a' + 2 is
    // 'c'.
    return std::string(1, static_cast<char>('a' + static_cast<int>(variant)));
}

std::optional<ABTestVariant> abTestVariantFromRawValue(std::string_view raw)
{
    // The length is tested first, so raw[0] is not read for empty input. "B", "ab" and "e" are all
    // rejected.
    if (raw.size() == 1 && raw[0] >= 'a' && raw[0] <= 'd') {
        return static_cast<ABTestVariant>(raw[0] - 'a');
    }
    return std::nullopt;
}

// Stores the arguments without checking them against each other. An unknownType given with a known
// type is kept but ignored by typeRawValue().
ABTest::ABTest(ABTestType type, ABTestVariant variant, std::optional<ABTestConfig> config, std::optional<std::string> unknownType)
    : type_(type), variant_(variant), config_(std::move(config)), unknownType_(std::move(unknownType))
{
}

std::optional<ABTest> ABTest::from(const OVABTestProtocol& source)
{
    // Held in a local because test() returns a new string, which is needed for the lookup and
    // again for the unknown case below.
    const auto key = source.test();
    const auto type = abTestTypeFromRawValue(key);
    const auto variant = abTestVariantFromRawValue(source.variant());
    // Without a variant there is no usable assignment, so it is dropped even when the key is
    // known. The reverse, an unfamiliar key with a good variant, is kept.
    if (!variant) {
        return std::nullopt;
    }
    // The table can reproduce the key, so unknownType stays empty. The literal key "unknown" also
    // lands here, because it has a row of its own.
    if (type) {
        return ABTest(*type, *variant, source.config());
    }
    // For example "test_999" with variant "b" becomes type unknown with unknownType "test_999",
    // and analyticsValue() gives "test_999:b" instead of merging it with other unfamiliar tests.
    return ABTest(ABTestType::unknown, *variant, source.config(), key);
}

std::string ABTest::typeRawValue() const
{
    // Both conditions matter: an ABTest constructed as unknown without a key falls through to the
    // table and yields "unknown".
    if (type_ == ABTestType::unknown && unknownType_) {
        return *unknownType_;
    }
    return rawValue(type_);
}

std::string ABTest::analyticsValue() const { return typeRawValue() + ":" + rawValue(variant_); }

} // namespace OVModels

namespace Support::Coding {

OVModels::OVAPIABTestConfig Coding<OVModels::OVAPIABTestConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // The braces fill the struct by position. Both members have the same type, so swapping these
    // two lines, or the members, would compile and silently exchange the filters.
    return {container.decodeIfPresent<std::vector<std::string>>("languages"),
            container.decodeIfPresent<std::vector<std::string>>("countries")};
}

void Coding<OVModels::OVAPIABTestConfig>::encode(Encoder& encoder, const OVModels::OVAPIABTestConfig& config)
{
    auto container = encoder.container();
    container.encodeIfPresent("languages", config.languages);
    container.encodeIfPresent("countries", config.countries);
}

} // namespace Support::Coding
