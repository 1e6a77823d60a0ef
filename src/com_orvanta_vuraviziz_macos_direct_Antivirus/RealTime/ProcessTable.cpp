#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProcessTable.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace Antivirus::ProcessTable {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<pid_t> parsePid(std::string_view text)
{
    pid_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string processName(pid_t pid, const fs::path& procRoot)
{
    return readWhole(procRoot / std::to_string(pid) / "comm").value_or(std::string());
}

std::optional<pid_t> parentPid(pid_t pid, const fs::path& procRoot)
{
    const auto stat = readWhole(procRoot / std::to_string(pid) / "stat");
    if (!stat) {
        return std::nullopt;
    }
    const auto close = stat->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    std::string ppid;
    if (!(fields >> state >> ppid)) {
        return std::nullopt;
    }
    pid_t value = 0;
    const auto [ptr, ec] = std::from_chars(ppid.data(), ppid.data() + ppid.size(), value);
    if (ec != std::errc() || ptr != ppid.data() + ppid.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Platform::ProcessToken> parentOf(const Platform::ProcessToken& process, const fs::path& procRoot)
{
    const auto ppid = parentPid(process.pid(), procRoot);
    if (!ppid || *ppid <= 0 || !process.isSameProcess(procRoot)) {
        return std::nullopt;
    }
    auto parent = Platform::ProcessToken::forProcess(*ppid, procRoot);
    // A parent always started no later than its child; a younger one took a recycled pid.
    if (!parent || parent->startTime() > process.startTime()) {
        return std::nullopt;
    }
    return parent;
}

std::optional<Platform::ProcessToken> processMatching(const std::string& pattern, const std::string& containing,
                                                      const fs::path& procRoot)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto pid = parsePid(it->path().filename().native())) {
            pids.push_back(*pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    for (const auto pid : pids) {
        auto cmdline = readWhole(procRoot / std::to_string(pid) / "cmdline");
        if (!cmdline || cmdline->empty()) {
            continue;
        }
        if (cmdline->back() == '\0') {
            cmdline->pop_back();
        }
        std::replace(cmdline->begin(), cmdline->end(), '\0', ' ');
        if (cmdline->find(pattern) == std::string::npos) {
            continue;
        }
        const auto token = Platform::ProcessToken::forProcess(pid, procRoot);
        if (!token) {
            continue;
        }
        const auto executable = token->executablePath(procRoot);
        if (executable && AntivirusPathChecks::isSameOrInside(*executable, containing)) {
            return token;
        }
    }
    return std::nullopt;
}

bool isSystemProgram(const std::string& path)
{
    static const std::vector<std::string> folders{"/usr", "/bin", "/sbin", "/lib", "/lib64"};
    return isSystemProgram(path, folders);
}

bool isSystemProgram(const std::string& path, const std::vector<std::string>& systemFolders)
{
    if (!AntivirusPathChecks::isAbsoluteCanonical(path)) {
        return false;
    }
    const bool underSystemFolder = std::any_of(systemFolders.begin(), systemFolders.end(), [&](const std::string& folder) {
        return AntivirusPathChecks::isInside(path, folder);
    });
    if (!underSystemFolder) {
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    // Every folder above must be root's and closed to others, or the file could be swapped.
    for (fs::path folder = fs::path(path).parent_path();; folder = folder.parent_path()) {
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) != 0 || dir.st_uid != 0 || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            return true;
        }
    }
}

} // namespace Antivirus::ProcessTable
