#pragma once
// Conversion between the three-letter and two-letter country codes of ISO 3166-1 (the 249
// officially assigned ones). Input is upper-cased with full Unicode rules, independent of the
// user's locale, and otherwise taken as it is (no trimming). Safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels::CountryCodes {

struct Pair {
    std::string_view alpha3;
    std::string_view alpha2;
};

// The table: every pair once, upper case, no code twice in either column.
const std::array<Pair, 249>& pairs();

// "gbr" -> "GB"; nothing for anything that is not an assigned three-letter code.
std::optional<std::string> alpha3ToAlpha2(std::string_view code);
// "gb" -> "GBR"; nothing for anything that is not an assigned two-letter code.
std::optional<std::string> alpha2ToAlpha3(std::string_view code);

} // namespace OVModels::CountryCodes
