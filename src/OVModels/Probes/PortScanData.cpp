/*
 * Converts a port scan result to its database object and back. The transport layer is stored as
 * text and the port as a wider integer, so reading back has to check the range before it narrows.
 */
#include "OVModels/Probes/PortScanData.hpp"

#include "OVModels/Database/RealmError.hpp"

namespace OVModels {

const ObjectSchema& PortScanDataEntity::schema()
{
    // The properties stand in the same order as the enumerators of P in the header.
    static const ObjectSchema value{
        "PortScanDataEntity",
        {
            {"transportLayer", PropertyType::text, false, ""},
            {"port", PropertyType::integer, false, ""},
            {"isAvailable", PropertyType::boolean, false, ""},
        },
        "",
    };
    return value;
}

PortScanDataEntity::PortScanDataEntity() : ObjectBase(schema()) { }

PortScanDataEntity::PortScanDataEntity(const PortScanData& value) : PortScanDataEntity()
{
    setTransportLayer(value.type == OVVPNTransportLayer::tcp ? "tcp" : "udp");
    setPort(value.port);
    setIsAvailable(value.isAvailable);
}

PortScanData::PortScanData(const PortScanDataEntity& entity)
    : type(OVVPNTransportLayer::udp), port(0), isAvailable(false)
{
    const auto layer = entity.transportLayer();
    const auto stored = entity.port();
    const auto available = entity.isAvailable();
    // Checked before the cast to 16 bits, which would turn a stored 65536 into port 0.
    if (stored < 0 || stored > 65535) {
        throw RealmError(RealmError::Code::invalidStoredValue, "PortScanDataEntity.port is outside 0 to 65535");
    }
    type = layer == "tcp" ? OVVPNTransportLayer::tcp : OVVPNTransportLayer::udp;
    port = static_cast<std::uint16_t>(stored);
    isAvailable = available;
}

} // namespace OVModels
