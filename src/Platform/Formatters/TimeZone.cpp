#include "Platform/Formatters/TimeZone.hpp"

#include "Platform/Formatters/IcuSupport.hpp"

#include <stdexcept>

namespace Platform {

namespace {

std::shared_ptr<TimeZone::Data> makeData(std::unique_ptr<icu::TimeZone> zone)
{
    auto data = std::make_shared<TimeZone::Data>();
    icu::UnicodeString id;
    zone->getID(id);
    data->identifier = Icu::toUtf8(id);
    data->zone = std::move(zone);
    return data;
}

} // namespace

std::optional<TimeZone> TimeZone::named(const std::string& identifier)
{
    if (identifier.empty()) {
        return std::nullopt;
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(Icu::fromUtf8(identifier)));
    // ICU answers an unknown name with its "Etc/Unknown" zone rather than an error.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        return std::nullopt;
    }
    auto data = makeData(std::move(zone));
    return TimeZone(std::move(data));
}

TimeZone::TimeZone(const std::string& identifier)
{
    auto zone = named(identifier);
    if (!zone) {
        throw std::invalid_argument("TimeZone: unknown time zone \"" + identifier + "\"");
    }
    data_ = std::move(zone->data_);
}

// Both are never destroyed, so formatting while the process exits still finds them.
TimeZone TimeZone::utc()
{
    static const auto* zone = new TimeZone("UTC");
    return *zone;
}

TimeZone TimeZone::current()
{
    // ICU reads TZ (else /etc/localtime) once and keeps it; so do we.
    static const auto* zone = new TimeZone(makeData(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())));
    return *zone;
}

const std::string& TimeZone::identifier() const noexcept
{
    return data_->identifier;
}

std::optional<int> TimeZone::secondsFromGMT(Date date) const
{
    if (!Icu::isRepresentable(date)) {
        return std::nullopt;
    }
    auto zone = Icu::timeZone(*this);
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(Icu::toUDate(date), false, raw, dst, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return (raw + dst) / 1000;
}

} // namespace Platform
