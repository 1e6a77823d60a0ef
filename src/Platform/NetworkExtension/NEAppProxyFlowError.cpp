/*
 * Builds flow errors from a code and recognises them again by domain and number together. The
 * description is only for people to read; isFlowError does not look at it.
 */
#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"

#include <string>

namespace Platform::NetworkExtension {

namespace {

const char* flowErrorDescription(NEAppProxyFlowErrorCode code)
{
    switch (code) {
    case NEAppProxyFlowErrorCode::notConnected: return "The flow is not connected";
    case NEAppProxyFlowErrorCode::peerReset: return "The remote peer reset the flow";
    case NEAppProxyFlowErrorCode::hostUnreachable: return "The remote host is unreachable";
    case NEAppProxyFlowErrorCode::invalidArgument: return "An invalid argument was passed to a flow method";
    case NEAppProxyFlowErrorCode::aborted: return "The flow was aborted";
    case NEAppProxyFlowErrorCode::refused: return "The flow was refused";
    case NEAppProxyFlowErrorCode::timedOut: return "The flow timed out";
    case NEAppProxyFlowErrorCode::internal: return "An internal error occurred on the flow";
    case NEAppProxyFlowErrorCode::datagramTooLarge: return "The datagram is too large";
    case NEAppProxyFlowErrorCode::readAlreadyPending: return "A read operation on the flow is already pending";
    }
    // Reached when the code holds a number outside the enumerators, which a cast can produce.
    // makeFlowError then leaves the user info empty but keeps the number.
    return nullptr;
}

} // namespace

Error makeFlowError(NEAppProxyFlowErrorCode code)
{
    Error::UserInfo info;
    if (const char* text = flowErrorDescription(code)) {
        info.emplace(std::string(NSLocalizedDescriptionKey), std::string(text));
    }
    return Error(std::string(NEAppProxyFlowErrorDomain), static_cast<std::int64_t>(code), std::move(info));
}

// The domain has to match too, since numbers repeat between domains: code 10 in the POSIX domain
// is not readAlreadyPending.
bool isFlowError(const Error& error, NEAppProxyFlowErrorCode code) noexcept
{
    return error.domain() == NEAppProxyFlowErrorDomain && error.code() == static_cast<std::int64_t>(code);
}

} // namespace Platform::NetworkExtension
