/*
 * Translates the two enumerations of the disconnect record to and from their texts, and codes the
 * record as JSON through those texts. One name array per enumeration serves both directions, so
 * writing and reading cannot disagree. An unknown text is an empty optional from the lookup
 * functions, which decoding turns into an error.
 */
#include "OVModels/VPNEvents/UnintentionalDisconnectListenerRecord.hpp"

#include <array>

namespace OVModels {

namespace {

using DisconnectRecord = UnintentionalDisconnectListenerRecord;
// Indexed by the enumerator's value, so the order must follow the declaration of Kind: termination
// has value 2 and takes the third name. Reordering one side alone would silently change what JSON
// texts mean.
constexpr std::array<std::string_view, 3> disconnectKindNames{"didEnterBackground", "didBecomeActive", "termination"};
// Same rule for VPNStatus: connected is 0, disconnected is 1.
constexpr std::array<std::string_view, 2> disconnectStatusNames{"connected", "disconnected"};

} // namespace

// A value outside the enumeration makes at() throw std::out_of_range instead of reading past the
// array.
std::string rawValue(DisconnectRecord::Kind kind) { return std::string(disconnectKindNames.at(static_cast<std::size_t>(kind))); }

std::optional<DisconnectRecord::Kind> unintentionalDisconnectKindFromRawValue(std::string_view raw)
{
    // The match is exact, case included; the position found is the enumerator's value.
    for (std::size_t i = 0; i < disconnectKindNames.size(); ++i) {
        if (disconnectKindNames[i] == raw) {
            return static_cast<DisconnectRecord::Kind>(i);
        }
    }
    return std::nullopt;
}

std::string rawValue(DisconnectRecord::VPNStatus status) { return std::string(disconnectStatusNames.at(static_cast<std::size_t>(status))); }

std::optional<DisconnectRecord::VPNStatus> unintentionalDisconnectVPNStatusFromRawValue(std::string_view raw)
{
    for (std::size_t i = 0; i < disconnectStatusNames.size(); ++i) {
        if (disconnectStatusNames[i] == raw) {
            return static_cast<DisconnectRecord::VPNStatus>(i);
        }
    }
    return std::nullopt;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::UnintentionalDisconnectListenerRecord Coding<OVModels::UnintentionalDisconnectListenerRecord>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::UnintentionalDisconnectListenerRecord record;
    const auto kind = OVModels::unintentionalDisconnectKindFromRawValue(container.decode<std::string>("kind"));
    if (!kind) {
        // Raised through the member's own decoder, so the error belongs to "kind" and not to the
        // record as a whole.
        throw container.nestedDecoder("kind").dataCorrupted("Cannot initialize Kind from invalid String value");
    }
    record.kind = *kind;
    record.timestamp = container.decode<double>("timestamp");
    const auto status = OVModels::unintentionalDisconnectVPNStatusFromRawValue(container.decode<std::string>("vpnStatus"));
    if (!status) {
        throw container.nestedDecoder("vpnStatus").dataCorrupted("Cannot initialize VPNStatus from invalid String value");
    }
    record.vpnStatus = *status;
    return record;
}

void Coding<OVModels::UnintentionalDisconnectListenerRecord>::encode(Encoder& encoder,
                                                                     const OVModels::UnintentionalDisconnectListenerRecord& record)
{
    auto container = encoder.container();
    container.encode("kind", OVModels::rawValue(record.kind));
    container.encode("timestamp", record.timestamp);
    container.encode("vpnStatus", OVModels::rawValue(record.vpnStatus));
}

} // namespace Support::Coding
