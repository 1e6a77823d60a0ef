#pragma once
// The files of one diagnostic channel: their names and recognition. Folder, listing, creation
// and retention are the default manager's (LogFileManagerDefault), which reaches the folder
// without following links below its trusted part.
//
// File names are "<yyyy-MM-dd-HHmmss><postfix>", with " <n>" before ".log" when a name is
// taken already. Only names of exactly that form count as the channel's files, so listing and
// retention never touch other files that share the folder. A file's start time is the one in
// its name; retention keeps a number of files and sets no disk quota.
//
// (The type keeps the spelling "Diangostics" of its published interface.)

#include "OVLog/LogFileManagerDefault.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace OVLog {

// Where a channel's files live.
using DiagChannelFolder = LogFolder;

class DiangosticsLogFileManager final : public LogFileManagerDefault {
public:
    static constexpr std::string_view dateFormat = "yyyy-MM-dd-HHmmss";
    static constexpr std::string_view fileExtension = ".log";

    using LogFileInfo = OVLog::LogFileInfo;

    DiangosticsLogFileManager(DiagChannelFolder folder, std::string postfix,
                              std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());

    // The folder as the channel reports it; nothing is created.
    const std::string& logsDirectory() const noexcept { return folder().path; }
    const std::string& postfix() const noexcept { return postfix_; }

    // The time in the file-name pattern (local time) followed by the postfix.
    std::string newLogFileName(std::chrono::system_clock::time_point now) const;
    // The same at the clock's wall time.
    std::string newLogFileName() const override;
    // "<date><postfix>" or "<date><postfix without .log> <n>.log", nothing else.
    bool isLogFile(const std::string& fileName) const override;

protected:
    std::optional<std::chrono::system_clock::time_point> creationDateInName(const std::string& fileName) const override;

private:
    // The date part of a name of the channel's form.
    std::optional<std::string_view> dateInName(std::string_view fileName) const;

    std::string postfix_;
    std::string stem_; // postfix without ".log"
};

} // namespace OVLog
