// Coding of the user's list records (exclusions, trusted applications, protected folders).
#include "OVAVModels/AntivirusTrustedAppData.hpp"
#include "OVAVModels/ExcludedFileData.hpp"
#include "OVAVModels/RansomwareProtectedFolderData.hpp"

namespace Support::Coding {

using namespace OVAVModels;

// Members are read into locals in table order so an error names the first bad one.
ExcludedFileData Coding<ExcludedFileData>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    // A failed read leaves by exception before the constructor runs, so no half-filled record
    // comes back.
    auto id = c.decode<std::string>("id");
    auto path = c.decode<std::string>("path");
    auto name = c.decode<std::string>("name");
    // size and fileType may be missing, unlike the three members above, so they are asked for with
    // decodeIfPresent.
    auto size = c.decodeIfPresent<std::int64_t>("size");
    auto fileType = c.decodeIfPresent<std::string>("fileType");
    return ExcludedFileData(std::move(id), std::move(path), std::move(name), size, std::move(fileType));
}

// Writes the same keys that decode reads; renaming one here alone would make newly written records
// unreadable.
void Coding<ExcludedFileData>::encode(Encoder& encoder, const ExcludedFileData& value)
{
    auto c = encoder.container();
    c.encode("id", value.id());
    c.encode("path", value.path());
    c.encode("name", value.name());
    c.encodeIfPresent("size", value.size());
    c.encodeIfPresent("fileType", value.fileType());
}

AntivirusTrustedAppData Coding<AntivirusTrustedAppData>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto id = c.decode<std::string>("id");
    auto path = c.decode<std::string>("path");
    auto signingId = c.decodeIfPresent<std::string>("signingId");
    // type goes through the enumeration's own Coding, so a number that names no case fails here
    // and the whole record is refused.
    auto type = c.decode<AntivirusTrustedAppType>("type");
    return AntivirusTrustedAppData(std::move(id), std::move(path), std::move(signingId), type);
}

void Coding<AntivirusTrustedAppData>::encode(Encoder& encoder, const AntivirusTrustedAppData& value)
{
    auto c = encoder.container();
    c.encode("id", value.id());
    c.encode("path", value.path());
    // Mirrors the optional read in decode, which accepts a record without a signingId.
    c.encodeIfPresent("signingId", value.signingId());
    c.encode("type", value.type());
}

// Both members are required; in a list read by decodeRecordList, one folder without its id or path
// makes the whole list fail.
RansomwareProtectedFolderData Coding<RansomwareProtectedFolderData>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto id = c.decode<std::string>("id");
    auto path = c.decode<std::string>("path");
    return RansomwareProtectedFolderData(std::move(id), std::move(path));
}

void Coding<RansomwareProtectedFolderData>::encode(Encoder& encoder, const RansomwareProtectedFolderData& value)
{
    auto c = encoder.container();
    c.encode("id", value.id());
    c.encode("path", value.path());
}

} // namespace Support::Coding
