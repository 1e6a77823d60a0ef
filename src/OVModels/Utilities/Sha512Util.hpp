#pragma once
// SHA-512 of a text's UTF-8 bytes.

#include <string>
#include <string_view>

namespace OVModels {

class Sha512Util {
public:
    Sha512Util() = delete;

    // 128 lower-case hexadecimal digits. The bytes are hashed as given: texts that differ only
    // in Unicode normalisation give different digests.
    static std::string sha512Hex(std::string_view string);
};

} // namespace OVModels
