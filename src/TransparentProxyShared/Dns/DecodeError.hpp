#pragma once
// The failures of the DNS codec. Decoding raises the first fault met in reading order; encoding
// refuses a message whose values do not fit their wire fields.

#include <exception>
#include <string>
#include <string_view>

namespace TransparentProxyShared {

enum class DecodeError {
    invalidMessageSize,
    invalidLabelSize,
    invalidLabelOffset,
    unicodeDecodingError,
    invalidIntegerSize,
    invalidIPAddress,
    invalidDataSize,
    invalidQuestion,
};

std::string_view toString(DecodeError error) noexcept;

// Thrown by Message::deserialize and Message::deserializeTCP.
class DnsDecodingError : public std::exception {
public:
    explicit DnsDecodingError(DecodeError error) noexcept : error_(error) {}
    DecodeError error() const noexcept { return error_; }
    const char* what() const noexcept override;

private:
    DecodeError error_;
};

// Thrown by the encoder for a value that its wire field cannot hold (or that would not read back):
// a count, data length or stream length over 65535, a label over 63 bytes, a name over 255
// bytes, a text string over 255 bytes or empty, text that is not UTF-8.
class DnsEncodingError : public std::exception {
public:
    explicit DnsEncodingError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace TransparentProxyShared
