/*
 * Folds, condenses, slices and classifies UTF-8 text, leaving the Unicode mappings to ICU and
 * address parsing to inet_pton. normalized() converts to UTF-16 and back because ICU's strings use
 * it, whereas condensingWhitespaces() and substring() walk the bytes one decoded scalar at a time.
 * Text results are fresh copies, so they do not depend on the lifetime of the input.
 */
#include "OVModels/Utilities/StringExtensions.hpp"

#include "OVModels/Utilities/Utf8.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace OVModels {

namespace {

// ICU owns the instance that get returns, so callers borrow it and must not delete it.
const icu::Normalizer2& normalizer(const icu::Normalizer2* (*get)(UErrorCode&), const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = get(status);
    if (U_FAILURE(status) || instance == nullptr) {
        throw std::runtime_error(std::string("ICU ") + name + " normaliser: " + u_errorName(status));
    }
    return *instance;
}

// Decides how "I" folds: to "i" by default or without a locale, to dotless U+0131 when the
// language is "tr" or "az".
bool isTurkic(const std::optional<Platform::Locale>& locale)
{
    if (!locale) {
        return false;
    }
    const auto language = locale->languageCode();
    return language == "tr" || language == "az";
}

bool parses(std::string_view text, int family)
{
    // inet_pton reads up to a terminator: "1.2.3.4\0junk" must not pass as an address.
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    // A string_view need not end in a terminator, which inet_pton requires, hence the copy.
    const std::string terminated(text);
    // Sized for the larger family: IPv6 fills 16 bytes, IPv4 only the first 4.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(family, terminated.c_str(), address) == 1;
}

} // namespace

std::string normalized(std::string_view text, const std::optional<Platform::Locale>& locale)
{
    const auto& nfd = normalizer(icu::Normalizer2::getNFDInstance, "NFD");
    const auto& nfc = normalizer(icu::Normalizer2::getNFCInstance, "NFC");
    const auto& nfkd = normalizer(icu::Normalizer2::getNFKDInstance, "NFKD");

    // ICU takes a 32-bit length, so longer text is refused before the cast below could change its
    // value.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("normalized: text too long");
    }
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));

    // Width: the compatibility forms tagged <wide> or <narrow> become what they stand for.
    icu::UnicodeString folded;
    for (int32_t i = 0; i < input.length();) {
        const UChar32 c = input.char32At(i);
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString decomposition;
        // Only width variants are replaced: full-width U+FF21 becomes "A", while a superscript two
        // keeps its form because its decomposition has another type.
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd.getDecomposition(c, decomposition)) {
            folded.append(decomposition);
        } else {
            folded.append(c);
        }
        i += U16_LENGTH(c);
    }

    // Case.
    folded.foldCase(isTurkic(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);

    // Diacritics: decompose, drop the nonspacing marks, compose what is left.
    UErrorCode status = U_ZERO_ERROR;
    const auto decomposed = nfd.normalize(folded, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // An accented "é" arrives here as "e" plus U+0301; the mark is dropped and "e" stays.
        // Spacing marks belong to another category and are kept.
        if (u_charType(c) != U_NON_SPACING_MARK) {
            bare.append(c);
        }
        i += U16_LENGTH(c);
    }
    // ICU calls do nothing once status holds a failure, so the single check below covers both
    // normalisations.
    const auto composed = nfc.normalize(bare, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("normalized: ") + u_errorName(status));
    }
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::string condensingWhitespaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = Utf8::decode(text, i);
        if (Utf8::isWhitespace(scalar.value)) {
            // Whitespace is only remembered here and written before the next visible scalar.
            // Leading runs find out empty and trailing runs are never followed by anything, so
            // both vanish: "  a \t b " gives "a b".
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) {
                out.push_back(' ');
                pendingSpace = false;
            }
            out.append(text.substr(i, scalar.length));
        }
        i += scalar.length;
    }
    return out;
}

NSRange fullNSRange(std::string_view text) noexcept
{
    return NSRange{0, Utf8::utf16Length(text)};
}

StringRange fullRange(std::string_view text) noexcept
{
    return StringRange{0, text.size()};
}

std::optional<std::string> substring(std::string_view text, NSRange range)
{
    // Checked first because the sum below would otherwise wrap and could match a position near the
    // start.
    if (range.length > SIZE_MAX - range.location) {
        return std::nullopt;
    }
    const std::size_t endUnit = range.location + range.length;
    std::optional<std::size_t> beginByte, endByte;
    std::size_t unit = 0;
    for (std::size_t i = 0;; ) {
        // Both ends are compared before the end-of-text test, so a range that stops exactly at the
        // end is still found, and an empty range sets both in one pass.
        if (unit == range.location) beginByte = i;
        if (unit == endUnit) {
            endByte = i;
            break;
        }
        if (i >= text.size() || unit > endUnit) {
            break;
        }
        const auto scalar = Utf8::decode(text, i);
        // Scalars from U+10000 up take two units, so the count jumps over the middle of a pair. In
        // "a", U+1F600, "b" the count runs 0, 1, 3, 4: the range {1, 2} yields bytes 1 to 5, while
        // {2, 1} never meets its start and yields none.
        unit += scalar.value >= 0x10000 ? 2 : 1;
        i += scalar.length;
    }
    if (!beginByte || !endByte) {
        return std::nullopt;
    }
    return std::string(text.substr(*beginByte, *endByte - *beginByte));
}

bool isIPv4(std::string_view text)
{
    return parses(text, AF_INET);
}

bool isIPv6(std::string_view text)
{
    return parses(text, AF_INET6);
}

bool isIpAddress(std::string_view text)
{
    return isIPv6(text) || isIPv4(text);
}

std::string stringFromCChars(std::span<const char> bytes, std::ptrdiff_t length)
{
    // Must precede the cast below, which would turn a negative length into a huge one and keep the
    // whole array.
    if (length <= 0) {
        return {};
    }
    const auto kept = std::min(bytes.size(), static_cast<std::size_t>(length));
    return Utf8::repaired(std::string_view(bytes.data(), kept));
}

} // namespace OVModels
