/*
 * Finds, names, creates and deletes the log files of one folder. An operation opens the folder, or
 * is given its descriptor, and then works on plain file names through that descriptor; path texts
 * are built only for results. Creating a file tries the wanted name and then numbered ones, and
 * ends by running retention over the newest-first listing with the new name spared. The
 * overridable isLogFile and creationDateInName feed that listing, so they also decide what gets
 * deleted. The mutex guards just the two limits; the folder is fixed at construction.
 */
#include "OVLog/LogFileManagerDefault.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <algorithm>
#include <cerrno>

namespace OVLog {

namespace {

// "name 3.log" -> ("name.log", 3); "name.log" -> ("name.log", 1).
std::pair<std::string, unsigned long> attemptKey(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    const auto blank = stem.rfind(' ');
    // Accepts one to eight digits after the last blank, so std::stoul can neither fail nor
    // overflow. For "name 3" the blank is at 4 and the size is 6: 5 < 6 and 14 > 6 both hold. A
    // default name ends in a timestamp whose dashes fail the digit test, so it counts as attempt
    // 1.
    if (blank != std::string::npos && blank + 1 < stem.size() && blank + 10 > stem.size() &&
        stem.find_first_not_of("0123456789", blank + 1) == std::string::npos) {
        return {stem.substr(0, blank) + extension, std::stoul(stem.substr(blank + 1))};
    }
    return {fileName, 1};
}

LogFolder fromNoFollow(const std::filesystem::path& folder, Platform::NoFollowFolder split)
{
    return LogFolder{folder.string(), std::move(split.trusted), std::move(split.below)};
}

} // namespace

LogFolder LogFolder::at(const std::filesystem::path& folder)
{
    return fromNoFollow(folder, Platform::NoFollowFolder::under({}, folder));
}

LogFolder LogFolder::under(const std::filesystem::path& trustedRoot, const std::filesystem::path& folder)
{
    return fromNoFollow(folder, Platform::NoFollowFolder::under(trustedRoot, folder));
}

LogFileManagerDefault::LogFileManagerDefault(std::filesystem::path logsDirectory, std::shared_ptr<Platform::Clock> clock)
    : LogFileManagerDefault(LogFolder::at(logsDirectory), std::move(clock))
{
}

LogFileManagerDefault::LogFileManagerDefault(LogFolder folder, std::shared_ptr<Platform::Clock> clock)
    : folder_(std::move(folder)), directory_(folder_.path), clock_(clock ? std::move(clock) : Platform::Clock::current())
{
}

const std::filesystem::path& LogFileManagerDefault::logsDirectory() const
{
    // Called only to create the folder; the result is dropped, so the path is returned even when
    // opening fails.
    openFolder(true);
    return directory_;
}

std::size_t LogFileManagerDefault::maximumNumberOfLogFiles() const
{
    std::lock_guard lock(mutex_);
    return maximumNumberOfLogFiles_;
}

void LogFileManagerDefault::setMaximumNumberOfLogFiles(std::size_t count)
{
    std::lock_guard lock(mutex_);
    maximumNumberOfLogFiles_ = count;
}

std::uint64_t LogFileManagerDefault::logFilesDiskQuota() const
{
    std::lock_guard lock(mutex_);
    return logFilesDiskQuota_;
}

void LogFileManagerDefault::setLogFilesDiskQuota(std::uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    logFilesDiskQuota_ = bytes;
}

std::string LogFileManagerDefault::newLogFileName() const
{
    // The milliseconds make equal names rare but not impossible; createNewLogFile deals with a
    // clash.
    return directory_.filename().string() + " " + cachedDateFormatter("yyyy-MM-dd--HH-mm-ss-SSS").string(wallClockNow(*clock_)) + ".log";
}

bool LogFileManagerDefault::isLogFile(const std::string& fileName) const
{
    // The size test rejects a file called just ".log".
    return fileName.size() > 4 && fileName.ends_with(".log");
}

std::optional<std::chrono::system_clock::time_point> LogFileManagerDefault::creationDateInName(const std::string&) const
{
    return std::nullopt;
}

std::string LogFileManagerDefault::filePath(const std::string& fileName) const
{
    // Avoids doubling the separator when the folder text already ends in one. deleteOldLogFiles
    // compares a caller's path with this exact text, so both must come from the same rule.
    if (!folder_.path.empty() && folder_.path.back() == '/') {
        return folder_.path + fileName;
    }
    return folder_.path + "/" + fileName;
}

Platform::NoFollowFolder::Opened LogFileManagerDefault::openFolder(bool create) const
{
    // Opens the folder afresh on each call. Callers hold the returned object in a local for as
    // long as they use the raw descriptor taken from it.
    return Platform::NoFollowFolder{folder_.trusted, folder_.below}.open(create);
}

std::vector<LogFileInfo> LogFileManagerDefault::unsortedLogFileInfos(int folder) const
{
    std::vector<LogFileInfo> infos;
    for (auto& entry : Platform::regularFiles(folder, [this](const std::string& name) { return isLogFile(name); })) {
        LogFileInfo info;
        info.filePath = filePath(entry.name);
        // A time read from the name wins over the one the file system reports.
        info.creationDate = creationDateInName(entry.name).value_or(entry.created);
        info.fileSize = entry.size;
        // Moved last, because the lines above still read the name.
        info.fileName = std::move(entry.name);
        infos.push_back(std::move(info));
    }
    return infos;
}

std::vector<LogFileInfo> LogFileManagerDefault::unsortedLogFileInfos() const
{
    // Listing does not create the folder; one that cannot be opened gives an empty list.
    const auto opened = openFolder(false);
    return opened.descriptor ? unsortedLogFileInfos(opened.descriptor.get()) : std::vector<LogFileInfo>{};
}

std::vector<std::string> LogFileManagerDefault::unsortedLogFilePaths() const
{
    std::vector<std::string> paths;
    for (auto& info : unsortedLogFileInfos()) {
        paths.push_back(std::move(info.filePath));
    }
    return paths;
}

std::vector<std::string> LogFileManagerDefault::unsortedLogFileNames() const
{
    std::vector<std::string> names;
    for (auto& info : unsortedLogFileInfos()) {
        names.push_back(std::move(info.fileName));
    }
    return names;
}

std::vector<LogFileInfo> LogFileManagerDefault::sortedLogFileInfos(int folder) const
{
    auto infos = unsortedLogFileInfos(folder);
    // File systems stamp creation on a coarse clock, and names may hold only the second, so
    // files started in one tick tie; among those a higher attempt number (" 2", " 3" before the
    // extension) is the newer file.
    std::vector<std::pair<std::string, unsigned long>> keys;
    keys.reserve(infos.size());
    // Sorts indices rather than the infos, so that infos[i] and keys[i] keep belonging together
    // and each name is parsed once.
    std::vector<std::size_t> order(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        keys.push_back(attemptKey(infos[i].fileName));
        order[i] = i;
    }
    // Newest first. With equal times, "App.log", "App 2.log" and "App 10.log" share the key
    // "App.log" and come out as 10, 2, 1; comparing the names as text would put 2 ahead of 10.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (infos[a].creationDate != infos[b].creationDate) {
            return infos[a].creationDate > infos[b].creationDate;
        }
        if (keys[a].first != keys[b].first) {
            return keys[a].first > keys[b].first;
        }
        return keys[a].second > keys[b].second;
    });
    std::vector<LogFileInfo> sorted;
    sorted.reserve(infos.size());
    for (auto i : order) {
        // Each index occurs once in the order, so no info is moved from twice.
        sorted.push_back(std::move(infos[i]));
    }
    return sorted;
}

std::vector<LogFileInfo> LogFileManagerDefault::sortedLogFileInfos() const
{
    const auto opened = openFolder(false);
    return opened.descriptor ? sortedLogFileInfos(opened.descriptor.get()) : std::vector<LogFileInfo>{};
}

std::vector<std::string> LogFileManagerDefault::sortedLogFilePaths() const
{
    std::vector<std::string> paths;
    for (auto& info : sortedLogFileInfos()) {
        paths.push_back(std::move(info.filePath));
    }
    return paths;
}

std::vector<std::string> LogFileManagerDefault::sortedLogFileNames() const
{
    std::vector<std::string> names;
    for (auto& info : sortedLogFileInfos()) {
        names.push_back(std::move(info.fileName));
    }
    return names;
}

LogFileManagerDefault::NewLogFile LogFileManagerDefault::createNewLogFile(int folder)
{
    const std::string name = newLogFileName();
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // For "App.log" the candidates are "App.log", "App 2.log", "App 3.log" and so on. attemptKey
    // reads this form back when sorting, so the two must change together.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        std::string candidate = attempt == 1 ? name : base + " " + std::to_string(attempt) + extension;
        // Anything already at a name, a planted link included, moves on to the next name.
        auto fd = Platform::createForAppend(folder, candidate);
        if (fd) {
            // Runs after the creation, so the new file is in the folder and takes up one place of
            // the count limit.
            deleteOldLogFiles(folder, candidate);
            return NewLogFile{std::move(fd), std::move(candidate)};
        }
        // Only a taken name is worth another try; other errors end the loop. errno must be read
        // before another call can overwrite it.
        if (errno != EEXIST) {
            break;
        }
    }
    // Also reached when all 1000 names are taken.
    return {};
}

std::optional<std::string> LogFileManagerDefault::createNewLogFile()
{
    const auto opened = openFolder(true);
    if (!opened.descriptor) {
        return std::nullopt;
    }
    auto created = createNewLogFile(opened.descriptor.get());
    if (!created.descriptor) {
        return std::nullopt;
    }
    return filePath(created.fileName);
}

void LogFileManagerDefault::deleteOldLogFiles(int folder, const std::string& keepName) const
{
    // Each limit is read once, so a change made meanwhile applies from the next run.
    const std::size_t maximum = maximumNumberOfLogFiles();
    const std::uint64_t quota = logFilesDiskQuota();
    if (maximum == 0 && quota == 0) {
        return;
    }
    const auto infos = sortedLogFileInfos(folder);
    std::size_t kept = 0;
    std::uint64_t total = 0;
    // The file being written counts first and is never deleted.
    for (const auto& info : infos) {
        // Done in a pass of its own because the spared file need not come first in the listing. If
        // the name is empty or not listed, both counters start at zero.
        if (info.fileName == keepName) {
            kept = 1;
            total = info.fileSize;
        }
    }
    bool deleting = false;
    for (const auto& info : infos) {
        if (info.fileName == keepName) {
            continue;
        }
        // With a quota of 100, a current file of 10 and older ones of 50, 60 and 5, newest first:
        // 10 + 50 fits, 60 + 60 does not, so the 60 goes and the 5 goes with it although it would
        // fit. With a maximum of 5, the current file and the four newest others stay.
        if (!deleting && ((maximum != 0 && kept >= maximum) || (quota != 0 && total + info.fileSize > quota))) {
            // From here on everything is older than a file that had to go.
            deleting = true;
        }
        if (deleting) {
            Platform::removeFile(folder, info.fileName);
        } else {
            ++kept;
            total += info.fileSize;
        }
    }
}

void LogFileManagerDefault::deleteOldLogFiles(const std::string& keepPath)
{
    const auto opened = openFolder(false);
    if (!opened.descriptor) {
        return;
    }
    std::string keepName = std::filesystem::path(keepPath).filename().string();
    // The name is spared only if this folder's path for it equals keepPath exactly. A file of the
    // same name in another folder, or the same path spelled differently, spares nothing.
    if (keepPath.empty() || filePath(keepName) != keepPath) {
        keepName.clear();
    }
    deleteOldLogFiles(opened.descriptor.get(), keepName);
}

} // namespace OVLog
