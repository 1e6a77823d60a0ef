/*
 * Each record is a plain value compared member by member, and ABTestConfig wraps one of them in a
 * variant. The static factories are its entry point: they move or copy their argument into the
 * variant, after which kind() derives the case from the variant's index and get() or payload()
 * hands the data back read-only. Three of the cases hold a whole list of records rather than one.
 * The records and the two enums can be both decoded and encoded, while ABTestConfig can only be
 * encoded, so a reader decodes a concrete payload type and wraps it through a factory.
 */
#pragma once
// The parameters some A/B tests carry besides their variant, one record per kind, and
// ABTestConfig, which holds one of them. ABTestConfig has no JSON form of its own: an
// assignment writes the payload alone and picks the kind from its test key when reading.

#include "OVModels/Engagement/SubscriptionABTestConfig.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OVModels {

// An absent list and an empty list are different values here and compare unequal. The comparison
// also respects order, so the same languages in another order make a different configuration.
struct LanguageRemovalABTestConfig {
    std::optional<std::vector<std::string>> languages;
    friend bool operator==(const LanguageRemovalABTestConfig&, const LanguageRemovalABTestConfig&) = default;
};

// Same shape as LanguageRemovalABTestConfig but a type of its own, because get() selects a payload
// by type and needs each type to occur once in the variant.
struct CancelSubscriptionABTestConfig {
    std::optional<std::vector<std::string>> countries;
    friend bool operator==(const CancelSubscriptionABTestConfig&, const CancelSubscriptionABTestConfig&) = default;
};

struct ConnectionRatingABTestConfig {
    std::int64_t duration = 0;
    std::int64_t frequency = 0;
    friend bool operator==(const ConnectionRatingABTestConfig&, const ConnectionRatingABTestConfig&) = default;
};

struct AppRatingABTestConfig {
    bool skipGatePrompt = false;
    std::int64_t gatePromptStarCount = 0;
    bool skipCoreDelay = false;
    friend bool operator==(const AppRatingABTestConfig&, const AppRatingABTestConfig&) = default;
};

// Keys "wireguard_mtu" and "open_vpn_mtu".
struct MtuABTestConfig {
    std::int64_t wireguard = 0;
    std::int64_t openVpn = 0;
    friend bool operator==(const MtuABTestConfig&, const MtuABTestConfig&) = default;
};

enum class RatingPromptTriggerEvent { successfulLogin, appOpen, successfulConnection };
enum class ReviewPromptType { promptLink, promptFullScreen };

// "successful_login", "app_open", "successful_connection".
std::string rawValue(RatingPromptTriggerEvent event);
std::optional<RatingPromptTriggerEvent> ratingPromptTriggerEventFromRawValue(std::string_view raw);
// "prompt_link", "prompt_fullScreen" (capital S).
std::string rawValue(ReviewPromptType type);
std::optional<ReviewPromptType> reviewPromptTypeFromRawValue(std::string_view raw);

struct RatingPromptABTestConfig {
    std::optional<std::string> region;
    RatingPromptTriggerEvent triggerEvent = RatingPromptTriggerEvent::successfulConnection;
    std::int64_t triggerEventCount = 0;
    std::int64_t triggerEventDelay = 0;

    // Only declared here, since the type is still incomplete inside its own body. The object needs
    // one definition in a source file.
    static const RatingPromptABTestConfig fallback;
    // The values joined with "-": region ("default" when absent, "%" and "-" in it
    // percent-escaped so no two configurations share a hash), trigger, count, delay.
    std::string configHash() const;
    friend bool operator==(const RatingPromptABTestConfig&, const RatingPromptABTestConfig&) = default;
};

struct ReviewPromptABTestConfig {
    std::optional<std::string> region;
    ReviewPromptType promptType = ReviewPromptType::promptLink;
    RatingPromptTriggerEvent triggerEvent = RatingPromptTriggerEvent::successfulConnection;
    std::int64_t triggerEventCount = 0;
    std::int64_t repeatAfterSuccessDelay = 0;
    std::int64_t repeatAfterFailDelay = 0;

    // Made once, on first use.
    static const ReviewPromptABTestConfig& fallback();
    // As RatingPromptABTestConfig's, over region, prompt type, trigger, count and both delays.
    std::string configHash() const;
    friend bool operator==(const ReviewPromptABTestConfig&, const ReviewPromptABTestConfig&) = default;
};

class ABTestConfig {
public:
    using Payload = std::variant<std::vector<SubscriptionABTestConfig>, LanguageRemovalABTestConfig, CancelSubscriptionABTestConfig,
                                 ConnectionRatingABTestConfig, AppRatingABTestConfig, MtuABTestConfig,
                                 std::vector<RatingPromptABTestConfig>, std::vector<ReviewPromptABTestConfig>>;
    // The order must match the alternatives of Payload, because kind() casts the index straight to
    // this enum. MtuABTestConfig is alternative 5 and mtu is enumerator 5; inserting a case in
    // only one of the two lists would mislabel the cases after it.
    enum class Kind { subscriptionPlan, languageRemoval, cancelSubscription, connectionRating, appRating, mtu, ratingPrompt, reviewPrompt };

    // An empty list is accepted and still yields the subscriptionPlan kind, so the kind says
    // nothing about whether there are entries to use.
    static ABTestConfig subscriptionPlan(std::vector<SubscriptionABTestConfig> configs) { return ABTestConfig(Payload(std::move(configs))); }
    static ABTestConfig languageRemoval(LanguageRemovalABTestConfig config) { return ABTestConfig(Payload(std::move(config))); }
    static ABTestConfig cancelSubscription(CancelSubscriptionABTestConfig config) { return ABTestConfig(Payload(std::move(config))); }
    // This record, like the app rating and MTU ones, holds just numbers or flags, so a move would
    // gain nothing over the copy.
    static ABTestConfig connectionRating(ConnectionRatingABTestConfig config) { return ABTestConfig(Payload(config)); }
    static ABTestConfig appRating(AppRatingABTestConfig config) { return ABTestConfig(Payload(config)); }
    static ABTestConfig mtu(MtuABTestConfig config) { return ABTestConfig(Payload(config)); }
    // The element type of the vector picks the alternative, which keeps this list apart from the
    // review prompt list.
    static ABTestConfig ratingPrompt(std::vector<RatingPromptABTestConfig> configs) { return ABTestConfig(Payload(std::move(configs))); }
    static ABTestConfig reviewPrompt(std::vector<ReviewPromptABTestConfig> configs) { return ABTestConfig(Payload(std::move(configs))); }

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }

    // The payload of the case, or null for another case.
    template <class T>
    const T* get() const noexcept
    {
        // T must be exactly one of the alternatives. For a list case that is the vector, so
        // get<std::vector<RatingPromptABTestConfig>>() works while get<RatingPromptABTestConfig>()
        // does not compile. The pointer refers into this object and must not outlive it or an
        // assignment to it.
        return std::get_if<T>(&payload_);
    }

    // The case is compared before the contents: an mtu and a connectionRating configuration, both
    // holding two zeros, are not equal.
    friend bool operator==(const ABTestConfig&, const ABTestConfig&) = default;

    const Payload& payload() const noexcept { return payload_; }

private:
    // Private and explicit, so a bare Payload does not turn into a configuration by conversion and
    // outside callers go through the named factories.
    explicit ABTestConfig(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

} // namespace OVModels

// Declares the coding specialization for one type; the two functions are defined in a source file.
// Pass the bare name, as the macro adds OVModels:: itself. It has to be used outside namespace
// OVModels, because a specialization must be declared in a namespace that encloses its template.
#define OVMODELS_ABTEST_CONFIG_CODING(Type)                                                                            \
    template <>                                                                                                        \
    struct Support::Coding::Coding<OVModels::Type> {                                                                   \
        static OVModels::Type decode(const Decoder& decoder);                                                          \
        static void encode(Encoder& encoder, const OVModels::Type& value);                                             \
    };
// These declarations stay next to the types so that they are seen before any code uses Coding for
// them. A specialization declared after such a use is ill-formed.
OVMODELS_ABTEST_CONFIG_CODING(LanguageRemovalABTestConfig)
OVMODELS_ABTEST_CONFIG_CODING(CancelSubscriptionABTestConfig)
OVMODELS_ABTEST_CONFIG_CODING(ConnectionRatingABTestConfig)
OVMODELS_ABTEST_CONFIG_CODING(AppRatingABTestConfig)
OVMODELS_ABTEST_CONFIG_CODING(MtuABTestConfig)
OVMODELS_ABTEST_CONFIG_CODING(RatingPromptTriggerEvent)
OVMODELS_ABTEST_CONFIG_CODING(ReviewPromptType)
OVMODELS_ABTEST_CONFIG_CODING(RatingPromptABTestConfig)
OVMODELS_ABTEST_CONFIG_CODING(ReviewPromptABTestConfig)
#undef OVMODELS_ABTEST_CONFIG_CODING

// Writes the payload alone: a list for the list cases, one object for the others.
template <>
struct Support::Coding::Coding<OVModels::ABTestConfig> {
    static void encode(Encoder& encoder, const OVModels::ABTestConfig& config);
};
