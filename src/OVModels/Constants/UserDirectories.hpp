#pragma once
// The user's well-known folders (Desktop, Documents, Downloads, Pictures) as the desktop
// names them: the XDG user-dirs file (<config>/user-dirs.dirs) when it names the folder,
// else <home>/<English name>. Nothing is created.

#include <filesystem>
#include <optional>
#include <string_view>

namespace OVModels {

enum class UserDirectory { desktop, documents, downloads, pictures };

// The folder for the calling user, under Platform::FileSystemLayout's home and settings folder.
std::filesystem::path userDirectory(UserDirectory kind);

// The folder that the text of a user-dirs file names for `kind`, when it names one: the last
// valid `XDG_<KIND>_DIR="$HOME/..."` or `XDG_<KIND>_DIR="/..."` line, backslash escapes
// undone, trailing slashes dropped. Lines of other forms (unquoted, relative, other
// variables) are ignored, as the desktop's own readers ignore them.
std::optional<std::filesystem::path> parseUserDirectory(std::string_view fileText, UserDirectory kind,
                                                        const std::filesystem::path& home);

} // namespace OVModels
