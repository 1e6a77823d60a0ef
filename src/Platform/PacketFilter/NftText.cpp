/*
 * Writes and checks nft text as plain strings and runs nothing itself. A rules body has to pass
 * tableBodyProblem before tableReplacement pastes it between the table's braces, because the paste
 * looks at nothing. Family and name go into the scripts just as unexamined, so
 * isValidTableReference comes before either script is built. The two listing searches share
 * anyLine: one compares whole trimmed lines, the other runs of words. No state is kept between
 * calls.
 */
#include "Platform/PacketFilter/NftText.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace Platform::NftText {

namespace {

// The hyphen belongs to a word, so a name such as "pre-include" is gathered whole and is not taken
// for the keyword that tableBodyProblem refuses.
bool isNftWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The line end is not in the set: anyLine has already cut the listing there, and
// ruleListingContains refuses a text that holds one.
bool isListingSeparator(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\v':
    case '\f':
    case '{':
    case '}':
    case ',':
    case ';':
    case '"':
        return true;
    default:
        return false;
    }
}

// The words are views into `line` and last only as long as the caller's text. "dport { 22, 80 }"
// gives dport, 22 and 80.
std::vector<std::string_view> listingWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        while (start < line.size() && isListingSeparator(line[start])) {
            ++start;
        }
        std::size_t end = start;
        while (end < line.size() && !isListingSeparator(line[end])) {
            ++end;
        }
        // Separators at the end of the line leave end equal to start; without this test a closing
        // "}" would add an empty word.
        if (end > start) {
            words.push_back(line.substr(start, end - start));
        }
        start = end;
    }
    return words;
}

std::string_view trimmedLine(std::string_view line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

template <class F>
bool anyLine(std::string_view text, F&& predicate)
{
    std::size_t start = 0;
    // With `<=` the empty line after a final line end is visited too; the loop still ends, since
    // the last piece sets start to size + 1.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (predicate(text.substr(start, end - start))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

std::optional<std::string> tableBodyProblem(std::string_view body)
{
    enum class State { code, string, comment };
    State state = State::code;
    // Tested at every closing brace and not just at the end: "} chain x {" has equal counts but
    // falls to -1 at its first character and is refused.
    long depth = 0;
    std::string word;
    std::size_t line = 1;
    // A word is compared only once it is complete, so "included" passes where "include" does not.
    auto endWord = [&]() -> std::optional<std::string> {
        if (word == "include") {
            return "line " + std::to_string(line) + ": the rules may not include other files";
        }
        word.clear();
        return std::nullopt;
    };
    for (const char c : body) {
        if (c == '\0') {
            return std::string("the rules contain a NUL byte");
        }
        if (state == State::string) {
            if (c == '"') {
                state = State::code;
            }
        } else if (state == State::comment) {
            if (c == '\n') {
                state = State::code;
            }
        } else if (isNftWordCharacter(c)) {
            word.push_back(c);
        } else {
            // The word is judged before the character that ended it, because a line end raises
            // `line` below and the message must name the line the word stood on.
            if (auto problem = endWord()) {
                return problem;
            }
            if (c == '"') {
                state = State::string;
            } else if (c == '#') {
                state = State::comment;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth < 0) {
                return "line " + std::to_string(line) + ": a closing brace without its opening one";
            }
        }
        if (c == '\n') {
            ++line;
        }
    }
    // The body may stop right after a word, with no character left to end it inside the loop.
    if (auto problem = endWord()) {
        return problem;
    }
    if (state == State::string) {
        return std::string("the rules end inside a quoted string");
    }
    if (depth != 0) {
        return std::string("the rules end with an unclosed brace");
    }
    return std::nullopt;
}

std::string tableReplacement(std::string_view family, std::string_view name, std::string_view body)
{
    std::string reference = std::string(family) + " " + std::string(name);
    // The first line creates the table when it is absent and changes nothing when it is there, so
    // the deletion always has a table to delete. Without it the first load would fail.
    std::string script = "table " + reference + "\ndelete table " + reference + "\ntable " + reference + " {\n";
    script += body;
    // A body may end in a comment without a line end.
    script += "\n}\n";
    return script;
}

std::string tableRemoval(std::string_view family, std::string_view name)
{
    const std::string reference = std::string(family) + " " + std::string(name);
    return "table " + reference + "\ndelete table " + reference + "\n";
}

bool tablesListingNames(std::string_view listing, std::string_view family, std::string_view name)
{
    // Equality and not a prefix search: "table inet fw" must not be found in "table inet fw2".
    const std::string wanted = "table " + std::string(family) + " " + std::string(name);
    return anyLine(listing, [&](std::string_view line) { return trimmedLine(line) == wanted; });
}

bool ruleListingContains(std::string_view listing, std::string_view text)
{
    if (text.find('\n') != std::string_view::npos) {
        return false;
    }
    const auto wanted = listingWords(text);
    // std::search finds an empty sequence at once, so without this a text of separators alone
    // would match the first line that has a word.
    if (wanted.empty()) {
        return false;
    }
    return anyLine(listing, [&](std::string_view line) {
        const auto words = listingWords(line);
        return std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end();
    });
}

bool isValidTableReference(std::string_view family, std::string_view name)
{
    constexpr std::array<std::string_view, 6> families{"inet", "ip", "ip6", "arp", "bridge", "netdev"};
    if (std::find(families.begin(), families.end(), family) == families.end()) {
        return false;
    }
    if (name.empty() || name.size() > 64) {
        return false;
    }
    const char first = name.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
        return false;
    }
    // Both parts enter the scripts unquoted, so a space, brace, semicolon or line end in the name
    // would change what nft parses.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

} // namespace Platform::NftText
