#pragma once
// The errors of coding.
//
// DecodingError: the document does not have the shape the type asks for. Its kind says how:
//   typeMismatch   a value of another kind (a string where a number belongs, true for an
//                  integer, a list where an object belongs);
//   valueNotFound  null where a value is required, or a list read past its end;
//   keyNotFound    a required member is missing;
//   dataCorrupted  the value has the right kind but not a valid content: 12.5 or 300 for an
//                  8-bit integer, bad base64, a malformed UUID or date, text that is not JSON,
//                  an enumeration object without exactly one key.
// The coding path names the offending value; for keyNotFound it ends with the missing key.
//
// EncodingError: a value that JSON cannot hold (a non-finite real, text that is not UTF-8).
//
// CodingUsageError: a Coding specialisation used the encoder wrongly (two values at one place,
// one key written twice). It is a programming error, never caused by input.

#include "Support/Coding/CodingPath.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace Support::Coding {

enum class DecodingErrorKind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

std::string_view toString(DecodingErrorKind kind) noexcept;

// A JSON parser's message without the input text it quotes ("last read: '...'"), so an error
// text never carries document content such as a secret in a malformed document. The position
// and the reason stay. Other messages come back unchanged.
std::string parserMessageWithoutInput(std::string_view message);

class DecodingError : public std::runtime_error {
public:
    using Kind = DecodingErrorKind;

    // underlyingError: a lower layer's message (the JSON parser's), kept apart from the debug
    // description so the description stays a fixed text that callers can match; any input text
    // it quotes is dropped (parserMessageWithoutInput).
    DecodingError(Kind kind, CodingPath codingPath, std::string debugDescription, std::string underlyingError = {});

    static DecodingError typeMismatch(CodingPath path, std::string debugDescription);
    static DecodingError valueNotFound(CodingPath path, std::string debugDescription);
    static DecodingError keyNotFound(CodingPath path, std::string debugDescription);
    static DecodingError dataCorrupted(CodingPath path, std::string debugDescription, std::string underlyingError = {});

    Kind kind() const noexcept { return kind_; }
    const CodingPath& codingPath() const noexcept { return codingPath_; }
    const std::string& debugDescription() const noexcept { return debugDescription_; }
    const std::string& underlyingError() const noexcept { return underlyingError_; }

private:
    Kind kind_;
    CodingPath codingPath_;
    std::string debugDescription_;
    std::string underlyingError_;
};

class EncodingError : public std::runtime_error {
public:
    // The one kind, as the platform has it: the value cannot be written.
    static EncodingError invalidValue(CodingPath path, std::string debugDescription);

    const CodingPath& codingPath() const noexcept { return codingPath_; }
    const std::string& debugDescription() const noexcept { return debugDescription_; }

private:
    EncodingError(CodingPath codingPath, std::string debugDescription);

    CodingPath codingPath_;
    std::string debugDescription_;
};

class CodingUsageError : public std::logic_error {
public:
    CodingUsageError(const CodingPath& path, const std::string& message);
};

} // namespace Support::Coding
