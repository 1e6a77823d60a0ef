/*
 * Maps an exclusion entry to and from a keyed container; decode and encode spell the same three
 * keys, so a renamed key must change in both or written entries no longer read back.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/StoredAntivirusExclusionData.hpp"

namespace Support::Coding {

Antivirus::StoredAntivirusExclusionData Coding<Antivirus::StoredAntivirusExclusionData>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    Antivirus::StoredAntivirusExclusionData value;
    // The struct's default of false does not stand in for an absent key, since each key is
    // required.
    value.isPlatformBinary = c.decode<bool>("isPlatformBinary");
    value.path = c.decode<std::string>("path");
    value.signingID = c.decode<std::string>("signingID");
    return value;
}

void Coding<Antivirus::StoredAntivirusExclusionData>::encode(Encoder& encoder,
                                                             const Antivirus::StoredAntivirusExclusionData& value)
{
    auto c = encoder.container();
    c.encode("isPlatformBinary", value.isPlatformBinary);
    c.encode("path", value.path);
    c.encode("signingID", value.signingID);
}

} // namespace Support::Coding
