/*
 * Works on whole characters found by ICU's break iterator or, for blankness, on single decoded
 * scalars. forEachCharacter() turns successive boundaries into byte ranges and hands them to a
 * callback; counting and cutting are built on it, and padding measures both the text and the pad
 * through counting. Because the ranges are byte offsets into the caller's text, pieces can be
 * copied out without converting it.
 */
#include "OVModels/Utilities/TextOperations.hpp"

#include "OVModels/Utilities/Utf8.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace OVModels {

namespace {

// Calls visit(begin, end) with the byte range of each character, in order, until it returns false.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit&& visit)
{
    if (text.empty()) {
        return;
    }
    // The break iterator reports 32-bit offsets.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("text too long to cut into characters");
    }
    // Break iterators are not thread-safe; one per thread, reused.
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Throwing here leaves the thread's iterator uninitialised, so the next call tries to
        // create it again.
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
        }
        return iterator;
    }();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    // A failed open leaves its error in status, which makes setText do nothing, so one check
    // serves both calls.
    characters->setText(utext.get(), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU character breaks: ") + u_errorName(status));
    }
    // Each boundary ends one character and begins the next: "e" plus U+0301 followed by "x" is
    // visited as [0, 3) and [3, 4).
    std::size_t begin = 0;
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next()) {
        if (!visit(begin, static_cast<std::size_t>(end))) {
            break;
        }
        begin = static_cast<std::size_t>(end);
    }
    // Don't leave the iterator pointing at text that is about to go.
    characters->setText(icu::UnicodeString());
}

} // namespace

bool isBlank(std::string_view text)
{
    // Stops at the first scalar that is not whitespace, so nothing is actually trimmed or copied.
    // Empty text skips the loop and counts as blank.
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = Utf8::decode(text, i);
        if (!Utf8::isWhitespace(scalar.value)) {
            return false;
        }
        i += scalar.length;
    }
    return true;
}

bool isNotBlank(std::string_view text)
{
    return !isBlank(text);
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<std::string> componentsWithMaxLength(std::string_view text, std::int64_t maxLength)
{
    std::vector<std::string> pieces;
    if (maxLength <= 0) {
        return pieces;
    }
    std::size_t pieceStart = 0;
    std::int64_t inPiece = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t end) {
        // Cuts as soon as a piece is full: "abcde" with a length of 2 yields "ab" and "cd" here,
        // and "e" is left for the code after the walk.
        if (++inPiece == maxLength) {
            pieces.emplace_back(text.substr(pieceStart, end - pieceStart));
            pieceStart = end;
            inPiece = 0;
        }
        return true;
    });
    // When the last cut fell on the end of the text, as for "abcd" with 2, nothing remains and no
    // empty piece is added.
    if (pieceStart < text.size()) {
        pieces.emplace_back(text.substr(pieceStart));
    }
    return pieces;
}

std::string leftPadding(std::string_view text, std::int64_t toLength, std::string_view pad)
{
    // This also rejects an empty pad, whose size of 0 would otherwise be a divisor below.
    if (characterCount(pad) != 1) {
        throw std::invalid_argument("leftPadding: the pad must be exactly one character");
    }
    const auto length = static_cast<std::int64_t>(characterCount(text));
    if (length >= toLength) {
        return std::string(text);
    }
    // The early return guarantees a positive difference: padding "7" to 3 needs 2 copies, and a
    // pad of "0" gives "007".
    const auto copies = static_cast<std::uint64_t>(toLength - length);
    // Dividing the room left by the pad's byte size avoids a product that could itself overflow;
    // past this check the reserve computation cannot wrap.
    if (copies > (std::string().max_size() - text.size()) / pad.size()) {
        throw std::length_error("leftPadding: the padded text would be too long");
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(copies) * pad.size() + text.size());
    for (std::uint64_t i = 0; i < copies; ++i) {
        out.append(pad);
    }
    out.append(text);
    return out;
}

} // namespace OVModels
