#pragma once
// Request and answer bodies: bytes that code as one base64 text where a record carries them.

#include "Support/Coding/Data.hpp"

#include <string>
#include <string_view>

namespace OrvantaApiSDK {

using Bytes = Support::Coding::Data;

inline Bytes bytesOf(std::string_view text)
{
    return Bytes{{text.begin(), text.end()}};
}

inline std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.bytes.begin(), bytes.bytes.end());
}

} // namespace OrvantaApiSDK
