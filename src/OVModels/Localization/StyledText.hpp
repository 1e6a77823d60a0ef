#pragma once
// Styled text: runs of text, each with a font, a colour and a paragraph style. Widths come from
// the font object, so callers (and tests) decide how text is measured.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels::StyledText {

class Font {
public:
    virtual ~Font() = default;
    // Width in points of `text` (UTF-8) as drawn in this font.
    virtual double width(std::string_view text) const = 0;
};

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;
};

// Values in points.
struct ParagraphStyle {
    double firstLineIndent = 0;
    double headIndent = 0;
    double paragraphSpacing = 0;
    double paragraphSpacingBefore = 0;
    bool operator==(const ParagraphStyle&) const = default;
};

struct Attributes {
    std::shared_ptr<const Font> font;
    Color color;
    ParagraphStyle paragraphStyle;
};

struct Run {
    std::string text;
    Attributes attributes;
};

struct AttributedString {
    std::vector<Run> runs;

    void append(std::string text, Attributes attributes) { runs.push_back({std::move(text), std::move(attributes)}); }
    std::string string() const
    {
        std::string out;
        for (const auto& run : runs) {
            out += run.text;
        }
        return out;
    }
};

} // namespace OVModels::StyledText
