/*
 * Reads and writes the record as a keyed object with the same two keys in both directions.
 */
#include "OVModels/VPNEvents/IntentionalDisconnectRecord.hpp"

namespace Support::Coding {

OVModels::IntentionalDisconnectRecord Coding<OVModels::IntentionalDisconnectRecord>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    return {container.decode<Platform::Date>("date"), container.decodeIfPresent<OVModels::ConnectionEventSource>("source")};
}

void Coding<OVModels::IntentionalDisconnectRecord>::encode(Encoder& encoder, const OVModels::IntentionalDisconnectRecord& record)
{
    auto container = encoder.container();
    container.encode("date", record.date);
    // An absent source leaves its key out, which decodeIfPresent reads back as absent.
    container.encodeIfPresent("source", record.source);
}

} // namespace Support::Coding
