#pragma once
// The pinger's error: one case, with the payload that case carries. Compared by case and
// payload; the wrapped errors of the three "any error" cases compare by case only.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace PelkoNetworking {

class PingError : public std::exception {
public:
    enum class Case : std::uint8_t {
        invalidLength,
        checksumMismatch,
        invalidType,
        invalidCode,
        identifierMismatch,
        invalidSequenceIndex,
        packageCreationFailed,
        socketOptionsSetError,
        unknownValidationError,
        socketCreationFailed,
        responseTimeout,
        unknownHostError,
        addressLookupError,
        hostNotFound,
        addressMemoryError,
        requestError,
        requestTimeout,
        checksumOutOfBounds,
        unexpectedPayloadLength,
        socketNil,
        invalidHeaderOffset,
        unknownRequestError,
        canceled,
    };

    static PingError invalidLength(std::int64_t received) { return PingError(Case::invalidLength, received); }
    static PingError checksumMismatch(std::uint16_t received, std::uint16_t calculated)
    {
        return PingError(Case::checksumMismatch, received, calculated);
    }
    static PingError invalidType(std::uint8_t received) { return PingError(Case::invalidType, received); }
    static PingError invalidCode(std::uint8_t received) { return PingError(Case::invalidCode, received); }
    static PingError identifierMismatch(std::uint16_t received, std::uint16_t expected)
    {
        return PingError(Case::identifierMismatch, received, expected);
    }
    static PingError invalidSequenceIndex(std::uint16_t received, std::uint16_t expected)
    {
        return PingError(Case::invalidSequenceIndex, received, expected);
    }
    static PingError socketOptionsSetError(std::int32_t err) { return PingError(Case::socketOptionsSetError, err); }
    static PingError packageCreationFailed(std::exception_ptr error) { return wrapping(Case::packageCreationFailed, error); }
    static PingError unknownValidationError(std::exception_ptr error)
    {
        return wrapping(Case::unknownValidationError, error);
    }
    static PingError socketCreationFailed(std::exception_ptr error) { return wrapping(Case::socketCreationFailed, error); }
    // One of the cases without a payload.
    static PingError plain(Case c);

    Case kind() const noexcept { return case_; }
    // received / err of the one-value cases, received of the two-value ones.
    std::int64_t first() const noexcept { return first_; }
    // calculated / expected of the two-value cases.
    std::int64_t second() const noexcept { return second_; }
    // The wrapped error of packageCreationFailed, unknownValidationError, socketCreationFailed.
    const std::exception_ptr& error() const noexcept { return error_; }

    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const PingError& a, const PingError& b) noexcept
    {
        return a.case_ == b.case_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

    static const char* name(Case c) noexcept;

private:
    explicit PingError(Case c, std::int64_t first = 0, std::int64_t second = 0);
    static PingError wrapping(Case c, std::exception_ptr error);

    Case case_;
    std::int64_t first_;
    std::int64_t second_;
    std::exception_ptr error_;
    std::string text_;
};

} // namespace PelkoNetworking
