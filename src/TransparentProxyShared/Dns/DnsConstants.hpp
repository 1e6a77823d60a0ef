#pragma once
// The numeric fields of DNS headers, questions and records. They are plain integers with named
// values, so a field can hold any value of its width, named or not.

#include <cstdint>
#include <string_view>

namespace TransparentProxyShared {

using RecordType = std::uint16_t;
using InternetClass = std::uint16_t;
using OperationCode = std::uint8_t;
using ReturnCode = std::uint8_t;

namespace RecordTypes {
inline constexpr RecordType host = 1;
inline constexpr RecordType nameServer = 2;
inline constexpr RecordType alias = 5;
inline constexpr RecordType startOfAuthority = 6;
inline constexpr RecordType pointer = 12;
inline constexpr RecordType mailExchange = 15;
inline constexpr RecordType text = 16;
inline constexpr RecordType host6 = 28;
inline constexpr RecordType service = 33;
inline constexpr RecordType incrementalZoneTransfer = 251;
inline constexpr RecordType standardZoneTransfer = 252;
inline constexpr RecordType all = 255;
} // namespace RecordTypes

// "A", "AAAA", "*", ... for the named types; "Unknown" for every other value.
std::string_view recordTypeDescription(std::uint16_t value) noexcept;

namespace InternetClasses {
inline constexpr InternetClass internet = 1;
inline constexpr InternetClass chaos = 3;
inline constexpr InternetClass hesiod = 4;
inline constexpr InternetClass none = 254;
inline constexpr InternetClass any = 255;
} // namespace InternetClasses

namespace OperationCodes {
inline constexpr OperationCode query = 0;
inline constexpr OperationCode inverseQuery = 1;
inline constexpr OperationCode statusRequest = 2;
inline constexpr OperationCode notify = 4;
inline constexpr OperationCode update = 5;
} // namespace OperationCodes

namespace ReturnCodes {
inline constexpr ReturnCode noError = 0;
inline constexpr ReturnCode formatError = 1;
inline constexpr ReturnCode serverFailure = 2;
inline constexpr ReturnCode nonExistentDomain = 3;
inline constexpr ReturnCode notImplemented = 4;
inline constexpr ReturnCode queryRefused = 5;
inline constexpr ReturnCode nameExistsWhenItShouldNot = 6;
inline constexpr ReturnCode rrSetExistsWhenItShouldNot = 7;
inline constexpr ReturnCode rrSetThatShouldExistDoestNot = 8;
inline constexpr ReturnCode serverNotAuthoritativeForZone = 9;
inline constexpr ReturnCode nameNotContainedInZone = 10;
} // namespace ReturnCodes

enum class MessageType : std::uint8_t { query = 0, response = 1 };

} // namespace TransparentProxyShared
