#pragma once
// Notices changes to the string tables of one bundle folder (its tables, its lproj folders and
// their tables) through inotify, so texts resolved from them can be kept until they change.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace Localizations {

// A number that grows whenever a change to the watched bundle has been noticed, or none when
// nothing can be watched (then nothing resolved from the tables may be kept). Pending change
// notices are read at most every few tens of milliseconds, by whichever caller comes first;
// other callers meanwhile read one atomic. Any thread.
std::optional<std::uint64_t> tableGeneration();

// Watches `bundlePath` from now on (a no-op when it is already watched) and returns the
// generation to record for texts about to be read from it. Any thread.
std::optional<std::uint64_t> watchTables(const std::filesystem::path& bundlePath);

// Reads pending change notices now (tests that rewrite a table and read it at once).
void noticeTableChangesNow();

// Stops watching and raises the generation (the bundle was searched anew).
void forgetWatchedTables();

} // namespace Localizations
