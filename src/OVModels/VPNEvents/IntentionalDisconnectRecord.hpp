#pragma once
// When the user last chose to disconnect and what started it; the VPN settings keep the latest.
// JSON: {"date": seconds since 2001-01-01, required; "source": the source's text, only when
// present}; a source text that names no case fails the record.

#include "OVModels/Analytics/ConnectionEventSource.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <optional>

namespace OVModels {

struct IntentionalDisconnectRecord {
    Platform::Date date;
    std::optional<ConnectionEventSource> source;

    friend bool operator==(const IntentionalDisconnectRecord&, const IntentionalDisconnectRecord&) = default;
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::IntentionalDisconnectRecord> {
    static OVModels::IntentionalDisconnectRecord decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::IntentionalDisconnectRecord& record);
};
