#pragma once
// Internet date-time text (RFC 3339's profile of ISO 8601) for JSON dates:
//
//   YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
//
// Strict: four-digit year, two-digit fields, upper-case T and Z, a colon in the offset, a real
// calendar day, hours 00-23, minutes and seconds 00-59 (no leap second), offsets up to 23:59,
// 1 to 9 fraction digits. The date keeps every fraction digit a double can hold (the platform's
// formatter keeps milliseconds only).

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Decoder.hpp"

#include <optional>
#include <string_view>

namespace OVModels {

// One of the two formats: with fractional seconds (required) or without (none allowed).
std::optional<Platform::Date> parseInternetDateTime(std::string_view text, bool withFractionalSeconds);

// The date the text denotes: with fractional seconds first, then without; none when neither fits.
std::optional<Platform::Date> getDateFromTimestamp(std::string_view text);

// The JSON date-decoding strategy for ISO 8601 texts: reads a string (a decoder error when the
// value is not one) and parses it as getDateFromTimestamp does; otherwise dataCorrupted with the
// debug description "Invalid date format: " followed by the text. Built once per process.
const Support::Coding::DateDecodingStrategy& defaultISO8601();

} // namespace OVModels
