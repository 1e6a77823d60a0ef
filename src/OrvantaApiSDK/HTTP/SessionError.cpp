/*
 * Fixes the what() text of a session error when it is constructed: the kind picks a set phrase,
 * and a failed task also gets its two numeric codes.
 */
#include "OrvantaApiSDK/HTTP/SessionError.hpp"

namespace OrvantaApiSDK::HTTP {

namespace {

std::string describe(SessionError::Kind kind, URLErrorCode code, int curlCode)
{
    switch (kind) {
    case SessionError::Kind::explicitlyCancelled: return "request cancelled";
    case SessionError::Kind::invalidURL: return "invalid URL";
    case SessionError::Kind::requestRefused: return "request refused before sending";
    case SessionError::Kind::requestAdaptationFailed: return "request adaptation failed";
    case SessionError::Kind::requestRetryFailed: return "request retry failed";
    case SessionError::Kind::sessionInvalidated: return "session invalidated";
    // Leaves the switch for the text with numbers below. There is no default label, so a kind that
    // is not listed here would end up there as well.
    case SessionError::Kind::sessionTaskFailed: break;
    }
    // The URL error prints as its position in URLErrorCode, so timedOut reads as 3; reordering
    // that enum changes the message.
    return "session task failed (URL error " + std::to_string(static_cast<int>(code)) + ", curl "
           + std::to_string(curlCode) + ")";
}

} // namespace

SessionError::SessionError(Kind kind, URLErrorCode code, int curlCode)
    : std::runtime_error(describe(kind, code, curlCode)), kind_(kind), code_(code), curlCode_(curlCode)
{
}

} // namespace OrvantaApiSDK::HTTP
