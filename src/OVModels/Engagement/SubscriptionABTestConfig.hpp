#pragma once
// How the plan-selection screen is laid out: the screen variant, the plans (by catalog
// identifier) with their benefits, a benefit comparison per plan type, the billing unit, an
// optional coupon and offer end. The JSON form is flat: "screen" names the variant and the
// variant's keys stand beside the common ones. Benefit and comparison lists keep one entry per
// element, a value or the error that element raised.

#include "OVModels/Coding/DecodingResult.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OVModels {

class SubscriptionABTestConfig {
public:
    enum class BillingInfo { day, week, month };
    enum class PlanType { starter, one };
    enum class BenefitKey {
        vpnSecurity,
        virIdGenerator,
        avProtection,
        dataBreachAlerts,
        anonymousWebSearching,
        secureVpn,
        unlimitedDevices,
        veldanaAdblock,
        cookiePopupBlocker,
        personalDetailGenerator,
        emailAliasGenerator,
        emailBreachAlerts,
        ccBreachAlerts,
        idBreachAlerts,
        personalDataSecurityReports,
        avProtection247,
        webcamProtection,
        antiSpywareProtection,
        malwareProtection,
        anonymousSearchTool,
        vpnUnlimitedDevices,
        emailGenerator,
        antivirusForPlatforms,
        emailLeakMonitor,
        ccLeakMonitor,
        idLeakMonitor,
        personalDataReport,
        webContentBlocker,
        privateBrowsing,
        surfFastSafeVPN,
        maskIdVirId,
        personalDataLeakAlert,
        armorMacDevicesAV,
        browseTrackingFree,
        benefitVqStarter,
    };
    static const std::array<BenefitKey, 35>& allBenefitKeys();
    static constexpr std::array<PlanType, 2> allPlanTypes{PlanType::starter, PlanType::one};

    struct ExternalPurchase {
        std::string slug;
        std::int64_t duration = 0;
    };

    struct BenefitComparisonItem {
        BenefitKey benefitKey;
        std::vector<PlanType> types;
    };
    using BenefitList = std::vector<DecodingResult<BenefitKey>>;
    using BenefitComparison = std::vector<DecodingResult<BenefitComparisonItem>>;

    struct Bundles {
        struct Plan {
            std::optional<std::string> id;
            std::optional<ExternalPurchase> externalPurchase;
            bool preselect = false;
        };
        struct Bundle {
            PlanType type = PlanType::starter;
            bool showBundleName = false;
            BenefitList benefits;
            std::vector<Plan> plans;
        };
        std::vector<Bundle> bundles;
        std::optional<std::vector<Bundle>> bundlesExisting;
        BenefitComparison benefitComparison;
        std::optional<BenefitComparison> benefitComparisonExisting;
    };

    struct Periods {
        struct Period {
            std::optional<std::string> id;
            std::optional<ExternalPurchase> externalPurchase;
            std::optional<bool> promoted;
            std::optional<bool> isDiscounted;
            PlanType type = PlanType::starter;
            BenefitList benefits;
            bool preselect = false;
        };
        std::vector<Period> periods;
        std::optional<std::vector<Period>> periodsExisting;
        BenefitComparison benefitComparison;
        std::optional<BenefitComparison> benefitComparisonExisting;
    };

    // Coded on their own only; no screen variant carries them.
    struct Plan {
        std::string id;
        std::string normalCtaCopy;
        std::string introCtaCopy;
        std::string trialCtaCopy;
    };
    struct DynamicBullet {
        std::string title;
        std::string subtitle;
    };
    struct MultiplePlans {
        std::vector<Plan> plans;
        std::vector<DynamicBullet> dynamicBullets;
    };

    // The screen variant: `bundles` carries Bundles, every other case Periods.
    enum class Screen { bundles, periods, fallback, blackFriday, winterDeal, singlePlanWithSelection };
    class ConfigType {
    public:
        static ConfigType bundles(Bundles payload) { return ConfigType(Screen::bundles, std::move(payload)); }
        // std::invalid_argument for Screen::bundles.
        static ConfigType periods(Screen screen, Periods payload);

        Screen screen() const noexcept { return screen_; }
        const Bundles* bundles() const noexcept { return std::get_if<Bundles>(&payload_); }
        const Periods* periods() const noexcept { return std::get_if<Periods>(&payload_); }

    private:
        ConfigType(Screen screen, std::variant<Bundles, Periods> payload) : screen_(screen), payload_(std::move(payload)) {}
        Screen screen_;
        std::variant<Bundles, Periods> payload_;
    };

    // The product-identifier sets are derived from the payload.
    SubscriptionABTestConfig(std::optional<std::string> region, std::string testId, ConfigType type,
                             std::optional<std::string> coupon, std::optional<BillingInfo> billingInfo,
                             std::optional<BillingInfo> billingInfoExisting, std::optional<std::string> offerEndDate,
                             bool isDiscounted);

    const std::optional<std::string>& region() const noexcept { return region_; }
    const std::string& testId() const noexcept { return testId_; }
    const ConfigType& type() const noexcept { return type_; }
    const std::optional<std::string>& coupon() const noexcept { return coupon_; }
    const std::optional<BillingInfo>& billingInfo() const noexcept { return billingInfo_; }
    const std::optional<BillingInfo>& billingInfoExisting() const noexcept { return billingInfoExisting_; }
    const std::optional<std::string>& offerEndDate() const noexcept { return offerEndDate_; }
    bool isDiscounted() const noexcept { return isDiscounted_; }
    // The ids of the main list's plans; entries without one are skipped.
    const std::set<std::string>& productIds() const noexcept { return productIds_; }
    // The same over the "existing" list; none when that list is absent.
    const std::optional<std::set<std::string>>& existingProductIds() const noexcept { return existingProductIds_; }

    // The offer end as a strict internet date-time with "Z" or a numeric offset, no fraction;
    // none when absent or not in that form.
    std::optional<Platform::Date> calculatedOfferEndDate() const;

    // The built-in configuration (screen "fallback", six periods over catalogPlanIdentifiers()).
    // A DecodingError should the built-in document not read.
    static SubscriptionABTestConfig fallbackConfig();
    // The catalog's six plan identifiers: three starter plans, then three of plan type one.
    static const std::array<std::string_view, 6>& catalogPlanIdentifiers();

    friend bool operator==(const SubscriptionABTestConfig& a, const SubscriptionABTestConfig& b)
    {
        return a.testId_ == b.testId_;
    }

private:
    std::optional<std::string> region_;
    std::string testId_;
    ConfigType type_;
    std::optional<std::string> coupon_;
    std::optional<BillingInfo> billingInfo_;
    std::optional<BillingInfo> billingInfoExisting_;
    std::optional<std::string> offerEndDate_;
    bool isDiscounted_ = true;
    std::set<std::string> productIds_;
    std::optional<std::set<std::string>> existingProductIds_;
};

std::string rawValue(SubscriptionABTestConfig::BillingInfo value);
std::string rawValue(SubscriptionABTestConfig::PlanType value);
std::string rawValue(SubscriptionABTestConfig::BenefitKey value);
// The "screen" text.
std::string rawValue(SubscriptionABTestConfig::Screen value);
std::optional<SubscriptionABTestConfig::BillingInfo> billingInfoFromRawValue(std::string_view raw);
std::optional<SubscriptionABTestConfig::PlanType> planTypeFromRawValue(std::string_view raw);
std::optional<SubscriptionABTestConfig::BenefitKey> benefitKeyFromRawValue(std::string_view raw);

} // namespace OVModels

#define OVMODELS_SUBSCRIPTION_CODING(Type)                                                                             \
    template <>                                                                                                        \
    struct Support::Coding::Coding<OVModels::SubscriptionABTestConfig::Type> {                                         \
        static OVModels::SubscriptionABTestConfig::Type decode(const Decoder& decoder);                                \
        static void encode(Encoder& encoder, const OVModels::SubscriptionABTestConfig::Type& value);                   \
    };
OVMODELS_SUBSCRIPTION_CODING(BillingInfo)
OVMODELS_SUBSCRIPTION_CODING(PlanType)
// "No benefit associated with <text> found" for any other text.
OVMODELS_SUBSCRIPTION_CODING(BenefitKey)
OVMODELS_SUBSCRIPTION_CODING(ExternalPurchase)
OVMODELS_SUBSCRIPTION_CODING(BenefitComparisonItem)
OVMODELS_SUBSCRIPTION_CODING(Bundles::Plan)
OVMODELS_SUBSCRIPTION_CODING(Bundles::Bundle)
OVMODELS_SUBSCRIPTION_CODING(Periods::Period)
OVMODELS_SUBSCRIPTION_CODING(Plan)
OVMODELS_SUBSCRIPTION_CODING(DynamicBullet)
OVMODELS_SUBSCRIPTION_CODING(MultiplePlans)
#undef OVMODELS_SUBSCRIPTION_CODING

template <>
struct Support::Coding::Coding<OVModels::SubscriptionABTestConfig> {
    static OVModels::SubscriptionABTestConfig decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::SubscriptionABTestConfig& config);
};
