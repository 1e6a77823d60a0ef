#pragma once
// Operating-system locations the antivirus leaves alone: real-time protection mutes each entry as
// a target-path prefix and skips events whose path contains one.

#include <string>
#include <vector>

namespace OVAVModels::AVConstants {

// 13 absolute paths without a trailing "/", built once; callers get a copy.
std::vector<std::string> excludedPathList();

} // namespace OVAVModels::AVConstants
