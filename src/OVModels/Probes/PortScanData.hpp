#pragma once
// Whether one port of one transport layer was reachable on a network: the value and its
// keyless database object, with the two conversions.

#include "OVModels/Database/Object.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"

#include <cstdint>
#include <string>

namespace OVModels {

class PortScanDataEntity;

struct PortScanData {
    PortScanData(OVVPNTransportLayer type, std::uint16_t port, bool isAvailable)
        : type(type), port(port), isAvailable(isAvailable)
    {
    }
    // Any text but "tcp" reads as udp. RealmError (invalidStoredValue) for a stored port
    // outside 0–65535.
    explicit PortScanData(const PortScanDataEntity& entity);

    OVVPNTransportLayer type;
    std::uint16_t port;
    bool isAvailable;

    friend bool operator==(const PortScanData&, const PortScanData&) = default;
};

class PortScanDataEntity : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(PortScanDataEntity)

    enum class P : std::size_t { TransportLayer, Port, IsAvailable };

    // A free object: "", 0, false.
    PortScanDataEntity();
    explicit PortScanDataEntity(const PortScanData& value);

    OVAVREALM_PROPERTY(std::string, transportLayer, TransportLayer, P::TransportLayer)
    OVAVREALM_PROPERTY(std::int64_t, port, Port, P::Port)
    OVAVREALM_PROPERTY(bool, isAvailable, IsAvailable, P::IsAvailable)
};

} // namespace OVModels
