/*
 * Converts a connection source to its raw text and back by lookup in one shared table, so both
 * directions use the same spellings.
 */
#include "OVModels/Analytics/ConnectionEventSource.hpp"

#include "OVModels/Coding/RawTextTable.hpp"

namespace OVModels {

std::string rawValue(ConnectionEventSource source)
{
    return RawTextTable::text(ConnectionEventSourceDetail::rawValues, source);
}

std::optional<ConnectionEventSource> connectionEventSourceFromRawValue(std::string_view rawValue)
{
    return RawTextTable::value(ConnectionEventSourceDetail::rawValues, rawValue);
}

} // namespace OVModels
