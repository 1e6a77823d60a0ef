/*
 * Stores a text with its attribute runs, refusing runs that reach outside it.
 */
#include "Platform/Foundation/AttributedString.hpp"

#include <stdexcept>

namespace Platform {

AttributedString::AttributedString(std::string string, std::vector<Run> runs)
    : string_(std::move(string)), runs_(std::move(runs))
{
    for (const auto& run : runs_) {
        // Subtracting avoids the overflow that location + length could cause; the first test keeps
        // the subtraction from wrapping.
        if (run.location > string_.size() || run.length > string_.size() - run.location) {
            throw std::out_of_range("AttributedString: a run lies outside the text");
        }
    }
}

} // namespace Platform
