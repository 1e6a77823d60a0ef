/*
 * Finds the single case name an object carries and hands back its position with the nested object,
 * and builds the keys and the empty form used for writing.
 */
#include "OVModels/Coding/KeyedCase.hpp"

#include "Support/Coding/EnumCase.hpp"

namespace OVModels::KeyedCase {

Found decode(const Support::Coding::Decoder& decoder, std::span<const std::string_view> names)
{
    const auto container = decoder.container();
    std::size_t found = names.size();
    std::size_t matches = 0;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (container.contains(names[index])) {
            found = index;
            ++matches;
        }
    }
    // With names {"a","b"}, {"a":{},"x":1} gives index 0, while {"x":1} and {"a":{},"b":{}} throw.
    // Past this check, found is a valid index.
    if (matches != 1) {
        throw Support::Coding::DecodingError::typeMismatch(container.codingPath(),
                                                           "Invalid number of keys found, expected one.");
    }
    return Found{found, container.nestedContainer(names[found])};
}

std::string valueKey(std::size_t index)
{
    std::string key = std::to_string(index);
    key.insert(key.begin(), '_');
    return key;
}

void encode(Support::Coding::Encoder& encoder, std::string_view name)
{
    Support::Coding::encodeEnumCase(encoder, name);
}

} // namespace OVModels::KeyedCase
