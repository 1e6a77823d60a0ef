/*
 * Keeps header fields in a flat list that is searched linearly, which preserves their order.
 * Fields enter only through update(), so a name occurs at most once and the first match in value()
 * is the only one.
 */
#include "OrvantaApiSDK/HTTP/HTTPHeaders.hpp"

#include <algorithm>

namespace OrvantaApiSDK::HTTP {

// Going through update() makes a repeated name in the list collapse to one field with the last
// value.
HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields)
{
    for (const auto& [name, value] : fields) {
        update(name, value);
    }
}

bool HTTPHeaders::sameName(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

void HTTPHeaders::update(std::string_view name, std::string_view value)
{
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // Only the value changes; the name keeps its first spelling.
    first->second = std::string(value);
    fields_.erase(std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return sameName(f.first, name); }),
                  fields_.end());
}

void HTTPHeaders::remove(std::string_view name)
{
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); }),
                  fields_.end());
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const
{
    for (const auto& [n, v] : fields_) {
        if (sameName(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

} // namespace OrvantaApiSDK::HTTP
