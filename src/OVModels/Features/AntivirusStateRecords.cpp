/*
 * Reads and writes an enumeration case as a JSON object keyed by the case's name, with decoding
 * returning the name's position in the caller's list.
 */
#include "OVModels/Features/AntivirusStateRecords.hpp"

#include "Support/Coding/EnumCase.hpp"

namespace OVModels::KeyedCaseDetail {

std::size_t decodeKeyedCase(const Support::Coding::Decoder& decoder, const std::string_view* names, std::size_t count)
{
    const auto& object = decoder.json();
    if (!object.is_object()) {
        throw decoder.unexpectedValue("Dictionary<String, Any>");
    }
    // Starts one past the last position; it is never used as an index, because zero matches throw
    // first.
    std::size_t found = count;
    std::size_t matches = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (object.contains(std::string(names[i]))) {
            found = i;
            ++matches;
        }
    }
    // Both {} and an object with two known names throw; unknown keys aren't counted.
    if (matches != 1) {
        throw Support::Coding::DecodingError::typeMismatch(decoder.codingPath(), "Invalid number of keys found, expected one.");
    }
    // The case's value must be an object; its members are ignored.
    (void)decoder.container().nestedDecoder(names[found]).container();
    return found;
}

void encodeKeyedCase(Support::Coding::Encoder& encoder, std::string_view name)
{
    Support::Coding::encodeEnumCase(encoder, name);
}

} // namespace OVModels::KeyedCaseDetail
