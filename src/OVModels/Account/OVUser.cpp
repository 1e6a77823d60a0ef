/*
 * Turns frequency units into text, calendar bits and date components, ranks subscriptions, and
 * decodes the small account records. The unit's text in rawValue serves both directions, since
 * parsing compares against it and the Coding specialisation builds on both. The ranking in
 * operator< decides what defaultSubscription picks. The decoders let a field's error pass to the
 * caller, apart from the newsletter choice, which tries a second form first.
 */
#include "OVModels/Account/OVUser.hpp"

#include "OVModels/Account/OVAPILoginRecords.hpp"

namespace OVModels {

const char* rawValue(FrequencyUnit unit) noexcept
{
    switch (unit) {
    case FrequencyUnit::day: return "day";
    case FrequencyUnit::month: return "month";
    case FrequencyUnit::year: return "year";
    }
    return "";
}

std::optional<FrequencyUnit> frequencyUnitFromRawValue(std::string_view raw) noexcept
{
    // The texts come from rawValue, so the two directions agree; a new unit must join this list or
    // its text would not be recognised. Matching is exact: "month" is found, "Month" is not.
    for (const auto unit : {FrequencyUnit::day, FrequencyUnit::month, FrequencyUnit::year}) {
        if (raw == rawValue(unit)) {
            return unit;
        }
    }
    return std::nullopt;
}

Platform::CalendarUnits calendarComponent(FrequencyUnit unit) noexcept
{
    return calendarUnit(unit);
}

Platform::CalendarUnits calendarUnit(FrequencyUnit unit) noexcept
{
    switch (unit) {
    case FrequencyUnit::day: return Platform::CalendarUnit::day;
    case FrequencyUnit::month: return Platform::CalendarUnit::month;
    case FrequencyUnit::year: return Platform::CalendarUnit::year;
    }
    return 0;
}

DateComponents OVUserSubscription::dateComponents() const
{
    // The unit picks the one member to fill: 3 with month gives month = 3 and leaves day and year
    // empty.
    DateComponents components;
    switch (frequencyUnit) {
    case FrequencyUnit::day: components.day = frequency; break;
    case FrequencyUnit::month: components.month = frequency; break;
    case FrequencyUnit::year: components.year = frequency; break;
    }
    return components;
}

bool operator<(const OVUserSubscription& a, const OVUserSubscription& b)
{
    if (a.isActive != b.isActive) {
        // When the activity differs, a is the lesser exactly when b is the active one, whatever
        // the dates say.
        return b.isActive;
    }
    // Unordered dates (NaN) fall through to the identifiers, keeping the order strict and weak.
    if (a.expirationDate.secondsSinceReferenceDate < b.expirationDate.secondsSinceReferenceDate) {
        return true;
    }
    // The reverse test leaves the identifiers for ties. Without it, a at 500 with the smaller id
    // would be less than b at 300 while b is also less than a.
    if (b.expirationDate.secondsSinceReferenceDate < a.expirationDate.secondsSinceReferenceDate) {
        return false;
    }
    return a.id.uuidString() < b.id.uuidString();
}

std::optional<OVUserSubscription> defaultSubscription(const std::vector<OVUserSubscription>& subscriptions)
{
    if (subscriptions.empty()) {
        return std::nullopt;
    }
    const OVUserSubscription* best = &subscriptions.front();
    for (const auto& subscription : subscriptions) {
        // Given active at 100, inactive at 900 and active at 300, the inactive one does not
        // displace the first, the third does, and the result is a copy of the active one at 300.
        if (*best < subscription) {
            best = &subscription;
        }
    }
    return *best;
}

OVAuthorizationHash OVAuthorizationHash::from(const OVAPIAuthorizationHash& hash)
{
    return {hash.hash};
}

} // namespace OVModels

namespace Support::Coding {

OVModels::NewsletterSubscriptionType Coding<OVModels::NewsletterSubscriptionType>::decode(const Decoder& decoder)
{
    try {
        return OVModels::NewsletterSubscriptionType(decoder.decode<std::int16_t>());
    } catch (const DecodingError& integerError) {
        try {
            return decoder.decode<bool>() ? OVModels::NewsletterSubscriptionType::on()
                                          : OVModels::NewsletterSubscriptionType::off();
        } catch (const DecodingError&) {
            // Named on purpose: a bare throw here would pass on the Boolean's error instead of the
            // integer's.
            throw integerError;
        }
    }
}

void Coding<OVModels::NewsletterSubscriptionType>::encode(Encoder& encoder,
                                                          const OVModels::NewsletterSubscriptionType& value)
{
    // Unknown choices survive, 7 being read and written as 7. A choice that was read as true is
    // written as 1.
    encoder.encode(value.rawValue());
}

OVModels::FrequencyUnit Coding<OVModels::FrequencyUnit>::decode(const Decoder& decoder)
{
    const auto raw = decoder.decode<std::string>();
    if (const auto unit = OVModels::frequencyUnitFromRawValue(raw)) {
        return *unit;
    }
    throw decoder.dataCorrupted("Cannot initialize FrequencyUnit from invalid String value " + raw);
}

void Coding<OVModels::FrequencyUnit>::encode(Encoder& encoder, const OVModels::FrequencyUnit& value)
{
    encoder.encode(std::string(OVModels::rawValue(value)));
}

OVModels::OVAPIPackage Coding<OVModels::OVAPIPackage>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto id = c.decode<std::string>("id");
    return {std::move(id), c.decode<std::string>("identifier")};
}

OVModels::OVPackage Coding<OVModels::OVPackage>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto id = c.decode<std::string>("id");
    return {std::move(id), c.decode<std::string>("name")};
}

OVModels::OVAPIPublicKey Coding<OVModels::OVAPIPublicKey>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto id = c.decode<std::string>("id");
    auto expiresAt = c.decodeIfPresent<Platform::Date>("expiresAt");
    return {std::move(id), expiresAt, c.decodeIfPresent<std::string>("pubKey")};
}

} // namespace Support::Coding
