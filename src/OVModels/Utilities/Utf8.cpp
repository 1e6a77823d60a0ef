/*
 * Decides whitespace from ICU's general category, with the tab, a control character, added.
 */
#include "OVModels/Utilities/Utf8.hpp"

#include <unicode/uchar.h>

namespace OVModels::Utf8 {

bool isWhitespace(char32_t scalar) noexcept
{
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

} // namespace OVModels::Utf8
