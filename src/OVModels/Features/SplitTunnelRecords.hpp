#pragma once
// What split tunnelling lets bypass the tunnel and what the application does on known Wi-Fi
// networks; the settings store keeps them as JSON (an application's signing identity in the
// keyed form of KeyedCase.hpp).

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

struct AppMetadata {
    // The code-signing identity: {"identified":{"_0":"…"}}, {"noId":{}}, {"undefinedYet":{}}.
    class SigningId {
    public:
        enum class Case { identified, noId, undefinedYet };

        static SigningId identified(std::string identifier) { return SigningId(Case::identified, std::move(identifier)); }
        static SigningId noId() { return SigningId(Case::noId); }
        static SigningId undefinedYet() { return SigningId(Case::undefinedYet); }

        Case kind() const noexcept { return case_; }
        // The identifier of `identified`; nothing otherwise.
        std::optional<std::string> identifier() const
        {
            return case_ == Case::identified ? std::optional<std::string>(identifier_) : std::nullopt;
        }

        friend bool operator==(const SigningId& a, const SigningId& b) noexcept
        {
            return a.case_ == b.case_ && (a.case_ != Case::identified || a.identifier_ == b.identifier_);
        }

    private:
        explicit SigningId(Case signingCase, std::string identifier = {})
            : case_(signingCase), identifier_(std::move(identifier))
        {
        }
        Case case_;
        std::string identifier_;
    };

    std::string name;
    std::string path;
    SigningId signingId;

    // The signing identifier when there is one, else the path.
    std::string identifier() const { return signingId.identifier().value_or(path); }
    std::optional<std::string> signingIdValue() const { return signingId.identifier(); }

    // Two identified applications are the same when their identifiers are; otherwise the paths
    // decide. Not transitive (an identified one equals an unidentified one of its path and so may
    // two identified ones that differ), so nothing hashes, sorts or deduplicates by it.
    friend bool operator==(const AppMetadata& a, const AppMetadata& b)
    {
        const auto left = a.signingIdValue();
        const auto right = b.signingIdValue();
        if (left && right) {
            return *left == *right;
        }
        return a.path == b.path;
    }
};

enum class TrelvaneBypassableType { domain, app };

// "domain", "app".
std::string rawValue(TrelvaneBypassableType type);
std::optional<TrelvaneBypassableType> trelvaneBypassableTypeFromRawValue(std::string_view rawValue);

enum class WiFiNetworkConnectionType : std::int64_t { autoConnect = 0, disconnect = 1, ignore = 2 };

inline constexpr std::array<WiFiNetworkConnectionType, 3> allWiFiNetworkConnectionTypes{
    WiFiNetworkConnectionType::autoConnect, WiFiNetworkConnectionType::disconnect, WiFiNetworkConnectionType::ignore};

std::optional<WiFiNetworkConnectionType> wiFiNetworkConnectionTypeFromRawValue(std::int64_t raw) noexcept;
// The localized title, looked up on every call.
std::string title(WiFiNetworkConnectionType type);

struct WiFiNetwork {
    std::string name;
    WiFiNetworkConnectionType type = WiFiNetworkConnectionType::autoConnect;

    friend bool operator==(const WiFiNetwork&, const WiFiNetwork&) = default;
};

template <>
struct RawRepresentation<TrelvaneBypassableType> {
    using RawValue = std::string;
    static RawValue rawValue(const TrelvaneBypassableType& type) { return OVModels::rawValue(type); }
    static std::optional<TrelvaneBypassableType> fromRawValue(const RawValue& raw)
    {
        return trelvaneBypassableTypeFromRawValue(raw);
    }
};

template <>
struct RawRepresentation<WiFiNetworkConnectionType> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const WiFiNetworkConnectionType& type) { return static_cast<RawValue>(type); }
    static std::optional<WiFiNetworkConnectionType> fromRawValue(const RawValue& raw)
    {
        return wiFiNetworkConnectionTypeFromRawValue(raw);
    }
};

template <>
struct SettingsTypeName<WiFiNetworkConnectionType> {
    static std::string name() { return "WiFiNetworkConnectionType"; }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::AppMetadata::SigningId> {
    static OVModels::AppMetadata::SigningId decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::AppMetadata::SigningId& signingId);
};

template <>
struct Support::Coding::Coding<OVModels::AppMetadata> {
    static OVModels::AppMetadata decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::AppMetadata& app);
};

// Written as its raw text; there is no reading form.
template <>
struct Support::Coding::Coding<OVModels::TrelvaneBypassableType> {
    static void encode(Encoder& encoder, const OVModels::TrelvaneBypassableType& type)
    {
        encoder.encode(OVModels::rawValue(type));
    }
};

template <>
struct Support::Coding::Coding<OVModels::WiFiNetworkConnectionType>
    : OVModels::RawValueCoding<OVModels::WiFiNetworkConnectionType> {};

template <>
struct Support::Coding::Coding<OVModels::WiFiNetwork> {
    static OVModels::WiFiNetwork decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::WiFiNetwork& network);
};
