/*
 * Places one bundle's log files and decides which names in the folder are its own. The constructor
 * settles the folder first, then the display name and date pattern. newLogFileName() builds names
 * from the same display name and date format that isLogFile() tests against, so the two have to
 * change together.
 */
#include "OVLog/OVLogFileManager.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <stdexcept>

namespace OVLog {

namespace {
std::shared_ptr<const Platform::Bundle> required(std::shared_ptr<const Platform::Bundle> bundle)
{
    if (!bundle) {
        throw std::invalid_argument("OVLogFileManager needs a bundle");
    }
    return bundle;
}

LogFolder diagnosticsFolder(const std::string& groupIdentifier, const Platform::Bundle& bundle)
{
    const auto folder = OVLog::logsDirectory(groupIdentifier, bundle);
    const auto root = Platform::FileSystemLayout::isApplicationGroup(groupIdentifier)
                          ? Platform::FileSystemLayout::groupContainer(groupIdentifier)
                          : Platform::FileSystemLayout::userCaches();
    return LogFolder::under(root, folder);
}
} // namespace

// The base class is built first, so required() rejects a null bundle before it is dereferenced,
// and the parameter is moved into bundle_ only afterwards.
OVLogFileManager::OVLogFileManager(const std::string& groupIdentifier, std::shared_ptr<const Platform::Bundle> bundle,
                                   std::shared_ptr<Platform::Clock> clock)
    : LogFileManagerDefault(diagnosticsFolder(groupIdentifier, *required(bundle)), std::move(clock)),
      bundle_(std::move(bundle)),
      displayName_(bundleDisplayName(*bundle_)),
      datePattern_(digitPatternForDateFormat(dateFormat_), std::regex::ECMAScript | std::regex::optimize)
{
}

std::string OVLogFileManager::newLogFileName() const
{
    return displayName_ + "-" + cachedDateFormatter(dateFormat_).string(wallClockNow(*clock())) + ".log";
}

bool OVLogFileManager::isLogFile(const std::string& fileName) const
{
    const std::string prefix = displayName_ + "-";
    // The date may stand anywhere in the name, so for display name "App" both "App-2024-05-01.log"
    // and "App-2024-05-01 2.log" match.
    return fileName.size() >= prefix.size() + 4 && fileName.starts_with(prefix) && fileName.ends_with(".log") &&
           std::regex_search(fileName, datePattern_);
}

} // namespace OVLog
