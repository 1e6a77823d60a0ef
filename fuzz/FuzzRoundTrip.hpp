#pragma once
// What every record fuzz target checks: anything that decodes writes a text that reads back and
// writes the same text again.

#include "Support/Coding/Coding.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

namespace FuzzSupport {

inline void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// `inspect` sees each decoded value first, for checks of what a value computes from its input.
template <typename T, typename Inspect>
void roundTrip(std::string_view text, Inspect&& inspect)
{
    std::string written;
    try {
        const T value = Support::Coding::decode<T>(text);
        inspect(value);
        written = Support::Coding::encode(value);
    } catch (const Support::Coding::DecodingError&) {
        return;
    }
    require(Support::Coding::encode(Support::Coding::decode<T>(written)) == written);
}

template <typename T>
void roundTrip(std::string_view text)
{
    roundTrip<T>(text, [](const T&) {});
}

} // namespace FuzzSupport
