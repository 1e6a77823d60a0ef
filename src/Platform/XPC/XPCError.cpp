/*
 * Turns failure codes into text, into Failure values and from there into the platform error or an
 * exception. Failures made from an ErrorCode carry errorDomain, so is() compares the domain too:
 * 4099 in another domain is not a connectionInvalid.
 */
#include "Platform/XPC/XPCError.hpp"

#include <utility>

namespace Platform::XPC {

std::string_view toString(ErrorCode code) noexcept
{
    switch (code) {
    case ErrorCode::connectionInterrupted: return "connection interrupted";
    case ErrorCode::connectionInvalid: return "connection invalid";
    case ErrorCode::timedOut: return "timed out";
    case ErrorCode::badPayload: return "payload refused";
    case ErrorCode::unknownMethod: return "unknown method";
    case ErrorCode::noReply: return "no reply";
    case ErrorCode::badReply: return "unreadable reply";
    case ErrorCode::handlerFailed: return "handler failed";
    }
    // Reached only by a value cast from a number that is no enumerator.
    return "unknown error";
}

Failure Failure::of(ErrorCode code, std::string message)
{
    return Failure{std::string(errorDomain), static_cast<std::int64_t>(code), std::move(message)};
}

bool Failure::is(ErrorCode code) const noexcept
{
    return domain == errorDomain && this->code == static_cast<std::int64_t>(code);
}

Platform::Error Failure::toError() const
{
    Platform::Error::UserInfo info;
    if (!message.empty()) {
        info.emplace(std::string(NSLocalizedDescriptionKey), message);
    }
    return Platform::Error(domain, code, std::move(info));
}

namespace {
std::string xpcErrorText(const Failure& failure)
{
    std::string text = failure.domain + " " + std::to_string(failure.code);
    if (!failure.message.empty()) {
        text += ": " + failure.message;
    }
    return text;
}
} // namespace

// The base class is initialised before failure_, so the text is built while the parameter is still
// whole and only then is it moved.
XPCError::XPCError(Failure failure) : std::runtime_error(xpcErrorText(failure)), failure_(std::move(failure)) {}

} // namespace Platform::XPC
