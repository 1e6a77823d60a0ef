#include "Support/Coding/CodingErrors.hpp"

namespace Support::Coding {

namespace {

std::string where(const CodingPath& path)
{
    return path.empty() ? std::string("at the top level") : "at " + path.description();
}

std::string decodingMessage(DecodingErrorKind kind, const CodingPath& path, const std::string& description,
                            const std::string& underlying)
{
    std::string message = "DecodingError." + std::string(toString(kind)) + " " + where(path) + ": " + description;
    if (!underlying.empty()) {
        message += " (" + underlying + ")";
    }
    return message;
}

} // namespace

std::string_view toString(DecodingErrorKind kind) noexcept
{
    switch (kind) {
    case DecodingErrorKind::typeMismatch: return "typeMismatch";
    case DecodingErrorKind::valueNotFound: return "valueNotFound";
    case DecodingErrorKind::keyNotFound: return "keyNotFound";
    case DecodingErrorKind::dataCorrupted: return "dataCorrupted";
    }
    return "unknown";
}

DecodingError::DecodingError(Kind kind, CodingPath codingPath, std::string debugDescription, std::string underlyingError)
    : std::runtime_error(decodingMessage(kind, codingPath, debugDescription, underlyingError))
    , kind_(kind)
    , codingPath_(std::move(codingPath))
    , debugDescription_(std::move(debugDescription))
    , underlyingError_(std::move(underlyingError))
{
}

DecodingError DecodingError::typeMismatch(CodingPath path, std::string debugDescription)
{
    return DecodingError(Kind::typeMismatch, std::move(path), std::move(debugDescription));
}

DecodingError DecodingError::valueNotFound(CodingPath path, std::string debugDescription)
{
    return DecodingError(Kind::valueNotFound, std::move(path), std::move(debugDescription));
}

DecodingError DecodingError::keyNotFound(CodingPath path, std::string debugDescription)
{
    return DecodingError(Kind::keyNotFound, std::move(path), std::move(debugDescription));
}

DecodingError DecodingError::dataCorrupted(CodingPath path, std::string debugDescription, std::string underlyingError)
{
    return DecodingError(Kind::dataCorrupted, std::move(path), std::move(debugDescription), std::move(underlyingError));
}

EncodingError::EncodingError(CodingPath codingPath, std::string debugDescription)
    : std::runtime_error("EncodingError.invalidValue " + where(codingPath) + ": " + debugDescription)
    , codingPath_(std::move(codingPath))
    , debugDescription_(std::move(debugDescription))
{
}

EncodingError EncodingError::invalidValue(CodingPath path, std::string debugDescription)
{
    return EncodingError(std::move(path), std::move(debugDescription));
}

CodingUsageError::CodingUsageError(const CodingPath& path, const std::string& message)
    : std::logic_error("Coding misuse " + where(path) + ": " + message)
{
}

} // namespace Support::Coding
