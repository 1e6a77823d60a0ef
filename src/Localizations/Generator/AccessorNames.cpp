/*
 * Turns a string-table key into C++ names: accessorPath() splits the key at its dots, sends the
 * leading components through groupName() and the last through accessorName(), which starts from
 * groupName() and lowers the leading capitals. These functions accept any input and may return an
 * empty or unusable name; isUsableName() is the separate check a caller has to make afterwards.
 * They keep no state.
 */
#include "Localizations/Generator/AccessorNames.hpp"

#include <algorithm>
#include <array>

namespace Localizations::Generator {

namespace {

// Plain ASCII ranges, independent of the locale. The bytes of a UTF-8 character such as "…" fall
// outside them all and therefore act as separators.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The result is never empty: n separators give n + 1 parts, and an empty text gives one empty
// part. The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

} // namespace

std::string groupName(std::string_view component)
{
    std::string text(component);
    // A component with no lower-case letter is lowered first, so "VPN" becomes "Vpn", while
    // "VPN_finished" keeps its capitals and becomes "VPNFinished".
    if (std::none_of(text.begin(), text.end(), isLower)) {
        std::transform(text.begin(), text.end(), text.begin(), toLower);
    }
    std::string joined;
    bool wordStart = true;
    for (const char c : text) {
        if (!isLower(c) && !isUpper(c) && !isDigit(c)) {
            wordStart = true;
            continue;
        }
        // A digit also uses up the word start, so "2fa" stays "2fa" and does not become "2Fa".
        joined.push_back(wordStart ? toUpper(c) : c);
        wordStart = false;
    }
    return joined;
}

std::string accessorName(std::string_view component)
{
    auto name = groupName(component);
    std::size_t run = 0;
    while (run < name.size() && isUpper(name[run])) {
        ++run;
    }
    // "VPNSkipButton" has a run of 4 capitals before "k"; lowering 3 gives "vpnSkipButton". A run
    // of 1, as in "Title", is lowered whole.
    const auto lowered = run >= 2 && run < name.size() && isLower(name[run]) ? run - 1 : run;
    for (std::size_t i = 0; i < lowered; ++i) {
        name[i] = toLower(name[i]);
    }
    return name;
}

AccessorPath accessorPath(std::string_view key)
{
    const auto components = split(key, '.');
    AccessorPath path;
    // Written as i + 1 < size so that the last component is left for accessorName().
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        path.groups.push_back(groupName(components[i]));
    }
    path.name = accessorName(components.back());
    return path;
}

bool isUsableName(std::string_view name)
{
    // The size must follow the list: too small does not compile, too large leaves empty entries at
    // the end.
    static constexpr std::array<std::string_view, 97> keywords = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
        "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
        "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
        "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
        "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
        "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
        "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
        "final", "override", "import", "module", "std"};
    if (name.empty() || name.front() == '_' || isDigit(name.front())) {
        return false;
    }
    const auto identifierChar = [](char c) { return isLower(c) || isUpper(c) || isDigit(c) || c == '_'; };
    if (!std::all_of(name.begin(), name.end(), identifierChar)) {
        return false;
    }
    return std::find(keywords.begin(), keywords.end(), name) == keywords.end();
}

} // namespace Localizations::Generator
