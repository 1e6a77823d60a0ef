/*
 * Decodes the user account, subscriptions, rewards and session tokens, and prints three of the
 * records with passwords and tokens masked. The user and reward decoders hand nested records to
 * the specialisations for those types. The subscription decoder is strict about its core fields
 * but lenient about the plan id, the upgrade flag and the orders, so a fault there costs only that
 * field. Tokens are the one record here that is also encoded, under the keys its decoder reads.
 */
#include "OVModels/Account/OVAPIUser.hpp"

namespace OVModels {

std::ostream& operator<<(std::ostream& out, const OVAPIServiceCredentials& value)
{
    // The user name is printed in full. The mask has a fixed length and so does not give away how
    // long the password is.
    return out << "OVAPIServiceCredentials(username: " << value.username << ", password: ********)";
}

std::ostream& operator<<(std::ostream& out, const OVAPITokens&)
{
    return out << "OVAPITokens(token: <redacted>, renewToken: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const OVAPIUser& value)
{
    // The password stays hidden only because the credentials are printed by their own operator;
    // the id and the e-mail address appear in full.
    return out << "OVAPIUser(id: " << value.id.uuidString() << ", email: " << value.email
               << ", serviceCredentials: " << value.serviceCredentials << ")";
}

} // namespace OVModels

namespace Support::Coding {

using namespace OVModels;

namespace {

// The first order's payment provider's setup configuration's application id.
struct Order {
    std::optional<std::string> appId;
};

} // namespace

// Has to come before the subscription decoder, which uses it through a vector of Order.
template <>
struct Coding<Order> {
    static Order decode(const Decoder& decoder)
    {
        const auto order = decoder.container();
        // A missing key and an explicit null both give an Order without an id and no error. The
        // key's presence is tested first, so decodeNil is asked only about a key that exists.
        if (!order.contains("paymentProvider") || order.decodeNil("paymentProvider")) {
            return {};
        }
        const auto provider = order.nestedContainer("paymentProvider");
        if (!provider.contains("setupConfig") || provider.decodeNil("setupConfig")) {
            return {};
        }
        // For {"paymentProvider":{"setupConfig":{"appId":"x1"}}} the result is "x1"; without appId
        // it is empty. A value of the wrong kind is not handled here but by the lenient read of
        // the orders.
        return {provider.nestedContainer("setupConfig").decodeIfPresent<std::string>("appId")};
    }
};

OVAPIServiceCredentials Coding<OVAPIServiceCredentials>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPIServiceCredentials value;
    value.username = c.decode<std::string>("username");
    value.password = c.decode<std::string>("password");
    return value;
}

OVAPITwoFactorAuth Coding<OVAPITwoFactorAuth>::decode(const Decoder& decoder)
{
    return {decoder.container().decode<bool>("active")};
}

// An account without service credentials or sign-up days is refused. Lists that may be absent stay
// optional, which keeps "not delivered" apart from "delivered but empty".
OVAPIUser Coding<OVAPIUser>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPIUser value;
    value.id = c.decode<Support::UUID>("id");
    value.email = c.decode<std::string>("email");
    value.allowPromotion = c.decode<NewsletterSubscriptionType>("allowPromotion");
    value.serviceCredentials = c.decode<OVAPIServiceCredentials>("serviceCredentials");
    value.twoFactorAuth = c.decodeIfPresent<OVAPITwoFactorAuth>("twoFactorAuth");
    value.daysAfterSignup = c.decode<std::int64_t>("daysAfterSignup");
    value.technologies = c.decodeIfPresent<std::vector<std::string>>("technologies");
    value.externalId = c.decodeIfPresent<Support::UUID>("externalId");
    value.roles = c.decodeIfPresent<std::vector<std::string>>("roles");
    return value;
}

OVAPISubscriptionStatus Coding<OVAPISubscriptionStatus>::decode(const Decoder& decoder)
{
    // The status is a bare string and not an object, so it is read from the decoder itself without
    // opening a container.
    return OVAPISubscriptionStatus(decoder.decode<std::string>());
}

OVAPISubscription Coding<OVAPISubscription>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPISubscription value;
    value.id = c.decode<Support::UUID>("id");
    value.name = c.decode<std::string>("name");
    value.status = c.decode<OVAPISubscriptionStatus>("status");
    value.expiresAt = c.decode<Platform::Date>("expiresAt");
    value.renewable = c.decode<bool>("renewable");
    value.frequency = c.decode<std::int64_t>("frequency");
    value.frequencyUnit = c.decode<FrequencyUnit>("frequencyUnit");
    // These two reads turn a fault into an absent value, so a malformed plan id does not cost the
    // user the whole subscription.
    value.productPlanId = c.decodeLenient<std::string>("productPlanId");
    value.upgradable = c.decodeLenient<bool>("upgradable");
    // Only the first order counts; any fault in the list leaves the id absent.
    if (const auto orders = c.decodeLenient<std::vector<Order>>("orders"); orders && !orders->empty()) {
        // The emptiness test above makes front() valid. If the first order has no id and the
        // second has "x1", the result is still absent, as later orders are not tried.
        value.appId = orders->front().appId;
    }
    return value;
}

// An absent count stays apart from a count of 0, so callers can tell "unknown" from "none".
OVAPIRewardStats Coding<OVAPIRewardStats>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPIRewardStats value;
    value.total = c.decodeIfPresent<std::int64_t>("total");
    value.pending = c.decodeIfPresent<std::int64_t>("pending");
    value.awarded = c.decodeIfPresent<std::int64_t>("awarded");
    return value;
}

// An empty object decodes to a reward with nothing set. Stats that are present go through the
// decoder above.
OVAPIReward Coding<OVAPIReward>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPIReward value;
    value.stats = c.decodeIfPresent<OVAPIRewardStats>("stats");
    value.bonus = c.decodeIfPresent<std::int64_t>("bonus");
    value.link = c.decodeIfPresent<std::string>("link");
    value.tier = c.decodeIfPresent<std::int64_t>("tier");
    return value;
}

// Both tokens are required; a session with only one of them does not decode.
OVAPITokens Coding<OVAPITokens>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OVAPITokens value;
    value.token = c.decode<std::string>("token");
    value.renewToken = c.decode<std::string>("renewToken");
    return value;
}

// Writes both tokens in clear text, unlike the stream operator, so the output must be handled as a
// secret. The keys have to match those in decode, or a stored pair can no longer be read back.
void Coding<OVAPITokens>::encode(Encoder& encoder, const OVAPITokens& value)
{
    auto c = encoder.container();
    c.encode("token", value.token);
    c.encode("renewToken", value.renewToken);
}

} // namespace Support::Coding
