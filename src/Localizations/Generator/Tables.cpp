#include "Localizations/Generator/Tables.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace Localizations::Generator {

namespace fs = std::filesystem;

namespace {

// Nested groups that get a table constant of their own: city keys are built at run time by
// country and looked up through them.
const std::set<std::string> tablesWithNestedConstants = {"Cities"};

std::string where(const fs::path& source, int line)
{
    return source.string() + ":" + std::to_string(line) + ": ";
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto end = line.find('\t', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

std::string parseArguments(const std::string& field, const std::string& place)
{
    std::string kinds;
    if (field.empty()) {
        return kinds;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        const bool expectKind = i % 2 == 0;
        if (expectKind && (c == 's' || c == 'i')) {
            kinds.push_back(c);
        } else if (expectKind || c != ',') {
            throw GeneratorError(place + "arguments must be \"s\" or \"i\" separated by commas, not \"" + field + "\"");
        }
    }
    if (field.back() == ',') {
        throw GeneratorError(place + "arguments end in a comma");
    }
    if (kinds.size() > 4) {
        throw GeneratorError(place + "more than four arguments");
    }
    return kinds;
}

// C++ string literal of arbitrary bytes: octal escapes never run on into a following digit.
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7)), '\0'};
            out += digits;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string parameters(const std::string& kinds)
{
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        out += i ? ", " : "";
        out += kinds[i] == 'i' ? "std::int64_t p" : "const std::string& p";
        out += std::to_string(i + 1);
    }
    return out;
}

std::string argumentList(const std::string& kinds)
{
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        out += i ? ", p" : "p";
        out += std::to_string(i + 1);
    }
    return out;
}

std::string qualified(const std::vector<std::string>& groups)
{
    std::string out;
    for (const auto& group : groups) {
        out += "::" + group;
    }
    return out;
}

// The namespaces of one table as a tree, for nested emission.
struct Scope {
    std::vector<const Entry*> entries;
    std::map<std::string, Scope> children;
};

void emitScope(std::ostringstream& out, const Scope& scope, const Table& table, const std::string& indent, bool nested)
{
    if (!nested || tablesWithNestedConstants.count(table.name)) {
        out << indent << "inline constexpr std::string_view _table = " << literal(table.name) << ";\n";
    }
    for (const auto* entry : scope.entries) {
        out << indent << "// " << literal(entry->key) << "\n";
        out << indent << "std::string " << entry->path.name << "(" << parameters(entry->arguments) << ");\n";
    }
    for (const auto& [name, child] : scope.children) {
        out << indent << "namespace " << name << " {\n";
        emitScope(out, child, table, indent, true);
        out << indent << "} // namespace " << name << "\n";
    }
}

} // namespace

Table parseManifest(const std::string& tableName, const std::string& text, const fs::path& source)
{
    if (!isUsableName(tableName) || tableName.front() < 'A' || tableName.front() > 'Z') {
        throw GeneratorError(where(source, 0) + "\"" + tableName + "\" cannot name a group");
    }
    Table table{tableName, source, {}};
    std::set<std::string> keys;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const auto place = where(source, number);
        const auto fields = splitTabs(line);
        if (fields.size() < 2 || fields.size() > 3) {
            throw GeneratorError(place + "expected key, TAB, arguments and an optional TAB and accessor name");
        }
        if (fields[0].empty() || fields[0].find_first_of("\r\n") != std::string::npos) {
            throw GeneratorError(place + "empty or broken key");
        }
        if (!keys.insert(fields[0]).second) {
            throw GeneratorError(place + "key \"" + fields[0] + "\" listed twice");
        }
        Entry entry{fields[0], parseArguments(fields[1], place), accessorPath(fields[0]), number};
        if (fields.size() == 3) {
            entry.path.name = fields[2];
        }
        table.entries.push_back(std::move(entry));
    }
    if (table.entries.empty()) {
        throw GeneratorError(where(source, 0) + "no keys");
    }
    return table;
}

std::vector<Table> loadTables(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".keys") {
            files.push_back(it->path());
        }
    }
    if (error) {
        throw GeneratorError(folder.string() + ": " + error.message());
    }
    std::sort(files.begin(), files.end());
    std::vector<Table> tables;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) {
            throw GeneratorError(file.string() + ": cannot read");
        }
        tables.push_back(parseManifest(file.stem().string(), text.str(), file));
    }
    if (tables.empty()) {
        throw GeneratorError(folder.string() + ": no manifests");
    }
    checkNames(tables);
    return tables;
}

void checkNames(const std::vector<Table>& tables)
{
    // Scope (table and group path) to the members named there, each with what it stands for.
    std::map<std::string, std::map<std::string, std::string>> scopes;
    const auto claim = [&](const std::string& scope, const std::string& name, const std::string& owner,
                           const std::string& place) {
        auto& members = scopes[scope];
        const auto [found, inserted] = members.emplace(name, owner);
        if (!inserted && found->second != owner) {
            throw GeneratorError(place + "\"" + name + "\" in L10n" + scope + " collides: " + found->second
                                 + " and " + owner);
        }
    };
    for (const auto& table : tables) {
        claim("", table.name, "table " + table.source.string(), where(table.source, 0));
        for (const auto& entry : table.entries) {
            const auto place = where(table.source, entry.line);
            std::string scope = "::" + table.name;
            for (const auto& group : entry.path.groups) {
                if (!isUsableName(group)) {
                    throw GeneratorError(place + "key \"" + entry.key + "\" gives the group name \"" + group
                                         + "\", which C++ cannot use");
                }
                claim(scope, group, "group " + group, place);
                scope += "::" + group;
            }
            if (!isUsableName(entry.path.name)) {
                throw GeneratorError(place + "key \"" + entry.key + "\" gives the accessor name \"" + entry.path.name
                                     + "\", which C++ cannot use: give it a name in the third column");
            }
            claim(scope, entry.path.name, "key \"" + entry.key + "\"", place);
        }
    }
}

std::map<std::string, std::string> generateSources(const std::vector<Table>& tables)
{
    std::map<std::string, std::string> files;
    const std::string banner = "// Generated from the string tables' manifests (src/Localizations/Keys): do not edit.\n";
    std::ostringstream all, definitions, manifest;
    all << "#pragma once\n" << banner;
    definitions << banner << "#include \"Localizations/L10nLookup.hpp\"\n";
    manifest << banner << "#include \"Localizations/Manifest.hpp\"\n\n#include <array>\n\nnamespace Localizations {\n\n"
             << "namespace {\nconstexpr std::array<ManifestEntry, ";
    std::size_t count = 0;
    std::ostringstream rows;
    for (const auto& table : tables) {
        Scope root;
        for (const auto& entry : table.entries) {
            auto* scope = &root;
            for (const auto& group : entry.path.groups) {
                scope = &scope->children[group];
            }
            scope->entries.push_back(&entry);
        }
        std::ostringstream header;
        header << "#pragma once\n" << banner << "\n#include <cstdint>\n#include <string>\n#include <string_view>\n\n"
               << "namespace L10n::" << table.name << " {\n";
        emitScope(header, root, table, "", false);
        header << "} // namespace L10n::" << table.name << "\n";
        const auto headerName = "Localizations/Tables/" + table.name + ".hpp";
        files[headerName] = header.str();
        all << "#include \"" << headerName << "\"\n";
        definitions << "#include \"" << headerName << "\"\n";

        for (const auto& entry : table.entries) {
            const auto name = "L10n::" + table.name + qualified(entry.path.groups) + "::" + entry.path.name;
            rows << "    ManifestEntry{" << literal(table.name) << ", " << literal(entry.key) << ", "
                 << literal(entry.arguments) << ", " << literal(name) << "},\n";
            ++count;
        }
    }
    definitions << "\n";
    for (const auto& table : tables) {
        for (const auto& entry : table.entries) {
            definitions << "std::string L10n::" << table.name << qualified(entry.path.groups) << "::" << entry.path.name
                        << "(" << parameters(entry.arguments) << ")\n{\n    return ::L10n::tr(" << literal(table.name)
                        << ", " << literal(entry.key);
            if (!entry.arguments.empty()) {
                definitions << ", std::nullopt, {" << argumentList(entry.arguments) << "}";
            }
            definitions << ");\n}\n";
        }
    }
    manifest << count << "> entries = {{\n" << rows.str() << "}};\n} // namespace\n\n"
             << "std::span<const ManifestEntry> manifest() { return entries; }\n\n} // namespace Localizations\n";
    files["Localizations/Tables/AllTables.hpp"] = all.str();
    files["L10nAccessors.cpp"] = definitions.str();
    files["ManifestTable.cpp"] = manifest.str();
    return files;
}

void writeSources(const fs::path& folder, const std::map<std::string, std::string>& files)
{
    for (const auto& [name, contents] : files) {
        const auto path = folder / name;
        {
            std::ifstream existing(path, std::ios::binary);
            std::ostringstream old;
            old << existing.rdbuf();
            if (existing && old.str() == contents) {
                continue;
            }
        }
        fs::create_directories(path.parent_path());
        auto temporary = path;
        temporary += ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << contents;
            out.close();
            if (!out) {
                fs::remove(temporary);
                throw GeneratorError(temporary.string() + ": cannot write");
            }
        }
        fs::rename(temporary, path);
    }
}

} // namespace Localizations::Generator
