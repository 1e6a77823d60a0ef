#pragma once
// The application's last lifecycle moment with the time and whether the VPN was connected then,
// which tells an unexpected loss of the VPN from an intended one. The VPN settings keep the
// latest one. JSON: {"kind": text, "timestamp": number, "vpnStatus": text}, all required; a
// text that names no case fails the record.

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

struct UnintentionalDisconnectListenerRecord {
    enum class Kind { didEnterBackground, didBecomeActive, termination };
    enum class VPNStatus { connected, disconnected };

    Kind kind = Kind::didEnterBackground;
    double timestamp = 0;
    VPNStatus vpnStatus = VPNStatus::disconnected;

    friend bool operator==(const UnintentionalDisconnectListenerRecord&, const UnintentionalDisconnectListenerRecord&) = default;
};

// The case names.
std::string rawValue(UnintentionalDisconnectListenerRecord::Kind kind);
std::optional<UnintentionalDisconnectListenerRecord::Kind> unintentionalDisconnectKindFromRawValue(std::string_view raw);
std::string rawValue(UnintentionalDisconnectListenerRecord::VPNStatus status);
std::optional<UnintentionalDisconnectListenerRecord::VPNStatus> unintentionalDisconnectVPNStatusFromRawValue(std::string_view raw);

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::UnintentionalDisconnectListenerRecord> {
    static OVModels::UnintentionalDisconnectListenerRecord decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::UnintentionalDisconnectListenerRecord& record);
};
