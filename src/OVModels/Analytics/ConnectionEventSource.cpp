#include "OVModels/Analytics/ConnectionEventSource.hpp"

namespace OVModels {

std::string rawValue(ConnectionEventSource source)
{
    for (const auto& [value, raw] : ConnectionEventSourceDetail::rawValues) {
        if (value == source) {
            return std::string(raw);
        }
    }
    return {};
}

std::optional<ConnectionEventSource> connectionEventSourceFromRawValue(std::string_view rawValue)
{
    for (const auto& [value, raw] : ConnectionEventSourceDetail::rawValues) {
        if (raw == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace OVModels
