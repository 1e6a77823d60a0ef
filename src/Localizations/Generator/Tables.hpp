#pragma once
// The string tables' manifests ("<Table>.keys", one line a key: key, TAB, the argument kinds
// ("s" a text, "i" a 64-bit integer, comma-separated, empty for none), and optionally TAB and
// an accessor name that replaces the rule's) and the accessor code made from them.

#include "Localizations/Generator/AccessorNames.hpp"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Localizations::Generator {

// A manifest that cannot be turned into accessors; the message names the file and line.
class GeneratorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Entry {
    std::string key;
    std::string arguments; // one character per argument: 's' or 'i'
    AccessorPath path;
    int line = 0;
};

struct Table {
    std::string name;
    std::filesystem::path source;
    std::vector<Entry> entries;
};

// Parses one manifest; the table is named after the file. Throws GeneratorError.
Table parseManifest(const std::string& tableName, const std::string& text, const std::filesystem::path& source);

// Every "*.keys" file of `folder`, by name. Throws GeneratorError for an unreadable or invalid
// manifest, a name no C++ code can use, or two members of one scope with the same name.
std::vector<Table> loadTables(const std::filesystem::path& folder);

// Checks the names of all tables together (see loadTables()).
void checkNames(const std::vector<Table>& tables);

// File name (relative to the output folder) to contents.
std::map<std::string, std::string> generateSources(const std::vector<Table>& tables);

// Writes each file through a temporary beside it and a rename; a file whose contents are the
// same is left untouched so that nothing is rebuilt for nothing.
void writeSources(const std::filesystem::path& folder, const std::map<std::string, std::string>& files);

} // namespace Localizations::Generator
