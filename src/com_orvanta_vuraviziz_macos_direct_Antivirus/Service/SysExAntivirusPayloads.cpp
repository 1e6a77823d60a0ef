/*
 * Turns quarantine records, errors, the setup configuration and scan results into JSON payloads
 * and back, and checks the shape of what arrives. Quarantine records pass their texts through
 * textFromBytes on the way out and bytesFromText on the way in, so the two functions must stay
 * exact inverses. The payload decoders for errors, configurations and scan results read through
 * ArgumentReader, which refuses unknown keys first and then checks a value's type when it is asked
 * for. A refused argument ends in a PayloadError, while an unreadable quarantine record ends in a
 * decoding error.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"

#include "OVAVModels/RecordListCoding.hpp"
#include "Platform/Text/Utf8.hpp"
#include "Support/Coding/Coding.hpp"

#include <algorithm>
#include <any>
#include <limits>

namespace Antivirus {

using Platform::XPC::Payload;
using Platform::XPC::PayloadError;

namespace {

// Being noreturn lets the readers below use a value straight after their check, and lets asInt64
// end without a return. With "pid" and "is out of range" the message reads: argument "pid" is out
// of range.
[[noreturn]] void refuse(std::string_view name, std::string_view why)
{
    throw PayloadError("argument \"" + std::string(name) + "\" " + std::string(why));
}

// Takes whole numbers only: a JSON number held as floating point, such as 3.0, is refused along
// with texts and booleans.
std::int64_t asInt64(const Payload& value, std::string_view name)
{
    // The unsigned case comes first because is_number_integer is also true for unsigned values.
    // Without the range check 9223372036854775808, one above the largest signed value, would turn
    // negative in the cast.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            refuse(name, "is out of range");
        }
        return static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    refuse(name, "is not an integer");
}

// Tells an absent key (a null pointer) from a key present with a JSON null (a pointer to that
// null); the two ArgumentReader lookups then treat both alike. The pointer refers into the object
// and is good only while that object lives unchanged.
const Payload* member(const Payload& object, std::string_view name)
{
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
}

// Raw bytes 0x80 to 0xFF are carried as the last 128 code points of Unicode: 0x80 becomes U+10FF80
// and 0xFF becomes U+10FFFF. Both sides of the connection, and records already stored, depend on
// this value.
constexpr char32_t kByteBase = 0x10FF00;

bool isByteCharacter(char32_t scalar) { return scalar >= kByteBase + 0x80 && scalar <= kByteBase + 0xFF; }

void appendByte(std::string& out, unsigned char byte) { Platform::Utf8::append(out, kByteBase + byte); }

// A copy of the record with every text passed through `convert`.
template <typename Convert>
OVAVModels::QuarantineFileData convertTexts(const OVAVModels::QuarantineFileData& r, const Convert& convert)
{
    const auto optional = [&](const std::optional<std::string>& text) {
        return text ? std::optional<std::string>(convert(*text)) : std::nullopt;
    };
    auto scanType = r.scanType();
    // Only an external scan type carries a text of its own, so only that kind is rebuilt; other
    // scan types pass through as they are.
    if (scanType && scanType->isExternalScan()) {
        scanType = OVAVModels::ScanType::externalScan(convert(scanType->externalText()));
    }
    // The constructor takes its values by position and several neighbours share a type, so a
    // swapped pair could compile unnoticed. A new text field must go through `convert` here, or it
    // would reach the encoder as raw bytes.
    return OVAVModels::QuarantineFileData(convert(r.id()), convert(r.path()), convert(r.quarantinePath()), r.date(),
                                          r.type(), convert(r.fileName()), convert(r.fileExtension()), r.size(),
                                          scanType, r.fileType(), optional(r.systemFileType()),
                                          optional(r.malwareName()), optional(r.malwareMessage()), r.malwareType(),
                                          r.isMalwareRemovable(), r.isSelected(), r.isExpanded(),
                                          r.foundInRealTime(), r.fileStatus());
}

// The encoder takes only UTF-8, so the texts are carried before encoding and after decoding.
nlohmann::json recordValue(const OVAVModels::QuarantineFileData& record)
{
    return Support::Coding::encodeValue(convertTexts(record, [](std::string_view b) { return textFromBytes(b); }));
}

// The reverse order of recordValue: the value is decoded first and the texts are restored to bytes
// afterwards, since the restored texts need not be UTF-8.
OVAVModels::QuarantineFileData recordFromValue(const nlohmann::json& value)
{
    return convertTexts(Support::Coding::decodeValue<OVAVModels::QuarantineFileData>(value),
                        [](std::string_view t) { return bytesFromText(t); });
}

nlohmann::json recordArray(std::string_view text)
{
    auto document = Support::Coding::parseJSON(text);
    if (!document.is_array()) {
        throw Support::Coding::DecodingError::typeMismatch({}, "expected an array of quarantine records");
    }
    return document;
}

} // namespace

// Valid UTF-8 outside the reserved range stays as it is, so ordinary names look the same on the
// wire. The reserve is only a first guess: an escaped byte takes four bytes in the result.
std::string textFromBytes(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto scalar = Platform::Utf8::decode(bytes, at);
        // Only one byte is escaped before decoding resumes, so a valid character right after a
        // broken sequence is still recognised. For the bytes 61 FF 62 the result is "a", U+10FFFF,
        // "b".
        if (!scalar.valid) {
            appendByte(text, static_cast<unsigned char>(bytes[at]));
            ++at;
            continue;
        }
        // A name may already contain one of the reserved characters. Its own bytes are escaped one
        // by one, so U+10FF80 (F4 8F BE 80) becomes four characters; copied unchanged, it would
        // come back as the single byte 0x80.
        if (isByteCharacter(scalar.value)) {
            for (std::size_t i = 0; i < scalar.length; ++i) {
                appendByte(text, static_cast<unsigned char>(bytes[at + i]));
            }
        } else {
            text.append(bytes.substr(at, scalar.length));
        }
        at += scalar.length;
    }
    return text;
}

// Undoes textFromBytes: a reserved character shrinks to the one byte it stands for and everything
// else, invalid sequences included, is copied. The result may therefore not be valid UTF-8 and
// must not be put into JSON without textFromBytes.
std::string bytesFromText(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = Platform::Utf8::decode(text, at);
        if (scalar.valid && isByteCharacter(scalar.value)) {
            bytes.push_back(static_cast<char>(scalar.value - kByteBase));
        } else {
            bytes.append(text.substr(at, scalar.length));
        }
        // The loop moves on by the decoded length for invalid input too, so it relies on decode
        // reporting at least one byte there.
        at += scalar.length;
    }
    return bytes;
}

std::string encodeQuarantineRecord(const OVAVModels::QuarantineFileData& record)
{
    return Support::Coding::toJSONText(recordValue(record));
}

OVAVModels::QuarantineFileData decodeQuarantineRecord(std::string_view text)
{
    return recordFromValue(Support::Coding::parseJSON(text));
}

std::string encodeQuarantineList(const std::vector<OVAVModels::QuarantineFileData>& records)
{
    // Starts as an explicit array so that no records give an empty list; a default JSON value
    // would be null, which recordArray refuses.
    auto list = nlohmann::json::array();
    for (const auto& record : records) {
        list.push_back(recordValue(record));
    }
    return Support::Coding::toJSONText(list);
}

// The strict reading: the first unreadable record fails the whole list, and the error names its
// index and, through readableId, the record concerned. A document that is not an array fails in
// recordArray, before any index exists.
std::vector<OVAVModels::QuarantineFileData> decodeQuarantineList(std::string_view text)
{
    const auto document = recordArray(text);
    std::vector<OVAVModels::QuarantineFileData> records;
    records.reserve(document.size());
    for (std::size_t index = 0; index < document.size(); ++index) {
        try {
            records.push_back(recordFromValue(document[index]));
        } catch (const Support::Coding::DecodingError& error) {
            throw OVAVModels::RecordListDecodingError(error, index, OVAVModels::detail::readableId(document[index]));
        }
    }
    return records;
}

// The lenient counterpart of decodeQuarantineList: with three records and the second unreadable,
// it returns two and reports 1 skipped. Only a DecodingError from a single record is passed over;
// a text that is not an array still throws, and then `skipped` is left untouched.
std::vector<OVAVModels::QuarantineFileData> decodeReadableQuarantineRecords(std::string_view text,
                                                                            std::size_t* skipped)
{
    std::vector<OVAVModels::QuarantineFileData> records;
    std::size_t unreadable = 0;
    for (const auto& element : recordArray(text)) {
        try {
            records.push_back(recordFromValue(element));
        } catch (const Support::Coding::DecodingError&) {
            ++unreadable;
        }
    }
    if (skipped) {
        *skipped = unreadable;
    }
    return records;
}

// Unknown keys are refused up front, but a missing key shows only when a reader method asks for
// it. A key added to an encoder must therefore be added to the matching list of allowed names as
// well.
ArgumentReader::ArgumentReader(const Payload& arguments, std::initializer_list<std::string_view> allowed)
    : arguments_(arguments)
{
    if (!arguments.is_object()) {
        throw PayloadError("arguments are not an object");
    }
    for (const auto& item : arguments.items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            refuse(item.key(), "is not expected");
        }
    }
}

// The class function hides the free one of the same name, hence the qualified call. A null counts
// as missing, so the required readers never see one.
const Payload& ArgumentReader::member(std::string_view name) const
{
    const Payload* value = Antivirus::member(arguments_, name);
    if (!value || value->is_null()) {
        refuse(name, "is missing");
    }
    return *value;
}

// Gives the value without checking its type; the caller has to do that before using it.
const Payload* ArgumentReader::optional(std::string_view name) const
{
    const Payload* value = Antivirus::member(arguments_, name);
    return value && !value->is_null() ? value : nullptr;
}

std::string ArgumentReader::string(std::string_view name) const
{
    const auto& value = member(name);
    if (!value.is_string()) {
        refuse(name, "is not a string");
    }
    return value.get<std::string>();
}

bool ArgumentReader::boolean(std::string_view name) const
{
    const auto& value = member(name);
    if (!value.is_boolean()) {
        refuse(name, "is not a boolean");
    }
    return value.get<bool>();
}

std::int64_t ArgumentReader::int64(std::string_view name) const { return asInt64(member(name), name); }

// Reads at full width first, so 2147483648 is refused here instead of wrapping to a negative
// number.
std::int32_t ArgumentReader::int32(std::string_view name) const
{
    const auto value = int64(name);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        refuse(name, "is out of range");
    }
    return static_cast<std::int32_t>(value);
}

// One element of another type refuses the whole list, so no partial result is returned. An empty
// list is accepted and gives an empty vector.
std::vector<std::string> ArgumentReader::strings(std::string_view name) const
{
    const auto& value = member(name);
    if (!value.is_array()) {
        refuse(name, "is not a list");
    }
    std::vector<std::string> result;
    result.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            refuse(name, "holds an element that is not a string");
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

// For values written with textFromBytes; string() would leave the reserved characters in place and
// the path would name a different file.
std::string ArgumentReader::path(std::string_view name) const { return bytesFromText(string(name)); }

std::vector<std::string> ArgumentReader::paths(std::string_view name) const
{
    auto result = strings(name);
    for (auto& path : result) {
        path = bytesFromText(path);
    }
    return result;
}

const Payload& ArgumentReader::object(std::string_view name) const
{
    const auto& value = member(name);
    if (!value.is_object()) {
        refuse(name, "is not an object");
    }
    return value;
}

Payload encodeError(const Platform::Error& error)
{
    Payload encoded{{"domain", error.domain()}, {"code", error.code()}};
    // Only an error that carries its own text sends it (it may name a file: any bytes cross).
    const auto found = error.userInfo().find(Platform::NSLocalizedDescriptionKey);
    if (found != error.userInfo().end()) {
        // The pointer form of any_cast gives null for a value of another type instead of throwing,
        // so such a description is simply left out.
        if (const auto* text = std::any_cast<std::string>(&found->second)) {
            encoded["description"] = textFromBytes(*text);
        }
    }
    return encoded;
}

Platform::Error decodeError(const Payload& payload)
{
    const ArgumentReader reader(payload, {"domain", "code", "description"});
    Platform::Error::UserInfo userInfo;
    if (reader.optional("description")) {
        userInfo.emplace(std::string(Platform::NSLocalizedDescriptionKey), reader.path("description"));
    }
    return Platform::Error(reader.string("domain"), reader.int64("code"), std::move(userInfo));
}

Payload encodeOptionalError(const std::optional<Platform::Error>& error)
{
    return error ? encodeError(*error) : Payload(nullptr);
}

// The null check has to come first, because decodeError refuses anything that is not an object.
std::optional<Platform::Error> decodeOptionalError(const Payload& payload)
{
    if (payload.is_null()) {
        return std::nullopt;
    }
    return decodeError(payload);
}

Payload encodeSetupConfiguration(const AntivirusSetupConfiguration& configuration)
{
    return Payload{{"productId", configuration.productId},
                   {"updateFolderPath", configuration.updateFolderPath},
                   {"realmFilePath", configuration.realmFilePath},
                   {"clqFileFolderPath", configuration.clqFileFolderPath},
                   {"mainAppPath", configuration.mainAppPath}};
}

AntivirusSetupConfiguration decodeSetupConfiguration(const Payload& payload)
{
    const ArgumentReader reader(payload,
                                {"productId", "updateFolderPath", "realmFilePath", "clqFileFolderPath", "mainAppPath"});
    // The values are given by position, so their order must match the members of
    // AntivirusSetupConfiguration. All five are required: a null or absent one is refused, while
    // an empty text passes.
    return AntivirusSetupConfiguration{reader.string("productId"), reader.string("updateFolderPath"),
                                       reader.string("realmFilePath"), reader.string("clqFileFolderPath"),
                                       reader.string("mainAppPath")};
}

// Absent optional values are written as null, so the nine keys are present in each payload;
// decodeScanResult reads those nulls back as absent. The malware type travels as a text, the other
// enumerated values as integers.
Payload encodeScanResult(const AntivirusScanResult& result)
{
    Payload payload{{"type", OVAVModels::rawValue(result.type)},
                    {"scanType", result.scanType ? Payload(result.scanType->id()) : Payload(nullptr)},
                    {"filePath", textFromBytes(result.filePath)},
                    {"fileType", result.fileType ? Payload(OVAVModels::rawValue(*result.fileType)) : Payload(nullptr)},
                    {"fileRecursionLevel", result.fileRecursionLevel},
                    {"malwareName", result.malwareName ? Payload(*result.malwareName) : Payload(nullptr)},
                    {"malwareMessage", result.malwareMessage ? Payload(*result.malwareMessage) : Payload(nullptr)},
                    {"malwareType", result.malwareType ? Payload(std::string(OVAVModels::rawValue(*result.malwareType)))
                                                       : Payload(nullptr)},
                    {"isMalwareRemovable", result.isMalwareRemovable}};
    return payload;
}

// Only "filePath" and "type" are required. Any other key may be absent or null, and its member
// then keeps the value a fresh AntivirusScanResult has; a value of the wrong JSON type is still
// refused.
AntivirusScanResult decodeScanResult(const Payload& payload)
{
    const ArgumentReader reader(payload, {"type", "scanType", "filePath", "fileType", "fileRecursionLevel",
                                          "malwareName", "malwareMessage", "malwareType", "isMalwareRemovable"});
    AntivirusScanResult result;
    result.filePath = reader.path("filePath");
    // An integer that matches no result type is refused, since the result cannot be built without
    // one.
    const auto type = OVAVModels::antivirusScanResultTypeFromRawValue(reader.int64("type"));
    if (!type) {
        refuse("type", "names no result type");
    }
    result.type = *type;
    if (const auto* scanType = reader.optional("scanType")) {
        result.scanType = OVAVModels::ScanType::rawValue(asInt64(*scanType, "scanType"));
    }
    if (const auto* fileType = reader.optional("fileType")) {
        result.fileType = OVAVModels::antivirusFileTypeFromRawValue(asInt64(*fileType, "fileType"));
    }
    if (const auto* level = reader.optional("fileRecursionLevel")) {
        result.fileRecursionLevel = asInt64(*level, "fileRecursionLevel");
    }
    // Separates absent from wrong: a missing or null text gives an empty optional, but a number or
    // boolean in its place throws.
    const auto text = [&](std::string_view name) -> std::optional<std::string> {
        const auto* value = reader.optional(name);
        if (!value) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            refuse(name, "is not a string");
        }
        return value->get<std::string>();
    };
    result.malwareName = text("malwareName");
    result.malwareMessage = text("malwareMessage");
    if (const auto malwareType = text("malwareType")) {
        result.malwareType = OVAVModels::antivirusMalwareTypeFromRawValue(*malwareType);
    }
    if (const auto* removable = reader.optional("isMalwareRemovable")) {
        if (!removable->is_boolean()) {
            refuse("isMalwareRemovable", "is not a boolean");
        }
        result.isMalwareRemovable = removable->get<bool>();
    }
    return result;
}

} // namespace Antivirus
