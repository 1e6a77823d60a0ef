#pragma once
// The message the application hands to a packet-tunnel provider, and the provider's one fixed
// reply. JSON is the form both sides share: {"caseName": {}} or {"caseName": {"_0": payload}}.

#include "OVModels/VPN/OVVPNAppPlugInCommunication.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

class TunnelProviderMessage {
public:
    enum class Case {
        getAuthStatus,
        getServerIp,
        getTransferredData,
        getCurrentConfig,
        getVpnSessionInfo,
        completeVpnSessionInfo,
        disablePQSCallback,
        enableWebContentBlocker,
        disableWebContentBlocker,
        currentNetworkTrustStatusChanged,
        updateWebContentBlockerCategories,
        saveWebContentBlockerCredentials,
    };

    // A case without payload; std::invalid_argument for the three that carry one.
    explicit TunnelProviderMessage(Case kind);
    static TunnelProviderMessage enableWebContentBlocker(std::int64_t value);
    static TunnelProviderMessage updateWebContentBlockerCategories(std::int64_t value);
    static TunnelProviderMessage saveWebContentBlockerCredentials(WebContentBlockerAccountRefRequest request);

    Case kind() const noexcept { return kind_; }
    // The integer of enableWebContentBlocker and updateWebContentBlockerCategories.
    std::optional<std::int64_t> integerPayload() const noexcept { return integer_; }
    const std::optional<WebContentBlockerAccountRefRequest>& credentials() const noexcept { return credentials_; }

private:
    TunnelProviderMessage() = default;
    Case kind_ = Case::getAuthStatus;
    std::optional<std::int64_t> integer_;
    std::optional<WebContentBlockerAccountRefRequest> credentials_;
};

// The case name ("getAuthStatus", ...).
std::string_view caseName(TunnelProviderMessage::Case kind) noexcept;
// The case and integer payload; credentials show as "<redacted>".
void PrintTo(const TunnelProviderMessage& message, std::ostream* out);

enum class TunnelProviderMessageResponse { authFail };
std::string rawValue(TunnelProviderMessageResponse response);
std::optional<TunnelProviderMessageResponse> tunnelProviderMessageResponseFromRawValue(std::string_view rawValue);

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::TunnelProviderMessage> {
    static OVModels::TunnelProviderMessage decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::TunnelProviderMessage& message);
};

template <>
struct Support::Coding::Coding<OVModels::TunnelProviderMessageResponse> {
    static OVModels::TunnelProviderMessageResponse decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::TunnelProviderMessageResponse& response);
};
