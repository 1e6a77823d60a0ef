#pragma once
// One entry of the shipped exclusion resource "AntivirusExclusionList.json".

#include "Support/Coding/Coding.hpp"

#include <string>

namespace Antivirus {

struct StoredAntivirusExclusionData {
    bool isPlatformBinary = false;
    std::string path;
    std::string signingID;

    friend bool operator==(const StoredAntivirusExclusionData&, const StoredAntivirusExclusionData&) = default;
};

} // namespace Antivirus

// Every key required; encoding writes isPlatformBinary, path, signingID in that order.
template <>
struct Support::Coding::Coding<Antivirus::StoredAntivirusExclusionData> {
    static Antivirus::StoredAntivirusExclusionData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const Antivirus::StoredAntivirusExclusionData& value);
};
