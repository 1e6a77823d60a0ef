/*
 * Resolves a well-known user folder by reading the desktop's user-dirs text, falling back to an
 * English name under the home folder. userDirectory loads the whole file and hands its text to
 * parseUserDirectory, which cuts it into lines and lets parseLine accept or reject each one. A
 * rejected line is simply skipped, so a missing file, an empty one and one without a usable entry
 * all end in the same fallback. No state is kept: each call to userDirectory reads the file again.
 */
#include "OVModels/Constants/UserDirectories.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace OVModels {

namespace {

// The key for downloads is singular, DOWNLOAD, although the enumerator and the fallback folder
// name are plural.
std::string_view variableName(UserDirectory kind)
{
    switch (kind) {
    case UserDirectory::desktop:
        return "XDG_DESKTOP_DIR";
    case UserDirectory::documents:
        return "XDG_DOCUMENTS_DIR";
    case UserDirectory::downloads:
        return "XDG_DOWNLOAD_DIR";
    case UserDirectory::pictures:
        return "XDG_PICTURES_DIR";
    }
    return {};
}

std::string_view defaultName(UserDirectory kind)
{
    switch (kind) {
    case UserDirectory::desktop:
        return "Desktop";
    case UserDirectory::documents:
        return "Documents";
    case UserDirectory::downloads:
        return "Downloads";
    case UserDirectory::pictures:
        return "Pictures";
    }
    return {};
}

void skipBlanks(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
}

// Consumes the line from the left, so each check sees only what the previous one left. Blanks are
// allowed before the name and around '='; text after the closing quote is not looked at.
std::optional<std::filesystem::path> parseLine(std::string_view line, std::string_view variable,
                                               const std::filesystem::path& home)
{
    skipBlanks(line);
    if (line.substr(0, variable.size()) != variable) {
        return std::nullopt;
    }
    line.remove_prefix(variable.size());
    skipBlanks(line);
    // Requiring '=' here also rejects longer names that merely begin with the variable, such as
    // XDG_DESKTOP_DIRX.
    if (line.empty() || line.front() != '=') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    skipBlanks(line);
    if (line.empty() || line.front() != '"') {
        return std::nullopt;
    }
    line.remove_prefix(1);

    bool relativeToHome = false;
    if (line.substr(0, 5) == "$HOME") {
        line.remove_prefix(5);
        if (!line.empty() && line.front() != '/' && line.front() != '"') {
            return std::nullopt; // "$HOMEX": another variable
        }
        relativeToHome = true;
    } else if (line.empty() || line.front() != '/') {
        return std::nullopt;
    }

    std::string value;
    bool closed = false;
    while (!line.empty()) {
        char c = line.front();
        line.remove_prefix(1);
        if (c == '"') {
            closed = true;
            break;
        }
        // The character after a backslash is taken literally, so \" adds a quote to the value
        // instead of ending it.
        if (c == '\\') {
            if (line.empty()) {
                return std::nullopt;
            }
            c = line.front();
            line.remove_prefix(1);
        }
        value += c;
    }
    if (!closed) {
        return std::nullopt;
    }
    // Stopping at one character keeps "/" as the root folder.
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    if (!relativeToHome) {
        return std::filesystem::path(value);
    }
    // "$HOME" alone names the home folder itself, as the desktop reads it.
    const auto tail = std::string_view(value).substr(value.starts_with('/') ? 1 : 0);
    if (tail.empty()) {
        return home;
    }
    // The leading slash had to go because appending an absolute path would replace home:
    // "$HOME/Docs/" leaves "/Docs", then the tail "Docs", giving home/Docs.
    return home / tail;
}

} // namespace

std::optional<std::filesystem::path> parseUserDirectory(std::string_view fileText, UserDirectory kind,
                                                        const std::filesystem::path& home)
{
    std::optional<std::filesystem::path> found;
    const auto variable = variableName(kind);
    while (!fileText.empty()) {
        const auto end = fileText.find('\n');
        const auto line = fileText.substr(0, end);
        // A last line without a newline gives npos, and consuming everything ends the loop.
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        // Only a successful parse overwrites the result, so a malformed later line does not undo
        // an earlier valid one.
        if (auto path = parseLine(line, variable, home)) {
            found = std::move(path); // the last assignment wins, as when the shell reads it
        }
    }
    return found;
}

std::filesystem::path userDirectory(UserDirectory kind)
{
    const auto home = Platform::FileSystemLayout::currentUserHome();
    std::ifstream file(Platform::FileSystemLayout::userConfig() / "user-dirs.dirs");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto path = parseUserDirectory(text.str(), kind, home)) {
            return *path;
        }
    }
    return home / defaultName(kind);
}

} // namespace OVModels
