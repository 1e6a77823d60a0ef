/*
 * Maps scan kinds between three forms: the case, its integer id and its JSON key. The id is the
 * case's position plus one, and the key is found by the same position, so the enumeration's order
 * ties all three together. An external scan alone adds its text to the JSON.
 */
#include "OVAVModels/ScanType.hpp"

#include "OVModels/Coding/KeyedCase.hpp"

#include "Support/Hashing.hpp"

#include <array>
#include <string_view>

namespace OVAVModels {

namespace {

// Indexed by Case, so an entry must move together with its enumerator.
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
    // Matches operator==, which compares the text for external scans alone.
    if (case_ == Case::externalScan) {
        Support::hashCombine(seed, std::hash<std::string>{}(text_));
    }
    return seed;
}

} // namespace OVAVModels

using OVAVModels::ScanType;

ScanType Support::Coding::Coding<ScanType>::decode(const Decoder& decoder)
{
    const auto found = OVModels::KeyedCase::decode(decoder, OVAVModels::keys);
    const auto scanCase = static_cast<ScanType::Case>(found.index);
    if (scanCase == ScanType::Case::externalScan) {
        return ScanType::externalScan(found.payload.decode<std::string>("_0"));
    }
    // Index 3 becomes id 4, which rawValue turns back into scheduledFull; indexes 0 to 6 give ids
    // 1 to 7, so the optional holds a value.
    return *ScanType::rawValue(static_cast<std::int64_t>(found.index) + 1);
}

void Support::Coding::Coding<ScanType>::encode(Encoder& encoder, const ScanType& value)
{
    const std::string_view key = OVAVModels::jsonKey(value.kind());
    if (value.isExternalScan()) {
        OVModels::KeyedCase::encode(encoder, key, value.externalText());
    } else {
        OVModels::KeyedCase::encode(encoder, key);
    }
}
