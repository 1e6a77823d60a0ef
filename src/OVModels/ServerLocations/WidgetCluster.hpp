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

class WidgetCluster;
using WidgetClusterRef = std::shared_ptr<WidgetCluster>;

// A shared record: every holder sees a change of its type, exit record or dedicated server.
// It has no equality; it is identified by its id. Releasing the last holder of a long chain of
// exit records walks the chain in a loop, so the stack stays flat however long it is.
class WidgetCluster final {
public:
    WidgetCluster(Support::UUID id, std::string countryCode, std::string countryName, std::string city,
                  std::string localizedName, WidgetClusterType type, WidgetClusterRef exitWidgetCluster,
                  bool countryHasSingleLocation, std::optional<std::string> dedicatedServerIP);
    ~WidgetCluster();
    WidgetCluster(const WidgetCluster&) = delete;
    WidgetCluster& operator=(const WidgetCluster&) = delete;

    static WidgetClusterRef make(Support::UUID id, std::string countryCode, std::string countryName, std::string city,
                                 std::string localizedName, WidgetClusterType type, WidgetClusterRef exitWidgetCluster,
                                 bool countryHasSingleLocation, std::optional<std::string> dedicatedServerIP);

    const Support::UUID& id() const noexcept { return id_; }
    const std::string& countryCode() const noexcept { return countryCode_; }
    const std::string& countryName() const noexcept { return countryName_; }
    const std::string& city() const noexcept { return city_; }
    const std::string& localizedName() const noexcept { return localizedName_; }
    bool countryHasSingleLocation() const noexcept { return countryHasSingleLocation_; }

    // The changeable members.
    WidgetClusterType type;
    WidgetClusterRef exitWidgetCluster;
    std::optional<std::string> dedicatedServerIP;

private:
    Support::UUID id_;
    std::string countryCode_;
    std::string countryName_;
    std::string city_;
    std::string localizedName_;
    bool countryHasSingleLocation_;
};

class OVClusterProtocol;

// The widget's record of a location value: a double location with an exit gets one nested record
// of its exit (never deeper); named by its country when that country has a single location and
// the location no server number, else by its full title.
WidgetClusterRef getWidgetCluster(const OVClusterProtocol& cluster);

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
// A null record is an EncodingError.
template <>
struct Support::Coding::Coding<OVModels::WidgetClusterRef> {
    static OVModels::WidgetClusterRef decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::WidgetClusterRef& cluster);
};
