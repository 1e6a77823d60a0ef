/*
 * Decodes the answer of an IP lookup and gives localized names for its country and city. Decoding
 * fills a plain Fields value and moves it whole into the object; the localized getters work from
 * those fields on each call and cache nothing.
 */
#include "OVModels/Features/OVIP2GeoInfo.hpp"

#include "OVModels/Localization/LocalizedStrings.hpp"

namespace OVModels {

std::optional<std::string> OVIP2GeoInfo::localizedCountry() const
{
    if (!fields_.countryCode) {
        return std::nullopt;
    }
    return L10n::localizedCountry(*fields_.countryCode);
}

std::optional<std::string> OVIP2GeoInfo::localizedCity() const
{
    // The country code is part of the city's lookup key, so a city alone cannot be looked up.
    if (!fields_.city || !fields_.countryCode) {
        return std::nullopt;
    }
    // The lookup chooses the language; the locale plays no part.
    return L10n::localizedCity(*fields_.countryCode, *fields_.city, Platform::Locale::current());
}

} // namespace OVModels

using OVModels::OVIP2GeoInfo;

OVIP2GeoInfo Support::Coding::Coding<OVIP2GeoInfo>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVIP2GeoInfo::Fields info;
    info.ip = container.decode<std::string>("ip");
    info.isp = container.decodeIfPresent<std::string>("isp");
    info.countryCode = container.decodeIfPresent<std::string>("countryCode");
    info.country = container.decodeIfPresent<std::string>("country");
    info.region = container.decodeIfPresent<std::string>("region");
    info.city = container.decodeIfPresent<std::string>("city");
    // The flags default to false in Fields but are still required here: an answer without
    // "secured" fails to decode rather than counting as not secured.
    info.secured = container.decode<bool>("secured");
    info.torrent = container.decode<bool>("torrent");
    info.restricted = container.decode<bool>("restricted");
    return OVIP2GeoInfo(std::move(info));
}
