/*
 * Turns a case and its numbers into an error whose text is built once, in the constructor, so that
 * what() just hands out a pointer and can stay noexcept. Two predicates decide how many numbers
 * that text shows. The factories for cases with a payload reach the constructor directly or
 * through wrapping, while plain keeps such cases from being made without their payload.
 */
#include "PelkoNetworking/PingError.hpp"

namespace PelkoNetworking {

namespace {

bool hasTwoValues(PingError::Case c)
{
    using C = PingError::Case;
    return c == C::checksumMismatch || c == C::identifierMismatch || c == C::invalidSequenceIndex;
}

bool hasOneValue(PingError::Case c)
{
    using C = PingError::Case;
    return c == C::invalidLength || c == C::invalidType || c == C::invalidCode || c == C::socketOptionsSetError;
}

} // namespace

const char* PingError::name(Case c) noexcept
{
    // Without a default label, a compiler that warns about unhandled enumerators can point at a
    // case added without a name. A value outside the enumeration ends at "unknown".
    switch (c) {
    case Case::invalidLength: return "invalidLength";
    case Case::checksumMismatch: return "checksumMismatch";
    case Case::invalidType: return "invalidType";
    case Case::invalidCode: return "invalidCode";
    case Case::identifierMismatch: return "identifierMismatch";
    case Case::invalidSequenceIndex: return "invalidSequenceIndex";
    case Case::packageCreationFailed: return "packageCreationFailed";
    case Case::socketOptionsSetError: return "socketOptionsSetError";
    case Case::unknownValidationError: return "unknownValidationError";
    case Case::socketCreationFailed: return "socketCreationFailed";
    case Case::responseTimeout: return "responseTimeout";
    case Case::unknownHostError: return "unknownHostError";
    case Case::addressLookupError: return "addressLookupError";
    case Case::hostNotFound: return "hostNotFound";
    case Case::addressMemoryError: return "addressMemoryError";
    case Case::requestError: return "requestError";
    case Case::requestTimeout: return "requestTimeout";
    case Case::checksumOutOfBounds: return "checksumOutOfBounds";
    case Case::unexpectedPayloadLength: return "unexpectedPayloadLength";
    case Case::socketNil: return "socketNil";
    case Case::invalidHeaderOffset: return "invalidHeaderOffset";
    case Case::unknownRequestError: return "unknownRequestError";
    case Case::canceled: return "canceled";
    }
    return "unknown";
}

PingError::PingError(Case c, std::int64_t first, std::int64_t second) : case_(c), first_(first), second_(second)
{
    text_ = "PingError.";
    text_.append(name(c));
    // invalidLength with 30 reads PingError.invalidLength(30), checksumMismatch with 1 and 2 reads
    // PingError.checksumMismatch(1, 2); the other cases end after the name.
    if (hasTwoValues(c) || hasOneValue(c)) {
        text_.push_back('(');
        text_.append(std::to_string(first));
        if (hasTwoValues(c)) {
            text_.append(", ");
            text_.append(std::to_string(second));
        }
        text_.push_back(')');
    }
}

PingError PingError::plain(Case c)
{
    // A new case with a payload must be added here or to a predicate, or plain would accept it.
    if (hasOneValue(c) || hasTwoValues(c) || c == Case::packageCreationFailed || c == Case::unknownValidationError ||
        c == Case::socketCreationFailed) {
        throw std::invalid_argument(std::string("PingError.plain: ") + name(c) + " carries a payload");
    }
    return PingError(c);
}

PingError PingError::wrapping(Case c, std::exception_ptr error)
{
    // Both numbers stay 0, so two errors of the same wrapping case compare equal whatever they
    // wrap.
    PingError e(c);
    e.error_ = std::move(error);
    return e;
}

} // namespace PelkoNetworking
