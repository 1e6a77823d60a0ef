#pragma once
// The one UTF-8 decoder and encoder. Well-formed means what the platform's strings accept: no
// overlong forms, no surrogates, nothing above U+10FFFF. Text from outside may break any of
// these, so every function takes any bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace Platform::Utf8 {

inline constexpr char32_t replacementCharacter = U'\uFFFD';

struct Scalar {
    char32_t value;      // replacementCharacter for an ill-formed sequence
    std::size_t length;  // bytes taken: at least 1, or 0 when there was nothing to read
    bool valid;
};

// The scalar starting at byte `at`. An ill-formed sequence takes its maximal subpart (the
// longest start of a well-formed sequence, or one byte), so that each reads as one U+FFFD as
// ICU and the platform repair text.
Scalar decode(std::string_view text, std::size_t at) noexcept;

bool isValid(std::string_view text) noexcept;

// Appends the encoding of `scalar`; a surrogate or a value above U+10FFFF, which has none,
// appends U+FFFD so the output stays well-formed.
void append(std::string& out, char32_t scalar);

// The text with each ill-formed sequence replaced by one U+FFFD; zero bytes are kept.
std::string repaired(std::string_view text);

// Code units the text takes in UTF-16 (an ill-formed sequence counts as its one U+FFFD).
std::size_t utf16Length(std::string_view text) noexcept;

// How ill-formed bytes group into scalars when counting. Both agree on well-formed text.
enum class IllFormed {
    // As decode: one scalar for each maximal subpart.
    maximalSubpart,
    // A scalar starts at every byte that is not a continuation byte (10xxxxxx); stray
    // continuation bytes join the scalar before them, or the first one at the start. Needs no
    // decoding and never splits a well-formed sequence.
    leadBytes,
};

std::size_t scalarCount(std::string_view text, IllFormed rule = IllFormed::maximalSubpart) noexcept;

// The first `count` scalars of `text` (all of it when it has fewer).
std::string_view prefix(std::string_view text, std::size_t count,
                        IllFormed rule = IllFormed::maximalSubpart) noexcept;

} // namespace Platform::Utf8
