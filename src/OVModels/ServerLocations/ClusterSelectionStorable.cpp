/*
 * Converts a location-list selection to and from its persisted JSON, and its two optimal entries
 * to and from their texts. Reading first tries an object with a known key, then the bare strings,
 * and throws when neither gives a selection. Writing produces just the keyed object, so a value
 * read from a bare string takes the new shape once it is saved again. The accessors each read one
 * kind of alternative from the variant, and encoding relies on them agreeing with kind().
 */
#include "OVModels/ServerLocations/ClusterSelectionStorable.hpp"

#include "OVModels/Utilities/TextOperations.hpp"

#include "Localizations/L10n.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace OVModels {

// The texts are written out here and again in the reverse lookup below; changing one copy alone
// makes newly written values unreadable.
std::string rawValue(ClusterSelectionOptimalType type)
{
    return type == ClusterSelectionOptimalType::optimalLocation ? "optimalLocation" : "neigbourCountry";
}

std::optional<ClusterSelectionOptimalType> clusterSelectionOptimalTypeFromRawValue(std::string_view rawValue)
{
    if (rawValue == "optimalLocation") {
        return ClusterSelectionOptimalType::optimalLocation;
    }
    if (rawValue == "neigbourCountry") {
        return ClusterSelectionOptimalType::neigbourCountry;
    }
    return std::nullopt;
}

std::string localizedTitle(ClusterSelectionOptimalType type)
{
    return type == ClusterSelectionOptimalType::optimalLocation ? L10n::ClustersList::optimalLocationFastestLocation()
                                                                 : L10n::ClustersList::optimalLocationCity();
}

const std::vector<ClusterSelectionOptimalType>& clusterSelectionOptimalTypeAllCases()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<ClusterSelectionOptimalType> cases = {ClusterSelectionOptimalType::optimalLocation,
                                                                   ClusterSelectionOptimalType::neigbourCountry};
    return cases;
}

// Country and region codes are separate struct types, which lets get_if tell them apart though
// both hold a string. The result drops that difference, so a caller that needs it must ask kind().
std::optional<std::string> ClusterSelectionStorable::code() const
{
    if (const auto* country = std::get_if<CountryCode>(&value_)) {
        return country->code;
    }
    if (const auto* region = std::get_if<RegionCode>(&value_)) {
        return region->code;
    }
    return std::nullopt;
}

std::optional<Support::UUID> ClusterSelectionStorable::clusterId() const
{
    if (const auto* id = std::get_if<Support::UUID>(&value_)) {
        return *id;
    }
    return std::nullopt;
}

std::optional<ClusterSelectionOptimalType> ClusterSelectionStorable::optimalType() const
{
    if (const auto* type = std::get_if<ClusterSelectionOptimalType>(&value_)) {
        return *type;
    }
    return std::nullopt;
}

} // namespace OVModels

std::size_t std::hash<OVModels::ClusterSelectionOptimalType>::operator()(OVModels::ClusterSelectionOptimalType type) const noexcept
{
    return std::hash<std::string>{}(OVModels::rawValue(type));
}

namespace {
namespace StorableDetail {

using OVModels::ClusterSelectionOptimalType;
using OVModels::ClusterSelectionStorable;
using Support::Coding::Decoder;
using Support::Coding::DecodingError;

// The first of the object's keys (in the reading order) whose value decodes.
std::optional<ClusterSelectionStorable> decodeKeyed(const Decoder& decoder)
{
    // A bare string leaves here as nothing, which sends decode() on to the older forms instead of
    // ending in an error.
    if (!decoder.json().is_object()) {
        return std::nullopt;
    }
    const auto container = decoder.container();
    // The order decides when several keys are present: {"country": "DE", "region": "asia"} reads
    // as country DE. The code is taken without upper-casing, unlike the bare form.
    if (auto code = container.decodeLenient<std::string>("country")) {
        return ClusterSelectionStorable::country(std::move(*code));
    }
    if (auto type = container.decodeLenient<ClusterSelectionOptimalType>("optimal")) {
        return ClusterSelectionStorable::optimal(*type);
    }
    if (auto id = container.decodeLenient<Support::UUID>("cluster")) {
        return ClusterSelectionStorable::cluster(*id);
    }
    if (auto code = container.decodeLenient<std::string>("region")) {
        return ClusterSelectionStorable::region(std::move(*code));
    }
    return std::nullopt;
}

std::string upperCased(const std::string& text)
{
    std::string result;
    // The root locale keeps the result independent of the user's language: under Turkish rules
    // "it" would become "İT" and no longer match the code "IT".
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

// The bare texts older versions wrote.
std::optional<ClusterSelectionStorable> decodeSingleValue(const std::string& text)
{
    // The exact forms are tried before the loose two-character test, which accepts any pair of
    // characters.
    if (const auto id = Support::UUID::fromString(text)) {
        return ClusterSelectionStorable::cluster(*id);
    }
    if (const auto type = OVModels::clusterSelectionOptimalTypeFromRawValue(text)) {
        return ClusterSelectionStorable::optimal(*type);
    }
    // A character may span many bytes, but two of them never fewer than two.
    if (text.size() < 2) {
        return std::nullopt;
    }
    try {
        // Counts characters, not bytes: "de" gives country "DE", "usa" gives nothing, and two
        // accented letters taking four bytes still pass.
        if (OVModels::characterCount(text) == 2) {
            return ClusterSelectionStorable::country(upperCased(text));
        }
    } catch (const std::exception&) {
        // A text too long to count is no code.
    }
    return std::nullopt;
}

} // namespace StorableDetail
} // namespace

using OVModels::ClusterSelectionStorable;

ClusterSelectionStorable Support::Coding::Coding<ClusterSelectionStorable>::decode(const Decoder& decoder)
{
    // An object in which no key decodes is not a string either, so it falls through to the throw
    // below.
    if (auto keyed = StorableDetail::decodeKeyed(decoder)) {
        return std::move(*keyed);
    }
    if (decoder.json().is_string()) {
        if (auto bare = StorableDetail::decodeSingleValue(decoder.json().get_ref<const std::string&>())) {
            return std::move(*bare);
        }
    }
    throw Support::Coding::DecodingError::dataCorrupted(CodingPath{"country", "cluster", "optimal", "region"}, "Can't decode value");
}

void Support::Coding::Coding<ClusterSelectionStorable>::encode(Encoder& encoder, const ClusterSelectionStorable& value)
{
    auto container = encoder.container();
    // kind() is the variant's index cast to Case, so the alternatives must stay in Case order:
    // index 1 is both the UUID and Case::cluster. If the two orders parted, a branch would
    // dereference an empty optional.
    switch (value.kind()) {
    case ClusterSelectionStorable::Case::country:
        container.encode("country", *value.code());
        break;
    case ClusterSelectionStorable::Case::cluster:
        container.encode("cluster", *value.clusterId());
        break;
    case ClusterSelectionStorable::Case::optimal:
        container.encode("optimal", *value.optimalType());
        break;
    case ClusterSelectionStorable::Case::region:
        container.encode("region", *value.code());
        break;
    }
}
