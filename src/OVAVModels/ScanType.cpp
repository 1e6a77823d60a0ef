#include "OVAVModels/ScanType.hpp"

#include "Support/Hashing.hpp"

#include <array>
#include <string_view>

namespace OVAVModels {

namespace {

constexpr std::array<std::string_view, 8> keys{"full",           "quick",     "customScan", "scheduledFull",
                                               "scheduledQuick", "trayQuick", "realTime",   "externalScan"};

} // namespace

std::string_view jsonKey(ScanType::Case scanCase) noexcept
{
    return keys[static_cast<std::size_t>(scanCase)];
}

std::optional<ScanType> ScanType::rawValue(std::int64_t id)
{
    if (id < 1 || id > 8) {
        return std::nullopt;
    }
    return ScanType(static_cast<Case>(id - 1));
}

std::size_t ScanType::hash() const noexcept
{
    std::size_t seed = std::hash<int>{}(static_cast<int>(case_));
    if (case_ == Case::externalScan) {
        Support::hashCombine(seed, std::hash<std::string>{}(text_));
    }
    return seed;
}

} // namespace OVAVModels

using OVAVModels::ScanType;

ScanType Support::Coding::Coding<ScanType>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    std::optional<ScanType::Case> found;
    std::size_t recognised = 0;
    for (std::size_t index = 0; index < OVAVModels::keys.size(); ++index) {
        if (container.contains(OVAVModels::keys[index])) {
            ++recognised;
            found = static_cast<ScanType::Case>(index);
        }
    }
    if (recognised != 1) {
        throw DecodingError::typeMismatch(container.codingPath(), "Invalid number of keys found, expected one.");
    }
    const std::string_view key = OVAVModels::keys[static_cast<std::size_t>(*found)];
    const auto payload = container.nestedContainer(key);
    if (*found == ScanType::Case::externalScan) {
        return ScanType::externalScan(payload.decode<std::string>("_0"));
    }
    return *ScanType::rawValue(static_cast<std::int64_t>(*found) + 1);
}

void Support::Coding::Coding<ScanType>::encode(Encoder& encoder, const ScanType& value)
{
    const std::string_view key = OVAVModels::jsonKey(value.kind());
    if (value.isExternalScan()) {
        encodeEnumCase(encoder, key, [&value](Encoder& payload) {
            auto members = payload.container();
            members.encode("_0", value.externalText());
        });
    } else {
        encodeEnumCase(encoder, key);
    }
}
