/*
 * Builds the exceptions that coding throws, with the message text fixed at construction. A
 * decoding error's text joins the kind, the place and the description, then adds a lower layer's
 * message once the document text it quotes has been cut out. The static factories choose the kind
 * and move their arguments into the constructor, which also keeps the parts for the accessors.
 * Encoding and usage errors word the place in the same way.
 */
#include "Support/Coding/CodingErrors.hpp"

#include <algorithm>
#include <array>

namespace Support::Coding {

namespace {

std::string where(const CodingPath& path)
{
    return path.empty() ? std::string("at the top level") : "at " + path.description();
}

// Gives, for example, "DecodingError.typeMismatch at members[2].name: Expected to decode Int32 but
// found a string instead."
std::string decodingMessage(DecodingErrorKind kind, const CodingPath& path, const std::string& description,
                            const std::string& underlying)
{
    std::string message = "DecodingError." + std::string(toString(kind)) + " " + where(path) + ": " + description;
    if (!underlying.empty()) {
        message += " (" + underlying + ")";
    }
    return message;
}

// What the parser names as the expected token; never input text.
constexpr std::array<std::string_view, 16> tokenNames = {
    "<uninitialized>", "true literal",  "false literal", "null literal",  "string literal", "number literal",
    "'['",             "'{'",           "']'",           "'}'",           "':'",            "','",
    "<parse error>",   "end of input", "'[', '{', or a literal", "unknown token"};

} // namespace

// Keeps what precedes the quoted text and, when it is recognised, the expected token after it: "E;
// last read: 'ab'; expected ']'" becomes "E; expected ']'". A second pass changes nothing, as the
// marker is gone.
std::string parserMessageWithoutInput(std::string_view message)
{
    constexpr std::string_view lastRead = "; last read: '";
    constexpr std::string_view expected = "; expected ";
    const auto quoted = message.find(lastRead);
    if (quoted == std::string_view::npos) {
        return std::string(message);
    }
    std::string kept(message.substr(0, quoted));
    // The quoted text may itself hold "; expected ", so only a known token name right after the
    // closing quote at the very end counts.
    const auto tail = message.rfind(expected);
    // The match must lie past the start of the quoted text, or the quote before it would be the
    // opening one. In the example above the text starts at 15, the closing quote is at 17 and the
    // match at 18.
    if (tail != std::string_view::npos && tail > quoted + lastRead.size() && message[tail - 1] == '\'') {
        const auto name = message.substr(tail + expected.size());
        if (std::find(tokenNames.begin(), tokenNames.end(), name) != tokenNames.end()) {
            kept += message.substr(tail);
        }
    }
    return kept;
}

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

// The base class is initialised first, so the message is built from the path and description
// before they are moved into the members. The underlying message is filtered for the text and
// again for the accessor.
DecodingError::DecodingError(Kind kind, CodingPath codingPath, std::string debugDescription, std::string underlyingError)
    : std::runtime_error(decodingMessage(kind, codingPath, debugDescription, parserMessageWithoutInput(underlyingError)))
    , kind_(kind)
    , codingPath_(std::move(codingPath))
    , debugDescription_(std::move(debugDescription))
    , underlyingError_(parserMessageWithoutInput(underlyingError))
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
