#pragma once
// The error a decoding raises, for tests of the coding layer.

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>

namespace CodingTestSupport {

// The error decoding `json` as a T raises, or nothing when it decodes.
template <class T>
std::optional<Support::Coding::DecodingError> failureOf(const std::string& json,
                                                        const Support::Coding::DecodingOptions& options = {})
{
    try {
        (void)Support::Coding::decode<T>(json, options);
    } catch (const Support::Coding::DecodingError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace CodingTestSupport
