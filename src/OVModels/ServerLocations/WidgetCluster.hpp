#pragma once
// The location record the widgets show: one cluster, and for a multihop location the exit
// cluster behind it.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

enum class WidgetClusterType { generic, static_, double_, transit, obfuscated, virtual_, exit, dedicatedIp };

// "generic", "static", "double", "transit", "obfuscated", "virtual", "exit", "dedicated_ip".
std::string rawValue(WidgetClusterType type);
// Nothing for any other text.
std::optional<WidgetClusterType> widgetClusterTypeFromRawValue(std::string_view rawValue);

struct WidgetCluster {
    Support::UUID id;
    std::string countryCode;
    std::string countryName;
    std::string city;
    std::string localizedName;
    bool countryHasSingleLocation = false;
    WidgetClusterType type = WidgetClusterType::generic;
    // Shared and immutable, so a copy is cheap and never changes its original's exit cluster.
    std::shared_ptr<const WidgetCluster> exitWidgetCluster;
    std::optional<std::string> dedicatedServerIP;

    // The exit cluster as a value; nothing for a single-hop location.
    std::optional<WidgetCluster> exitCluster() const;
    void setExitCluster(std::optional<WidgetCluster> exit);

    // Compares exit clusters by value, not by pointer.
    friend bool operator==(const WidgetCluster& a, const WidgetCluster& b);
};

class OVCluster;

// The widget's record of a location value: a double location with an exit gets one nested record
// of its exit (never deeper); named by its country when that country has a single location and
// the location no server number, else by its full title.
WidgetCluster getWidgetCluster(const OVCluster& cluster);

enum class WidgetConnectionStatus : std::int64_t;
// The status line (capitalised by word, except the pause text) and the two button titles.
std::string text(WidgetConnectionStatus status);
std::string primaryButtonText(WidgetConnectionStatus status);
std::string secondaryButtonText(WidgetConnectionStatus status);

template <>
struct RawRepresentation<WidgetClusterType> {
    using RawValue = std::string;
    static RawValue rawValue(const WidgetClusterType& type) { return OVModels::rawValue(type); }
    static std::optional<WidgetClusterType> fromRawValue(const RawValue& raw) { return widgetClusterTypeFromRawValue(raw); }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::WidgetClusterType> : OVModels::RawValueCoding<OVModels::WidgetClusterType> {};

// {"id", "countryCode", "countryName", "city", "localizedName", "countryHasSingleLocation",
// "type"}, plus "exitWidgetCluster" and "dedicatedServerIP" only when present.
template <>
struct Support::Coding::Coding<OVModels::WidgetCluster> {
    static OVModels::WidgetCluster decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::WidgetCluster& cluster);
};
