#pragma once
// The one rule from a string-table key to the name of its accessor: the key's dotted components
// name nested groups and, last, the accessor.

#include <string>
#include <string_view>
#include <vector>

namespace Localizations::Generator {

struct AccessorPath {
    std::vector<std::string> groups; // outermost first, below the table's own group
    std::string name;

    bool operator==(const AccessorPath&) const = default;
};

// A component without lower-case letters is lower-cased first; every character other than an
// ASCII letter, digit or "_" separates words; empty words are dropped; each word's first letter
// is made upper case and the words are joined.
std::string groupName(std::string_view component);

// groupName(), then the leading run of capitals lower-cased, except its last capital when a
// lower-case letter follows the run (it begins the next word).
std::string accessorName(std::string_view component);

AccessorPath accessorPath(std::string_view key);

// True for a name that can stand in C++ as a namespace member: an identifier that is not a
// keyword and does not begin with "_" (reserved for the group's own members).
bool isUsableName(std::string_view name);

} // namespace Localizations::Generator
