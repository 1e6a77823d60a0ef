#pragma once
// How a call over a connection can fail. Across the wire an error is {domain, code, message};
// the failures the connection itself produces are in errorDomain with an ErrorCode.

#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::XPC {

inline constexpr std::string_view errorDomain = "Platform.XPC";

enum class ErrorCode : std::int64_t {
    // The peer of a service connection went away; the next call connects again.
    connectionInterrupted = 4097,
    // The connection is closed for good (invalidated here or by the peer, or never opened).
    connectionInvalid = 4099,
    // The reply did not arrive within the call's time limit.
    timedOut = 4100,
    // The receiver refused the call's arguments (wrong shape or type).
    badPayload = 4101,
    // The receiver serves no such method.
    unknownMethod = 4102,
    // The receiver dropped the call without replying.
    noReply = 4103,
    // A reply or message this side cannot read.
    badReply = 4104,
    // The receiver's handler failed with an exception.
    handlerFailed = 4105,
};

std::string_view toString(ErrorCode code) noexcept;

struct Failure {
    std::string domain;
    std::int64_t code = 0;
    std::string message;

    static Failure of(ErrorCode code, std::string message);
    // Whether this is the connection's own failure of that kind.
    bool is(ErrorCode code) const noexcept;
    // The platform error value: domain, code and the message as its localized description.
    Platform::Error toError() const;

    friend bool operator==(const Failure&, const Failure&) = default;
};

// Thrown where a failure has to leave as an exception (a value read from a failed outcome,
// a listener that cannot be opened).
class XPCError : public std::runtime_error {
public:
    explicit XPCError(Failure failure);
    const Failure& failure() const noexcept { return failure_; }

private:
    Failure failure_;
};

// Thrown by a handler (or the decoder it uses) for arguments it refuses: the caller gets a
// badPayload failure with this message and the connection carries on.
class PayloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Platform::XPC
