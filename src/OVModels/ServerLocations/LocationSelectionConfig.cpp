#include "OVModels/ServerLocations/LocationSelectionConfig.hpp"

#include <utility>

namespace OVModels {

LocationSelectionConfig::LocationSelectionConfig(std::string id, LocationCellType type)
    : id(std::move(id)), type(std::move(type))
{
}

LocationSelectionConfig::LocationSelectionConfig(const Support::UUID& id, LocationCellType type)
    : id(id.uuidString()), type(std::move(type))
{
}

} // namespace OVModels

namespace Support::Coding {

OVModels::LocationSelectionConfig Coding<OVModels::LocationSelectionConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    return {container.decode<std::string>("id"), container.decode<OVModels::LocationCellType>("type")};
}

void Coding<OVModels::LocationSelectionConfig>::encode(Encoder& encoder, const OVModels::LocationSelectionConfig& config)
{
    auto container = encoder.container();
    container.encode("id", config.id);
    container.encode("type", config.type);
}

} // namespace Support::Coding
