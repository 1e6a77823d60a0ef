/*
 * Answers questions about processes and programs from a proc tree, file ownership and the package
 * lists. The process queries read small text files below procRoot and hand processes on as
 * Platform::ProcessToken, so that a reused pid can be told apart. isSystemProcess joins both
 * halves: it checks ids, parent and control group first, then passes the executable's path to
 * isSystemProgram, which looks at name, folder, owner and mode before searching the package lists.
 * A proc file that cannot be read or parsed gives an empty or false answer. The one state kept
 * between calls is the package list cache, guarded by its mutex.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProcessTable.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>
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
    // Reads to the end of the stream instead of asking for the size first, because files in /proc
    // report a size of 0.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<pid_t> parsePid(std::string_view text)
{
    pid_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text has to be a positive number: "12a" stops before the end, "-5" and "0" fail
    // the range test, and a value too large for pid_t sets ec. This is how names such as "self" or
    // "meminfo" drop out of a proc listing.
    if (ec != std::errc() || ptr != end || text.empty() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string processName(pid_t pid, const fs::path& procRoot)
{
    // The kernel cuts comm to 15 characters, so a longer program name arrives shortened.
    return readWhole(procRoot / std::to_string(pid) / "comm").value_or(std::string());
}

std::optional<pid_t> parentPid(pid_t pid, const fs::path& procRoot)
{
    const auto stat = readWhole(procRoot / std::to_string(pid) / "stat");
    if (!stat) {
        return std::nullopt;
    }
    // The command name stands in parentheses and may itself hold blanks and parentheses, so fields
    // are counted from the last ")". For "42 (a) b) S 7 ..." the rest is " S 7 ...", giving state
    // "S" and parent 7.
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
    // The identity is checked after the parent pid was read: had the pid been reused before the
    // read, the number would belong to another process. A parent pid of 0, as pid 1 has, means no
    // parent.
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
    // The directory gives no dependable order; sorting makes the lowest matching pid win.
    std::sort(pids.begin(), pids.end());
    for (const auto pid : pids) {
        auto cmdline = readWhole(procRoot / std::to_string(pid) / "cmdline");
        // Kernel threads have an empty command line, and a process may have ended since the
        // listing; both are passed over.
        if (!cmdline || cmdline->empty()) {
            continue;
        }
        // Arguments end in a null byte, so the last one goes first and leaves no trailing blank:
        // "a\0-b\0" becomes "a -b".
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
        // A process can choose its own command line text, so the pattern alone does not settle
        // which program runs; the executable's location must agree.
        const auto executable = token->executablePath(procRoot);
        if (executable && AntivirusPathChecks::isSameOrInside(*executable, containing)) {
            return token;
        }
    }
    return std::nullopt;
}

namespace {

// The files of the installed packages, read again only when the package database changed.
struct PackageFiles {
    std::mutex mutex;
    // Per list folder, the modification time it had when read and the paths found. The set is
    // shared and const, so a caller may go on using one that has since been replaced here.
    std::map<std::string, std::pair<struct timespec, std::shared_ptr<const std::unordered_set<std::string>>>> byFolder;
};

std::shared_ptr<const std::unordered_set<std::string>> packageFiles(const fs::path& lists)
{
    static PackageFiles cache;
    struct stat folder {};
    // A folder that others than root could write to gives no list at all, which makes
    // isSystemProgram answer false.
    if (::stat(lists.c_str(), &folder) != 0 || folder.st_uid != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return nullptr;
    }
    // Held while the lists are read, so simultaneous callers wait for one reading instead of each
    // doing their own.
    std::lock_guard lock(cache.mutex);
    auto& entry = cache.byFolder[lists.string()];
    // A folder seen for the first time has a null set, so that is tested before the time.
    // Nanoseconds count too, since two changes can fall within one second.
    if (entry.second && entry.first.tv_sec == folder.st_mtim.tv_sec && entry.first.tv_nsec == folder.st_mtim.tv_nsec) {
        return entry.second;
    }
    auto files = std::make_shared<std::unordered_set<std::string>>();
    std::error_code error;
    for (const auto& item : fs::directory_iterator(lists, error)) {
        if (item.path().extension() != ".list") {
            continue;
        }
        // Symbolic links are refused, and the checks below use the open descriptor, so they
        // concern the very file that is then read.
        const int fd = ::open(item.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0) {
            ::close(fd);
            continue;
        }
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            files->insert(std::move(line));
        }
    }
    // The time stored is the one taken before reading. A change to the folder during the reading
    // gives it a later time, and the next call reads again.
    entry = {folder.st_mtim, files};
    return files;
}

// With merged /usr a file is listed under either name: "/lib/x" and "/usr/lib/x" are one file.
bool isListed(const std::unordered_set<std::string>& files, const std::string& path)
{
    if (files.count(path) != 0) {
        return true;
    }
    for (const std::string_view top : {"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
        // Testing for "/usr" first keeps compare from throwing on a path shorter than 4
        // characters. "/usr/bin/ls" has "/bin/" at position 4 and is looked up as "/bin/ls"; the
        // branch below turns "/bin/ls" into "/usr/bin/ls".
        if (path.rfind("/usr", 0) == 0 && path.compare(4, top.size(), top) == 0) {
            return files.count(path.substr(4)) != 0;
        }
        if (path.rfind(top, 0) == 0) {
            std::string underUsr("/usr");
            underUsr.append(path);
            return files.count(underUsr) != 0;
        }
    }
    return false;
}

} // namespace

bool runsGivenCode(const std::string& path)
{
    const auto name = fs::path(path).filename().string();
    const auto startsWith = [&name](std::string_view prefix) { return name.rfind(prefix, 0) == 0; };
    // The loader runs any program named on its command line.
    if (startsWith("ld-linux") || startsWith("ld.so") || (startsWith("ld-") && name.find(".so") != std::string::npos)) {
        return true;
    }
    // These must match in full: as a prefix, "sh" would also catch "sha256sum".
    static const std::set<std::string_view> exact{"sh",    "bash", "dash",  "rbash", "zsh",  "ksh", "ksh93",
                                                   "mksh",  "csh",  "tcsh",  "fish",  "ash",  "yash", "busybox",
                                                   "awk",   "gawk", "mawk",  "nawk",  "R",    "Rscript",
                                                   "node",  "nodejs", "deno", "bun",  "java", "jshell",
                                                   "tclsh", "wish", "expect", "gdb", "valgrind"};
    if (exact.count(name) != 0) {
        return true;
    }
    // Versioned names: python3.11, perl5.36.0, ruby3.1, lua5.4, php8.2, pypy3, guile-3.0, tclsh8.6.
    for (const std::string_view prefix : {"python", "pypy", "perl", "ruby", "irb", "lua", "luajit", "php", "guile",
                                          "tclsh", "wish", "node", "java", "qemu-"}) {
        if (startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

bool isSystemProgram(const std::string& path)
{
    return isSystemProgram(path, {"/usr", "/bin", "/sbin", "/lib", "/lib64"}, kPackageLists);
}

bool isSystemProgram(const std::string& path, const std::vector<std::string>& systemFolders)
{
    return isSystemProgram(path, systemFolders, kPackageLists);
}

bool isSystemProgram(const std::string& path, const std::vector<std::string>& systemFolders,
                     const fs::path& packageLists)
{
    // The name is judged before the disk is touched, so an interpreter is refused even when a
    // package installed it.
    if (!AntivirusPathChecks::isAbsoluteCanonical(path) || runsGivenCode(path)) {
        return false;
    }
    const bool underSystemFolder = std::any_of(systemFolders.begin(), systemFolders.end(), [&](const std::string& folder) {
        return AntivirusPathChecks::isInside(path, folder);
    });
    if (!underSystemFolder) {
        return false;
    }
    struct stat info {};
    // Mode 0755 passes, while 0775 has the group write bit and fails.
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
        // Tested after the folder's own check, so the root folder is examined too before the loop
        // ends.
        if (folder == folder.root_path()) {
            break;
        }
    }
    const auto files = packageFiles(packageLists);
    return files && isListed(*files, path);
}

namespace {

constexpr unsigned kFirstLoginUid = 1000;

// Every id on the "Uid:" or "Gid:" line of /proc/<pid>/status (real, effective, saved, file system)
// below the first login user's.
bool allSystemIds(const std::string& status, std::string_view field)
{
    // The line break in front ties the field to the start of a line; the offsets below skip that
    // break and the field name.
    const auto at = status.find(std::string("\n").append(field));
    if (at == std::string::npos) {
        return false;
    }
    const auto end = status.find('\n', at + 1);
    std::istringstream ids(status.substr(at + 1 + field.size(), end == std::string::npos ? std::string::npos : end - at - 1 - field.size()));
    int count = 0;
    for (long long id = 0; ids >> id; ++count) {
        if (id < 0 || id >= kFirstLoginUid) {
            return false;
        }
    }
    // Text that is not a number ends the loop early, so a short or damaged line fails here. "0 0 0
    // 0" passes; "0 1000 0 0" was already refused above.
    return count == 4;
}

// A system service's control group (version 2): "0::/system.slice/<unit>.service", possibly nested.
bool inSystemService(const std::string& cgroups)
{
    std::istringstream lines(cgroups);
    for (std::string line; std::getline(lines, line);) {
        // Lines of version 1 hierarchies start with other numbers and are skipped; the first "0::"
        // line decides.
        if (line.rfind("0::", 0) != 0) {
            continue;
        }
        const std::string group = line.substr(3);
        if (group.rfind("/system.slice/", 0) != 0) {
            return false;
        }
        // Slices may nest ("/system.slice/system-getty.slice/getty@tty1.service"): the first
        // component below them names the unit.
        std::size_t start = 14;
        while (start < group.size()) {
            const auto end = std::min(group.find('/', start), group.size());
            const std::string_view name(group.data() + start, end - start);
            const auto endsWith = [&name](std::string_view suffix) {
                return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
            };
            if (!endsWith(".slice")) {
                return endsWith(".service");
            }
            start = end + 1;
        }
        return false;
    }
    return false;
}

} // namespace

bool isSystemProcess(const Platform::ProcessToken& process, const fs::path& procRoot,
                     const std::function<bool(const std::string&)>& isSystemProgramCheck)
{
    if (process.pid() <= 0) {
        return false;
    }
    const auto dir = procRoot / std::to_string(process.pid());
    const auto status = readWhole(dir / "status");
    if (!status || !allSystemIds(*status, "Uid:") || !allSystemIds(*status, "Gid:")) {
        return false;
    }
    // Pid 1 is the service manager itself and needs neither parent nor control group; its ids and
    // program are still checked.
    bool started = process.pid() == 1;
    if (!started) {
        const auto parent = parentPid(process.pid(), procRoot);
        const auto cgroups = readWhole(dir / "cgroup");
        started = parent && *parent == 1 && cgroups && inSystemService(*cgroups);
    }
    if (!started) {
        return false;
    }
    // Read last, through the identity: a pid recycled meanwhile names no program.
    const auto executable = process.executablePath(procRoot);
    return executable && (isSystemProgramCheck ? isSystemProgramCheck(*executable) : isSystemProgram(*executable));
}

} // namespace Antivirus::ProcessTable
