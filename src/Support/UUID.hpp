#pragma once
// A 128-bit universally unique identifier. Parsed from its 36-character text in either case;
// its text form is upper-case, as the platform writes it.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Support {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The all-zero identifier.
    constexpr UUID() = default;
    constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static UUID random();
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", hexadecimal digits in either case; nothing else
    // (no braces, no blanks, no missing dashes) parses.
    static std::optional<UUID> fromString(std::string_view text);

    const Bytes& bytes() const noexcept { return bytes_; }
    // 36 characters, upper-case hexadecimal digits in groups of 8-4-4-4-12.
    std::string uuidString() const;

    friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

} // namespace Support

template <>
struct std::hash<Support::UUID> {
    std::size_t operator()(const Support::UUID& id) const noexcept
    {
        std::size_t h = 1469598103934665603ull;
        for (auto b : id.bytes()) {
            h = (h ^ b) * 1099511628211ull;
        }
        return h;
    }
};
