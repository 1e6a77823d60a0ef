#pragma once
// Path questions answered by whole components: "/a/X.app.evil" is not inside "/a/X.app".

#include <filesystem>
#include <string>
#include <string_view>

namespace Antivirus::AntivirusPathChecks {

// `path` equals `folder` or lies below it, compared component by component (no file-system access).
bool isSameOrInside(std::string_view path, std::string_view folder);
// Strictly below.
bool isInside(std::string_view path, std::string_view folder);
// Absolute, and already in normal form: no ".", "..", empty components or trailing "/" (except "/").
bool isAbsoluteCanonical(std::string_view path);
// A UUID text (either letter case), as the scan reports give record ids.
bool isRecordIdentifier(std::string_view id);
// Every occurrence of "/System/Volumes/Data" removed, as the design's volume paths are read.
std::string removingDataVolumePrefix(std::string_view path);
// A leading "~" (alone or followed by "/") replaced by the current user's home.
std::string expandingTilde(std::string_view path);

} // namespace Antivirus::AntivirusPathChecks
