#pragma once
// Bytes that are coded as one base64 text ("AAEC/w=="). A distinct type, so that a
// std::vector<std::uint8_t> keeps the plain rule of every vector: a list of numbers.

#include <cstdint>
#include <vector>

namespace Support::Coding {

struct Data {
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const Data&, const Data&) = default;
};

} // namespace Support::Coding
