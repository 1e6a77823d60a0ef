/*
 * Builds, reads and writes the configuration of a subscription screen under test. Raw-value tables
 * map the enumerations to their wire texts and back, and the Coding specialisations use them field
 * by field. Decoding first settles the screen, which decides whether the payload is bundles or
 * periods, and then hands everything to the constructor, which derives the product id sets from
 * that payload. The built-in fallback takes the same path: it is assembled as JSON text from
 * constant parts and decoded like any other document.
 */
#include "OVModels/Engagement/SubscriptionABTestConfig.hpp"

#include "OVModels/Dates/ISO8601.hpp"
#include "OVModels/Engagement/RawValueTable.hpp"

#include <stdexcept>
#include <utility>

namespace OVModels {

using SubscriptionConfigType = SubscriptionABTestConfig;

namespace subscription_config_detail {

// The texts do not always follow the case names: emailGenerator is "email_masked_generator" and
// antivirusForPlatforms is "av_mw". The size must equal the number of rows, since missing rows
// would compile as zero-valued cases with empty texts. The row order is also the order of
// allBenefitKeys().
constexpr RawValueTable<SubscriptionConfigType::BenefitKey, 35> benefitKeys{{
    {SubscriptionConfigType::BenefitKey::vpnSecurity, "vpn_security"},
    {SubscriptionConfigType::BenefitKey::virIdGenerator, "vir_id_generator"},
    {SubscriptionConfigType::BenefitKey::avProtection, "av_protection"},
    {SubscriptionConfigType::BenefitKey::dataBreachAlerts, "data_breach_alerts"},
    {SubscriptionConfigType::BenefitKey::anonymousWebSearching, "anonymous_web_searching"},
    {SubscriptionConfigType::BenefitKey::secureVpn, "secure_vpn"},
    {SubscriptionConfigType::BenefitKey::unlimitedDevices, "unlimited_devices"},
    {SubscriptionConfigType::BenefitKey::veldanaAdblock, "vel_dana_adblock"},
    {SubscriptionConfigType::BenefitKey::cookiePopupBlocker, "cookie_popup_blocker"},
    {SubscriptionConfigType::BenefitKey::personalDetailGenerator, "personal_detail_generator"},
    {SubscriptionConfigType::BenefitKey::emailAliasGenerator, "email_alias_generator"},
    {SubscriptionConfigType::BenefitKey::emailBreachAlerts, "email_breach_alerts"},
    {SubscriptionConfigType::BenefitKey::ccBreachAlerts, "cc_breach_alerts"},
    {SubscriptionConfigType::BenefitKey::idBreachAlerts, "id_breach_alerts"},
    {SubscriptionConfigType::BenefitKey::personalDataSecurityReports, "personal_data_security_reports"},
    {SubscriptionConfigType::BenefitKey::avProtection247, "av_protection_247"},
    {SubscriptionConfigType::BenefitKey::webcamProtection, "webcam_protection"},
    {SubscriptionConfigType::BenefitKey::antiSpywareProtection, "anti_spyware_protection"},
    {SubscriptionConfigType::BenefitKey::malwareProtection, "malware_protection"},
    {SubscriptionConfigType::BenefitKey::anonymousSearchTool, "anonymous_search_tool"},
    {SubscriptionConfigType::BenefitKey::vpnUnlimitedDevices, "vpn_unlimited_devices"},
    {SubscriptionConfigType::BenefitKey::emailGenerator, "email_masked_generator"},
    {SubscriptionConfigType::BenefitKey::antivirusForPlatforms, "av_mw"},
    {SubscriptionConfigType::BenefitKey::emailLeakMonitor, "email_leak_alerts"},
    {SubscriptionConfigType::BenefitKey::ccLeakMonitor, "cc_leak_alerts"},
    {SubscriptionConfigType::BenefitKey::idLeakMonitor, "id_leak_alerts"},
    {SubscriptionConfigType::BenefitKey::personalDataReport, "personal_data_leak_reports"},
    {SubscriptionConfigType::BenefitKey::webContentBlocker, "web_blocker"},
    {SubscriptionConfigType::BenefitKey::privateBrowsing, "private_search_tool"},
    {SubscriptionConfigType::BenefitKey::surfFastSafeVPN, "surf_fast_safe_vpn"},
    {SubscriptionConfigType::BenefitKey::maskIdVirId, "mask_id_vir_id"},
    {SubscriptionConfigType::BenefitKey::personalDataLeakAlert, "personal_data_leaks_alert"},
    {SubscriptionConfigType::BenefitKey::armorMacDevicesAV, "armor_mac_devices_av"},
    {SubscriptionConfigType::BenefitKey::browseTrackingFree, "browse_tracking_free_search"},
    {SubscriptionConfigType::BenefitKey::benefitVqStarter, "benefits_vq_starter"},
}};

// A new screen needs a row here and an entry in the candidate list of the config's decoder, which
// finds the screen by comparing these texts.
constexpr RawValueTable<SubscriptionConfigType::Screen, 6> screens{{
    {SubscriptionConfigType::Screen::fallback, "fallback"},
    {SubscriptionConfigType::Screen::bundles, "bundles"},
    {SubscriptionConfigType::Screen::periods, "periods"},
    {SubscriptionConfigType::Screen::blackFriday, "black_friday"},
    {SubscriptionConfigType::Screen::winterDeal, "winter_deal"},
    {SubscriptionConfigType::Screen::singlePlanWithSelection, "single_plan_with_plan_selection_v2"},
}};

constexpr RawValueTable<SubscriptionConfigType::BillingInfo, 3> billingInfos{{
    {SubscriptionConfigType::BillingInfo::day, "day"},
    {SubscriptionConfigType::BillingInfo::week, "week"},
    {SubscriptionConfigType::BillingInfo::month, "month"},
}};

constexpr RawValueTable<SubscriptionConfigType::PlanType, 2> planTypes{{
    {SubscriptionConfigType::PlanType::starter, "starter"},
    {SubscriptionConfigType::PlanType::one, "one"},
}};

// A template because bundle plans and periods are different types that share an optional `id`.
// Entries without an id add nothing, and the set drops duplicates.
template <class Plans>
std::set<std::string> idsOf(const Plans& plans)
{
    std::set<std::string> ids;
    for (const auto& plan : plans) {
        if (plan.id) {
            ids.insert(*plan.id);
        }
    }
    return ids;
}

// Bundles have no id of their own, so this overload goes one level down. It wins over the template
// for a vector of bundles, while the inner call on `plans` picks the template.
std::set<std::string> idsOf(const std::vector<SubscriptionConfigType::Bundles::Bundle>& bundles)
{
    std::set<std::string> ids;
    for (const auto& bundle : bundles) {
        // Moves the nodes over from the temporary set; ids already present stay behind and vanish
        // with it. Plans {a, b} and {b, c} give {a, b, c}.
        ids.merge(idsOf(bundle.plans));
    }
    return ids;
}

// The catalog's plans for the built-in screen.
constexpr std::array<std::string_view, 6> catalogPlans{
    "com.orvanta.vuraviziz.macos.starter.1month", "com.orvanta.vuraviziz.macos.starter.1year",
    "com.orvanta.vuraviziz.macos.starter.2years", "com.orvanta.vuraviziz.macos.one.1month",
    "com.orvanta.vuraviziz.macos.one.1year",      "com.orvanta.vuraviziz.macos.one.2years",
};

// The tail of a period object: it starts with a comma because it follows the closing quote of the
// id, and its last brace closes the object. Every starter period is thus marked preselected.
constexpr std::string_view starterPeriod =
    R"(,"type":"starter","benefits":["surf_fast_safe_vpn","mask_id_vir_id","unlimited_devices"],"preselect":true})";
// The same kind of tail for the other plan type. The benefit and type texts in these fragments
// must exist in the tables above, or decoding the fallback throws.
constexpr std::string_view onePeriod =
    R"(,"type":"one","benefits":["vpn_security","vir_id_generator","data_breach_alerts","anonymous_web_searching"],"preselect":false})";
// The last part of the document: after the array its final brace closes the outermost object, so
// nothing may be appended behind it.
constexpr std::string_view fallbackComparison = R"("benefit_comparison":[
{"benefit_id":"secure_vpn","types":["starter","one"]},
{"benefit_id":"unlimited_devices","types":["starter","one"]},
{"benefit_id":"personal_detail_generator","types":["starter","one"]},
{"benefit_id":"email_alias_generator","types":["starter","one"]},
{"benefit_id":"email_breach_alerts","types":["one"]},
{"benefit_id":"cc_breach_alerts","types":["one"]},
{"benefit_id":"id_breach_alerts","types":["one"]},
{"benefit_id":"personal_data_security_reports","types":["one"]},
{"benefit_id":"anonymous_search_tool","types":["one"]}]})";

// The built-in document, made once from the constant parts and the catalog list.
const std::string& fallbackDocument()
{
    // A function-local static is initialised once, on first use, even with several threads
    // calling.
    static const std::string document = [] {
        std::string text = R"({"test_id":"test_122","screen":"fallback","billing_information":"month","periods":[)";
        for (std::size_t i = 0; i < catalogPlans.size(); ++i) {
            // A comma goes before each period but the first, as JSON allows none after the last.
            text += i == 0 ? "" : ",";
            text += R"({"id":")";
            text += catalogPlans[i];
            text += "\"";
            // Relies on the catalog order, three starter plans and then three of type one. Index
            // 2, the two-year starter plan, still gets the starter tail; index 3, the monthly plan
            // of the other type, gets the second. Adding or moving a catalog plan means changing
            // this bound.
            text += i < 3 ? starterPeriod : onePeriod;
        }
        // Closes the periods array; the comma leads on to the benefit_comparison key.
        text += "],";
        text += fallbackComparison;
        return text;
    }();
    return document;
}

} // namespace subscription_config_detail

namespace subscription_config_short = subscription_config_detail;

const std::array<SubscriptionConfigType::BenefitKey, 35>& SubscriptionConfigType::allBenefitKeys()
{
    // Copies the cases out of the table once, in table order. The array's size is written out
    // separately from the table's, so the two must change together.
    static const std::array<BenefitKey, 35> keys = [] {
        std::array<BenefitKey, 35> all{};
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = subscription_config_short::benefitKeys[i].first;
        }
        return all;
    }();
    return keys;
}

SubscriptionConfigType::ConfigType SubscriptionConfigType::ConfigType::periods(Screen screen, Periods payload)
{
    // Keeps screen and payload in step: Periods may go with any screen but bundles. The decoder
    // branches on that screen beforehand and so does not run into this exception.
    if (screen == Screen::bundles) {
        throw std::invalid_argument("SubscriptionABTestConfig: the bundles screen carries bundles");
    }
    return ConfigType(screen, std::move(payload));
}

SubscriptionConfigType::SubscriptionABTestConfig(std::optional<std::string> region, std::string testId, ConfigType type,
                                 std::optional<std::string> coupon, std::optional<BillingInfo> billingInfo,
                                 std::optional<BillingInfo> billingInfoExisting, std::optional<std::string> offerEndDate,
                                 bool isDiscounted)
    : region_(std::move(region)), testId_(std::move(testId)), type_(std::move(type)), coupon_(std::move(coupon)),
      billingInfo_(billingInfo), billingInfoExisting_(billingInfoExisting), offerEndDate_(std::move(offerEndDate)),
      isDiscounted_(isDiscounted)
{
    // Reads the member, because the parameter `type` has already been moved from. The id sets are
    // derived once, here, and are not part of the JSON.
    if (const auto* bundles = type_.bundles()) {
        productIds_ = subscription_config_short::idsOf(bundles->bundles);
        // Without a list for existing subscribers the second set stays empty; it does not fall
        // back to the ids of the main list. A list whose plans have no ids looks the same from the
        // set alone.
        if (bundles->bundlesExisting) {
            existingProductIds_ = subscription_config_short::idsOf(*bundles->bundlesExisting);
        }
    } else if (const auto* periods = type_.periods()) {
        // Each period carries its id directly, so the template applies without a step through
        // bundles.
        productIds_ = subscription_config_short::idsOf(periods->periods);
        if (periods->periodsExisting) {
            existingProductIds_ = subscription_config_short::idsOf(*periods->periodsExisting);
        }
    }
}

std::optional<Platform::Date> SubscriptionConfigType::calculatedOfferEndDate() const
{
    // No end date in the config means no date here.
    if (!offerEndDate_) {
        return std::nullopt;
    }
    // The text is parsed on each call. Decoding and the constructor keep it as it came, so a
    // malformed date does not show up before this point.
    return parseInternetDateTime(*offerEndDate_, false);
}

SubscriptionABTestConfig SubscriptionConfigType::fallbackConfig()
{
    // Only the text is cached; each call decodes a new config. The document leaves out
    // is_discounted, so the decoder's default makes the fallback a discounted one, and it has no
    // region, coupon or end date.
    return Support::Coding::decode<SubscriptionABTestConfig>(subscription_config_short::fallbackDocument());
}

// The same list the fallback document is built from, so the ids reported here and the fallback's
// periods agree.
const std::array<std::string_view, 6>& SubscriptionConfigType::catalogPlanIdentifiers() { return subscription_config_short::catalogPlans; }

// These four return an empty string for a case that has no row in its table.
std::string rawValue(SubscriptionConfigType::BillingInfo value) { return rawValueIn(subscription_config_short::billingInfos, value); }
std::string rawValue(SubscriptionConfigType::PlanType value) { return rawValueIn(subscription_config_short::planTypes, value); }
std::string rawValue(SubscriptionConfigType::BenefitKey value) { return rawValueIn(subscription_config_short::benefitKeys, value); }
std::string rawValue(SubscriptionConfigType::Screen value) { return rawValueIn(subscription_config_short::screens, value); }
// The three lookups compare exactly, case included: "month" is found and "Month" gives nullopt.
std::optional<SubscriptionConfigType::BillingInfo> billingInfoFromRawValue(std::string_view raw) { return caseIn(subscription_config_short::billingInfos, raw); }
std::optional<SubscriptionConfigType::PlanType> planTypeFromRawValue(std::string_view raw) { return caseIn(subscription_config_short::planTypes, raw); }
std::optional<SubscriptionConfigType::BenefitKey> benefitKeyFromRawValue(std::string_view raw) { return caseIn(subscription_config_short::benefitKeys, raw); }

} // namespace OVModels

namespace Support::Coding {

using SubscriptionConfig = OVModels::SubscriptionABTestConfig;

namespace subscription_coding_detail {

// Shared decoding of an enumeration kept as a string. T is deduced from the lookup function, and
// `typeName` serves only the error text.
template <class T>
T rawDecoded(const Decoder& decoder, std::optional<T> (*fromRaw)(std::string_view), std::string_view typeName)
{
    const auto raw = decoder.singleValueContainer().decode<std::string>();
    if (auto value = fromRaw(raw)) {
        return *value;
    }
    // A plan type "pro", for example, gives "Cannot initialize PlanType from invalid String value
    // pro". There is no `unknown` case to fall back on, unlike in the onboarding enumerations.
    throw decoder.dataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value " + raw);
}

} // namespace subscription_coding_detail

SubscriptionConfig::BillingInfo Coding<SubscriptionConfig::BillingInfo>::decode(const Decoder& decoder)
{
    return subscription_coding_detail::rawDecoded(decoder, &OVModels::billingInfoFromRawValue, "BillingInfo");
}
void Coding<SubscriptionConfig::BillingInfo>::encode(Encoder& encoder, const SubscriptionConfig::BillingInfo& value)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(value));
}

SubscriptionConfig::PlanType Coding<SubscriptionConfig::PlanType>::decode(const Decoder& decoder)
{
    return subscription_coding_detail::rawDecoded(decoder, &OVModels::planTypeFromRawValue, "PlanType");
}
void Coding<SubscriptionConfig::PlanType>::encode(Encoder& encoder, const SubscriptionConfig::PlanType& value)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(value));
}

SubscriptionConfig::BenefitKey Coding<SubscriptionConfig::BenefitKey>::decode(const Decoder& decoder)
{
    const auto raw = decoder.singleValueContainer().decode<std::string>();
    // Does the lookup itself instead of calling rawDecoded, because its error has another wording:
    // "No benefit associated with x found" for the text "x".
    if (auto value = OVModels::benefitKeyFromRawValue(raw)) {
        return *value;
    }
    throw decoder.dataCorrupted("No benefit associated with " + raw + " found");
}
void Coding<SubscriptionConfig::BenefitKey>::encode(Encoder& encoder, const SubscriptionConfig::BenefitKey& value)
{
    encoder.singleValueContainer().encode(OVModels::rawValue(value));
}

SubscriptionConfig::ExternalPurchase Coding<SubscriptionConfig::ExternalPurchase>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Filled by position: slug, then duration, as the struct declares them.
    return {container.decode<std::string>("slug"), container.decode<std::int64_t>("duration")};
}
void Coding<SubscriptionConfig::ExternalPurchase>::encode(Encoder& encoder, const SubscriptionConfig::ExternalPurchase& value)
{
    auto container = encoder.container();
    container.encode("slug", value.slug);
    container.encode("duration", value.duration);
}

SubscriptionConfig::BenefitComparisonItem Coding<SubscriptionConfig::BenefitComparisonItem>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Both keys are required. The benefit and the plan types go through their own decoders, so an
    // unlisted text in either is an error.
    return {container.decode<SubscriptionConfig::BenefitKey>("benefit_id"),
            container.decode<std::vector<SubscriptionConfig::PlanType>>("types")};
}
void Coding<SubscriptionConfig::BenefitComparisonItem>::encode(Encoder& encoder,
                                                               const SubscriptionConfig::BenefitComparisonItem& value)
{
    auto container = encoder.container();
    container.encode("benefit_id", value.benefitKey);
    container.encode("types", value.types);
}

SubscriptionConfig::Bundles::Plan Coding<SubscriptionConfig::Bundles::Plan>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    SubscriptionConfig::Bundles::Plan plan;
    // Id and external purchase are both optional and independent of each other. A plan without an
    // id is kept in the config but adds nothing to the product id sets.
    plan.id = container.decodeIfPresent<std::string>("id");
    // This key is in camel case, while most others here use underscores; the encoder must spell it
    // the same way.
    plan.externalPurchase = container.decodeIfPresent<SubscriptionConfig::ExternalPurchase>("externalPurchase");
    plan.preselect = container.decode<bool>("preselect");
    return plan;
}
void Coding<SubscriptionConfig::Bundles::Plan>::encode(Encoder& encoder, const SubscriptionConfig::Bundles::Plan& value)
{
    auto container = encoder.container();
    // An empty optional leaves its key out, whereas some top-level fields of the config are
    // written as null.
    container.encodeIfPresent("id", value.id);
    container.encodeIfPresent("externalPurchase", value.externalPurchase);
    container.encode("preselect", value.preselect);
}

SubscriptionConfig::Bundles::Bundle Coding<SubscriptionConfig::Bundles::Bundle>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    SubscriptionConfig::Bundles::Bundle bundle;
    // The plan type belongs to the bundle and holds for all its plans; in the periods payload each
    // period has its own.
    bundle.type = container.decode<SubscriptionConfig::PlanType>("type");
    bundle.showBundleName = container.decode<bool>("show_bundle_name");
    bundle.benefits = container.decode<SubscriptionConfig::BenefitList>("benefits");
    bundle.plans = container.decode<std::vector<SubscriptionConfig::Bundles::Plan>>("plans");
    return bundle;
}
void Coding<SubscriptionConfig::Bundles::Bundle>::encode(Encoder& encoder, const SubscriptionConfig::Bundles::Bundle& value)
{
    auto container = encoder.container();
    container.encode("type", value.type);
    container.encode("show_bundle_name", value.showBundleName);
    container.encode("benefits", value.benefits);
    container.encode("plans", value.plans);
}

SubscriptionConfig::Periods::Period Coding<SubscriptionConfig::Periods::Period>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    SubscriptionConfig::Periods::Period period;
    period.id = container.decodeIfPresent<std::string>("id");
    period.externalPurchase = container.decodeIfPresent<SubscriptionConfig::ExternalPurchase>("externalPurchase");
    // These two stay optional, so an absent flag can be told from an explicit false. The config's
    // own is_discounted is resolved to a bool while decoding.
    period.promoted = container.decodeIfPresent<bool>("promoted");
    period.isDiscounted = container.decodeIfPresent<bool>("is_discounted");
    // From here on the keys are required; a period, unlike a bundle's plan, names its type and
    // benefits itself.
    period.type = container.decode<SubscriptionConfig::PlanType>("type");
    period.benefits = container.decode<SubscriptionConfig::BenefitList>("benefits");
    period.preselect = container.decode<bool>("preselect");
    return period;
}
void Coding<SubscriptionConfig::Periods::Period>::encode(Encoder& encoder, const SubscriptionConfig::Periods::Period& value)
{
    auto container = encoder.container();
    container.encodeIfPresent("id", value.id);
    container.encodeIfPresent("externalPurchase", value.externalPurchase);
    // A flag that was absent when read is left out again, so the difference between absent and
    // false survives a round trip.
    container.encodeIfPresent("promoted", value.promoted);
    container.encodeIfPresent("is_discounted", value.isDiscounted);
    container.encode("type", value.type);
    container.encode("benefits", value.benefits);
    container.encode("preselect", value.preselect);
}

SubscriptionConfig::Plan Coding<SubscriptionConfig::Plan>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Four strings in a row, matched to the struct by position only; a swap would compile and
    // exchange the button texts.
    return {container.decode<std::string>("id"), container.decode<std::string>("normal_cta_copy"),
            container.decode<std::string>("intro_cta_copy"), container.decode<std::string>("trial_cta_copy")};
}
void Coding<SubscriptionConfig::Plan>::encode(Encoder& encoder, const SubscriptionConfig::Plan& value)
{
    auto container = encoder.container();
    container.encode("id", value.id);
    container.encode("normal_cta_copy", value.normalCtaCopy);
    container.encode("intro_cta_copy", value.introCtaCopy);
    container.encode("trial_cta_copy", value.trialCtaCopy);
}

SubscriptionConfig::DynamicBullet Coding<SubscriptionConfig::DynamicBullet>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    return {container.decode<std::string>("title"), container.decode<std::string>("subtitle")};
}
void Coding<SubscriptionConfig::DynamicBullet>::encode(Encoder& encoder, const SubscriptionConfig::DynamicBullet& value)
{
    auto container = encoder.container();
    container.encode("title", value.title);
    container.encode("subtitle", value.subtitle);
}

SubscriptionConfig::MultiplePlans Coding<SubscriptionConfig::MultiplePlans>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Both arrays must be present, though each may be empty.
    return {container.decode<std::vector<SubscriptionConfig::Plan>>("plans"),
            container.decode<std::vector<SubscriptionConfig::DynamicBullet>>("dynamic_bullets")};
}
void Coding<SubscriptionConfig::MultiplePlans>::encode(Encoder& encoder, const SubscriptionConfig::MultiplePlans& value)
{
    auto container = encoder.container();
    container.encode("plans", value.plans);
    container.encode("dynamic_bullets", value.dynamicBullets);
}

SubscriptionConfig Coding<SubscriptionConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto region = container.decodeIfPresent<std::string>("region");
    auto coupon = container.decodeIfPresent<std::string>("coupon");
    const auto billingInfo = container.decodeIfPresent<SubscriptionConfig::BillingInfo>("billing_information");
    const auto billingInfoExisting = container.decodeIfPresent<SubscriptionConfig::BillingInfo>("billing_information_existing");
    auto testId = container.decode<std::string>("test_id");
    auto offerEndDate = container.decodeIfPresent<std::string>("offer_end_date");
    // An absent flag counts as true. The encoder writes the resolved value, so a config read
    // without the key is written back with true.
    const bool isDiscounted = container.decodeIfPresent<bool>("is_discounted").value_or(true);
    const auto screenText = container.decode<std::string>("screen");

    // The screen is settled before any payload is read, as it decides which keys are needed.
    std::optional<SubscriptionConfig::Screen> screen;
    // Lists the screens by hand, so a new case must be added here too. The loop runs on after a
    // match, which does no harm because the texts are distinct and at most one can match.
    for (const auto candidate : {SubscriptionConfig::Screen::fallback, SubscriptionConfig::Screen::bundles,
                                 SubscriptionConfig::Screen::periods, SubscriptionConfig::Screen::blackFriday,
                                 SubscriptionConfig::Screen::winterDeal, SubscriptionConfig::Screen::singlePlanWithSelection}) {
        if (OVModels::rawValue(candidate) == screenText) {
            screen = candidate;
        }
    }
    if (!screen) {
        // The path is extended with both payload keys, although neither is nested in the other: it
        // names the two forms the config could have taken. A screen text such as "summer" ends
        // here.
        throw DecodingError::dataCorrupted(decoder.codingPath().appending("bundles").appending("periods"),
                                           "Failed to decode subscription config type");
    }

    // Run on the spot, so that `type` is initialised from whichever branch applies; both return a
    // ConfigType.
    auto type = [&]() {
        using Comparison = SubscriptionConfig::BenefitComparison;
        // Only the keys of the chosen payload are read. A "periods" array beside a bundles screen
        // is ignored, as is a "bundles" array beside the others.
        if (*screen == SubscriptionConfig::Screen::bundles) {
            SubscriptionConfig::Bundles bundles;
            bundles.bundles = container.decode<std::vector<SubscriptionConfig::Bundles::Bundle>>("bundles");
            // The lists and comparisons for existing subscribers are optional, each independently
            // of the other.
            bundles.bundlesExisting = container.decodeIfPresent<std::vector<SubscriptionConfig::Bundles::Bundle>>("bundles_existing");
            bundles.benefitComparison = container.decode<Comparison>("benefit_comparison");
            bundles.benefitComparisonExisting = container.decodeIfPresent<Comparison>("benefit_comparison_existing");
            return SubscriptionConfig::ConfigType::bundles(std::move(bundles));
        }
        // The remaining five screens, fallback included, share the periods payload.
        SubscriptionConfig::Periods periods;
        periods.periods = container.decode<std::vector<SubscriptionConfig::Periods::Period>>("periods");
        periods.periodsExisting = container.decodeIfPresent<std::vector<SubscriptionConfig::Periods::Period>>("periods_existing");
        periods.benefitComparison = container.decode<Comparison>("benefit_comparison");
        periods.benefitComparisonExisting = container.decodeIfPresent<Comparison>("benefit_comparison_existing");
        // The screen is passed along because the payload alone cannot tell which of the five it
        // belongs to.
        return SubscriptionConfig::ConfigType::periods(*screen, std::move(periods));
    }();
    // The constructor derives the product id sets, so a decoded config has them ready.
    return SubscriptionConfig(std::move(region), std::move(testId), std::move(type), std::move(coupon), billingInfo,
                              billingInfoExisting, std::move(offerEndDate), isDiscounted);
}

void Coding<SubscriptionConfig>::encode(Encoder& encoder, const SubscriptionConfig& config)
{
    auto container = encoder.container();
    // Region and coupon are left out when empty, unlike the three fields written through
    // encodeOrNull.
    container.encodeIfPresent("region", config.region());
    container.encodeIfPresent("coupon", config.coupon());
    // Writes the key in either case, with null for an empty optional, so a reader of the output
    // always finds it.
    const auto encodeOrNull = [&container](std::string_view key, const auto& value) {
        if (value) {
            container.encode(key, *value);
        } else {
            container.encodeNil(key);
        }
    };
    encodeOrNull("billing_information", config.billingInfo());
    encodeOrNull("billing_information_existing", config.billingInfoExisting());
    container.encode("test_id", config.testId());
    encodeOrNull("offer_end_date", config.offerEndDate());
    container.encode("is_discounted", config.isDiscounted());
    // Must agree with the payload written below, since this text decides which keys are read when
    // the document is decoded again.
    container.encode("screen", OVModels::rawValue(config.type().screen()));
    // Writes the one payload the config holds. The two comparison keys have the same names in both
    // forms, so only the screen tells a reader which form it has. The derived id sets are not
    // written, as the constructor rebuilds them.
    if (const auto* bundles = config.type().bundles()) {
        container.encode("bundles", bundles->bundles);
        container.encodeIfPresent("bundles_existing", bundles->bundlesExisting);
        container.encode("benefit_comparison", bundles->benefitComparison);
        container.encodeIfPresent("benefit_comparison_existing", bundles->benefitComparisonExisting);
    } else if (const auto* periods = config.type().periods()) {
        container.encode("periods", periods->periods);
        container.encodeIfPresent("periods_existing", periods->periodsExisting);
        container.encode("benefit_comparison", periods->benefitComparison);
        container.encodeIfPresent("benefit_comparison_existing", periods->benefitComparisonExisting);
    }
}

} // namespace Support::Coding
