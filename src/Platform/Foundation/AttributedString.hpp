#pragma once
// A text with display attributes over ranges of it. Held as std::shared_ptr<const
// AttributedString>, so "the same object" is a pointer comparison and equality compares values.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

class AttributedString {
public:
    // Attributes by name, with text values (a color name, a font name and size, ...).
    using Attributes = std::map<std::string, std::string>;
    struct Run {
        std::size_t location = 0; // in bytes of the UTF-8 text
        std::size_t length = 0;
        Attributes attributes;
        friend bool operator==(const Run&, const Run&) = default;
    };

    explicit AttributedString(std::string string, std::vector<Run> runs = {});

    static std::shared_ptr<const AttributedString> make(std::string string, std::vector<Run> runs = {})
    {
        return std::make_shared<const AttributedString>(std::move(string), std::move(runs));
    }

    const std::string& string() const noexcept { return string_; }
    const std::vector<Run>& runs() const noexcept { return runs_; }

    // Equal texts with equal runs.
    friend bool operator==(const AttributedString&, const AttributedString&) = default;

private:
    std::string string_;
    std::vector<Run> runs_;
};

} // namespace Platform
