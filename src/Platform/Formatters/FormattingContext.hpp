#pragma once
// Where a formatted text stands in the surrounding text; decides capitalization. The values are
// the platform's.

namespace Platform {

enum class FormattingContext : int {
    unknown = 0,
    dynamic = 1,
    standalone = 2,
    listItem = 3,
    beginningOfSentence = 4,
    middleOfSentence = 5,
};

} // namespace Platform
