#pragma once
// The log folder of a proxy's file side: files named "<display name>-<yyyy-MM-dd>.log" (with
// " 2", " 3", ... before ".log" when the name is taken) in the group's diagnostics folder.
// Other users' programs share the group container, so nothing below the container (below the
// user's caches folder without a group) is followed through a link.

#include "OVLog/LogFileManagerDefault.hpp"

#include "Platform/Bundle/Bundle.hpp"

#include <memory>
#include <regex>
#include <string>

namespace OVLog {

class OVLogFileManager final : public LogFileManagerDefault {
public:
    static constexpr const char* defaultDateFormat = "yyyy-MM-dd";

    // The folder is logsDirectory(groupIdentifier, bundle).
    OVLogFileManager(const std::string& groupIdentifier, std::shared_ptr<const Platform::Bundle> bundle,
                     std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());

    const std::shared_ptr<const Platform::Bundle>& bundle() const noexcept { return bundle_; }
    const std::string& dateFormat() const noexcept { return dateFormat_; }

    std::string newLogFileName() const override;
    // Starts with "<display name>-", ends with ".log" and holds a date of the pattern.
    bool isLogFile(const std::string& fileName) const override;

private:
    std::shared_ptr<const Platform::Bundle> bundle_;
    std::string dateFormat_ = defaultDateFormat;
    std::string displayName_;
    std::regex datePattern_;
};

} // namespace OVLog
