#pragma once
// The values that cross between the main application and the extension, as JSON: a strict
// reader of call arguments (every member checked by name and type, unknown members refused),
// errors as {"domain", "code"}, the set-up configuration and the scan result.
//
// Readers throw Platform::XPC::PayloadError with the member's name, so a refused call is
// answered with badPayload and the connection carries on.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AntivirusSetupConfiguration.hpp"

#include "OVAVModels/QuarantineFileData.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/XPC/Message.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Antivirus {

// Paths cross as JSON strings, which hold only UTF-8, while a file name may be any bytes. Text
// that is UTF-8 stays as it is; every other byte becomes the private-use character U+10FF00 +
// the byte, and so does each byte of those 128 characters themselves (U+10FF80 to U+10FFFF), so
// bytesFromText gives back exactly the bytes that went in.
std::string textFromBytes(std::string_view bytes);
std::string bytesFromText(std::string_view text);

// A quarantine record or list as JSON text, every string in it carried as above.
std::string encodeQuarantineRecord(const OVAVModels::QuarantineFileData& record);
OVAVModels::QuarantineFileData decodeQuarantineRecord(std::string_view text);
std::string encodeQuarantineList(const std::vector<OVAVModels::QuarantineFileData>& records);
// Whole or not at all (the extension replaces its records with it): a DecodingError names the
// first element that does not decode.
std::vector<OVAVModels::QuarantineFileData> decodeQuarantineList(std::string_view text);
// Every element that decodes; `skipped` (when given) counts the others, which hide nothing else.
std::vector<OVAVModels::QuarantineFileData> decodeReadableQuarantineRecords(std::string_view text,
                                                                            std::size_t* skipped = nullptr);

// The arguments of one call: a JSON object whose members are exactly the declared ones (those
// marked optional may be missing or null).
class ArgumentReader {
public:
    // PayloadError when `arguments` is not an object or holds a member not in `allowed`.
    // Keeps a reference to `arguments`, so a temporary is refused.
    ArgumentReader(const Platform::XPC::Payload& arguments, std::initializer_list<std::string_view> allowed);
    ArgumentReader(Platform::XPC::Payload&& arguments, std::initializer_list<std::string_view> allowed) = delete;

    std::string string(std::string_view name) const;
    bool boolean(std::string_view name) const;
    std::int64_t int64(std::string_view name) const;
    std::int32_t int32(std::string_view name) const;
    std::vector<std::string> strings(std::string_view name) const;
    // Texts made by textFromBytes, given back as their bytes.
    std::string path(std::string_view name) const;
    std::vector<std::string> paths(std::string_view name) const;
    const Platform::XPC::Payload& object(std::string_view name) const;
    // Absent or null gives none; any other type is refused.
    const Platform::XPC::Payload* optional(std::string_view name) const;

private:
    const Platform::XPC::Payload& member(std::string_view name) const;
    const Platform::XPC::Payload& arguments_;
};

// {"domain": text, "code": integer}, and "description" (text) when the error carries its own
// text under NSLocalizedDescriptionKey; nothing else.
Platform::XPC::Payload encodeError(const Platform::Error& error);
Platform::Error decodeError(const Platform::XPC::Payload& payload);
// Null for none.
Platform::XPC::Payload encodeOptionalError(const std::optional<Platform::Error>& error);
std::optional<Platform::Error> decodeOptionalError(const Platform::XPC::Payload& payload);

// The five texts under their names; every one required.
Platform::XPC::Payload encodeSetupConfiguration(const AntivirusSetupConfiguration& configuration);
AntivirusSetupConfiguration decodeSetupConfiguration(const Platform::XPC::Payload& payload);

// The nine members with integers for the type (0-4), scan type id (1-8), file type (4, 1, 2), the
// malware type by its name. On reading, "filePath" and a valid "type" are required; a scan type
// or file type outside its values, or an unknown malware name, reads as none; a missing
// "isMalwareRemovable" as false; scan type 8 as an external scan without text. The path crosses
// as textFromBytes makes it.
Platform::XPC::Payload encodeScanResult(const AntivirusScanResult& result);
AntivirusScanResult decodeScanResult(const Platform::XPC::Payload& payload);

} // namespace Antivirus
