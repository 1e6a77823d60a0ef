#pragma once
// The errors with which flows fail their calls: domain "NEAppProxyFlowErrorDomain" and the
// platform's codes, so a relay can tell "read already pending" (10) from the end of a flow.

#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <string_view>

namespace Platform::NetworkExtension {

inline constexpr std::string_view NEAppProxyFlowErrorDomain = "NEAppProxyFlowErrorDomain";
// Errors with POSIX codes; flows are closed with ECONNREFUSED in this domain.
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

enum class NEAppProxyFlowErrorCode : std::int64_t {
    notConnected = 1,
    peerReset = 2,
    hostUnreachable = 3,
    invalidArgument = 4,
    aborted = 5,
    refused = 6,
    timedOut = 7,
    internal = 8,
    datagramTooLarge = 9,
    readAlreadyPending = 10,
};

// An error of the flow domain with a description naming the failure.
Error makeFlowError(NEAppProxyFlowErrorCode code);

bool isFlowError(const Error& error, NEAppProxyFlowErrorCode code) noexcept;

} // namespace Platform::NetworkExtension
