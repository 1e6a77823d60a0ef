#include "OVLog/DiagnosticsLogFileManager.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

namespace OVLog {

namespace fs = std::filesystem;

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Every letter of the pattern stands for one digit, anything else for itself.
bool matchesDatePattern(std::string_view text, std::string_view pattern)
{
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isAsciiLetter(pattern[i]) ? !isDigit(text[i]) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

int number(std::string_view digits)
{
    int value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "yyyy-MM-dd-HHmmss" as local time. Not mktime: it re-reads the time zone on every call,
// which races with formatting on other threads.
std::chrono::system_clock::time_point localTime(std::string_view date)
{
    using namespace std::chrono;
    const year_month_day day{year(number(date.substr(0, 4))), month(static_cast<unsigned>(number(date.substr(5, 2)))),
                             std::chrono::day(static_cast<unsigned>(number(date.substr(8, 2))))};
    const auto asUtc = sys_days(day) + hours(number(date.substr(11, 2))) + minutes(number(date.substr(13, 2))) +
                       seconds(number(date.substr(15, 2)));
    const std::time_t guess = system_clock::to_time_t(asUtc);
    std::tm local{};
    if (::localtime_r(&guess, &local) == nullptr) {
        return asUtc;
    }
    return asUtc - seconds(local.tm_gmtoff);
}

} // namespace

DiagFileDescriptor& DiagFileDescriptor::operator=(DiagFileDescriptor&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DiagFileDescriptor::~DiagFileDescriptor()
{
    reset();
}

void DiagFileDescriptor::reset() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

DiangosticsLogFileManager::DiangosticsLogFileManager(DiagChannelFolder folder, std::string postfix)
    : folder_(std::move(folder)), postfix_(std::move(postfix))
{
    stem_ = postfix_;
    if (stem_.size() >= fileExtension.size() &&
        std::string_view(stem_).substr(stem_.size() - fileExtension.size()) == fileExtension) {
        stem_.resize(stem_.size() - fileExtension.size());
    }
}

std::string DiangosticsLogFileManager::newLogFileName(std::chrono::system_clock::time_point now) const
{
    return cachedDateFormatter(std::string(dateFormat)).string(now) + postfix_;
}

std::optional<DiangosticsLogFileManager::NameParts> DiangosticsLogFileManager::parse(std::string_view fileName) const
{
    if (fileName.size() < fileExtension.size() || fileName.substr(fileName.size() - fileExtension.size()) != fileExtension) {
        return std::nullopt;
    }
    auto body = fileName.substr(0, fileName.size() - fileExtension.size());
    NameParts parts;
    if (const auto blank = body.rfind(' '); blank != std::string_view::npos) {
        const auto digits = body.substr(blank + 1);
        if (digits.empty() || digits.size() > 6 || digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), isDigit)) {
            return std::nullopt;
        }
        parts.attempt = static_cast<unsigned>(number(digits));
        body = body.substr(0, blank);
    }
    if (body.size() != dateFormat.size() + stem_.size() || body.substr(dateFormat.size()) != stem_) {
        return std::nullopt;
    }
    parts.date = body.substr(0, dateFormat.size());
    if (!matchesDatePattern(parts.date, dateFormat)) {
        return std::nullopt;
    }
    return parts;
}

bool DiangosticsLogFileManager::isLogFile(std::string_view fileName) const
{
    return parse(fileName).has_value();
}

DiangosticsLogFileManager::OpenedFolder DiangosticsLogFileManager::openFolder(bool create) const
{
    OpenedFolder opened;
    if (create) {
        std::error_code ignored;
        fs::create_directories(folder_.trusted, ignored);
    }
    DiagFileDescriptor current(::open(folder_.trusted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        return opened;
    }
    for (const auto& component : folder_.below) {
        if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos) {
            opened.refusal = "the folder name \"" + component + "\" is not a plain name";
            return opened;
        }
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current.get(), component.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), component.c_str(), 0755) == 0 || errno == EEXIST) {
                next = ::openat(current.get(), component.c_str(), flags);
            }
        }
        if (next < 0) {
            struct stat status {};
            if (::fstatat(current.get(), component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
                opened.refusal = "\"" + component + "\" is a symbolic link";
            }
            return opened;
        }
        current = DiagFileDescriptor(next);
    }
    opened.descriptor = std::move(current);
    return opened;
}

std::vector<DiangosticsLogFileManager::LogFileInfo> DiangosticsLogFileManager::sortedLogFileInfos(int folderDescriptor) const
{
    struct Entry {
        LogFileInfo info;
        std::string date;
        unsigned attempt;
    };
    std::vector<Entry> entries;
    const int listing = ::dup(folderDescriptor);
    if (listing < 0) {
        return {};
    }
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        ::close(listing);
        return {};
    }
    ::rewinddir(directory);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        const auto parts = parse(name);
        if (!parts) {
            continue;
        }
        struct stat status {};
        if (::fstatat(folderDescriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        entries.push_back(Entry{LogFileInfo{std::string(name), folder_.path + "/" + std::string(name), localTime(parts->date)},
                                std::string(parts->date), parts->attempt});
    }
    ::closedir(directory);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.date != b.date ? a.date > b.date : a.attempt > b.attempt;
    });
    std::vector<LogFileInfo> infos;
    infos.reserve(entries.size());
    for (auto& entry : entries) {
        infos.push_back(std::move(entry.info));
    }
    return infos;
}

std::vector<DiangosticsLogFileManager::LogFileInfo> DiangosticsLogFileManager::sortedLogFileInfos() const
{
    auto opened = openFolder(false);
    if (!opened.descriptor) {
        return {};
    }
    return sortedLogFileInfos(opened.descriptor.get());
}

std::vector<std::string> DiangosticsLogFileManager::sortedLogFilePaths() const
{
    std::vector<std::string> paths;
    for (auto& info : sortedLogFileInfos()) {
        paths.push_back(std::move(info.filePath));
    }
    return paths;
}

std::vector<std::string> DiangosticsLogFileManager::sortedLogFileNames() const
{
    std::vector<std::string> names;
    for (auto& info : sortedLogFileInfos()) {
        names.push_back(std::move(info.fileName));
    }
    return names;
}

void DiangosticsLogFileManager::deleteOldLogFiles(int folderDescriptor, std::string_view keep) const
{
    const auto maximum = maximumNumberOfLogFiles();
    if (maximum == 0) {
        return;
    }
    const auto infos = sortedLogFileInfos(folderDescriptor);
    const bool keepListed = std::any_of(infos.begin(), infos.end(), [&](const LogFileInfo& info) { return info.fileName == keep; });
    std::size_t slots = keepListed ? maximum - 1 : maximum;
    for (const auto& info : infos) {
        if (info.fileName == keep) {
            continue;
        }
        if (slots > 0) {
            --slots;
            continue;
        }
        ::unlinkat(folderDescriptor, info.fileName.c_str(), 0);
    }
}

} // namespace OVLog
