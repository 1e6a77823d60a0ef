/*
 * Reads a systemd unit file and runs a command under an emulation of the sandbox the unit
 * describes. Assignments are gathered into lists keyed by section and key; the sandbox constructor
 * turns those of the Service section into plain fields and throws on values it cannot reproduce.
 * Starting a command turns the fields into an ordered list of mounts and a seccomp program before
 * the fork, and the child then applies mounts, capabilities and filter in a fixed order before
 * execve. A close-on-exec pipe tells the parent whether the child got that far. Running a command
 * adds a deadline and collects the exit code.
 */
#include "packaging/tests/UnitSandbox.hpp"

#include <seccomp.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>

#ifndef SYS_mount_setattr
// Used where the system headers do not define the number; setReadOnly makes the call through
// syscall().
#define SYS_mount_setattr 442
#endif

namespace PackagingTests {

namespace fs = std::filesystem;

namespace {

// Carriage returns count as blanks, so a file with CRLF line ends parses the same. Text that is
// all blanks gives an empty string.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    // This cannot be npos, since a non-blank character was found above. For " a b " first is 1 and
    // last is 3, so three characters are kept.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits on runs of whitespace, so it never yields an empty word and blank text gives an empty
// list. Quotes have no special meaning here.
std::vector<std::string> split(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// What a command prints, run directly (argv only).
std::string output(const std::vector<std::string>& argv, int& status)
{
    int pipes[2];
    // Both ends close at execve, but the copy dup2 makes on descriptor 1 does not carry the flag,
    // so the command's standard output is what holds the pipe open.
    if (::pipe2(pipes, O_CLOEXEC) != 0) {
        status = -1;
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipes[1], 1);
        std::vector<char*> args;
        for (const auto& argument : argv) {
            args.push_back(const_cast<char*>(argument.c_str()));
        }
        args.push_back(nullptr);
        // A fixed environment keeps the result independent of the one the tests run in.
        char path[] = "PATH=/usr/bin:/bin";
        char* environment[] = {path, nullptr};
        ::execve(args[0], args.data(), environment);
        ::_exit(127);
    }
    ::close(pipes[1]);
    // The parent's write end has to be closed by now, or the loop below would never see end of
    // file.
    std::string text;
    char buffer[4096];
    ssize_t count;
    // The pipe is drained before waitpid: a command printing more than the pipe holds would
    // otherwise block while the parent waits for it. An interrupted read is simply repeated.
    while ((count = ::read(pipes[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(pipes[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Death by a signal becomes -1 and a failed execve shows as 127, so a caller only has to test
    // for non-zero.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

// Capability names as units write them, with the kernel's numbers. The numbers are the ones
// prctl(PR_CAPBSET_DROP) takes in the child.
const std::map<std::string, int>& capabilityNumbers()
{
    static const std::map<std::string, int> numbers = {
        {"CAP_CHOWN", 0},           {"CAP_DAC_OVERRIDE", 1},     {"CAP_DAC_READ_SEARCH", 2}, {"CAP_FOWNER", 3},
        {"CAP_FSETID", 4},          {"CAP_KILL", 5},             {"CAP_SETGID", 6},          {"CAP_SETUID", 7},
        {"CAP_SETPCAP", 8},         {"CAP_LINUX_IMMUTABLE", 9},  {"CAP_NET_BIND_SERVICE", 10}, {"CAP_NET_BROADCAST", 11},
        {"CAP_NET_ADMIN", 12},      {"CAP_NET_RAW", 13},         {"CAP_IPC_LOCK", 14},       {"CAP_IPC_OWNER", 15},
        {"CAP_SYS_MODULE", 16},     {"CAP_SYS_RAWIO", 17},       {"CAP_SYS_CHROOT", 18},     {"CAP_SYS_PTRACE", 19},
        {"CAP_SYS_PACCT", 20},      {"CAP_SYS_ADMIN", 21},       {"CAP_SYS_BOOT", 22},       {"CAP_SYS_NICE", 23},
        {"CAP_SYS_RESOURCE", 24},   {"CAP_SYS_TIME", 25},        {"CAP_SYS_TTY_CONFIG", 26}, {"CAP_MKNOD", 27},
        {"CAP_LEASE", 28},          {"CAP_AUDIT_WRITE", 29},     {"CAP_AUDIT_CONTROL", 30},  {"CAP_SETFCAP", 31},
        {"CAP_MAC_OVERRIDE", 32},   {"CAP_MAC_ADMIN", 33},       {"CAP_SYSLOG", 34},         {"CAP_WAKE_ALARM", 35},
        {"CAP_BLOCK_SUSPEND", 36},  {"CAP_AUDIT_READ", 37},      {"CAP_PERFMON", 38},        {"CAP_BPF", 39},
        {"CAP_CHECKPOINT_RESTORE", 40},
    };
    return numbers;
}

// The address families the constructor accepts; a name outside this table makes it throw.
const std::map<std::string, int>& familyNumbers()
{
    static const std::map<std::string, int> numbers = {
        {"AF_UNIX", AF_UNIX}, {"AF_INET", AF_INET}, {"AF_INET6", AF_INET6}, {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET},
    };
    return numbers;
}

// The values accepted for SystemCallErrorNumber; others make the constructor throw.
const std::map<std::string, int>& errorNumbers()
{
    static const std::map<std::string, int> numbers = {{"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}};
    return numbers;
}

// The comparison is exact and case-sensitive, and whatever is not listed counts as no.
bool yes(const std::string& value)
{
    return value == "yes" || value == "true" || value == "on" || value == "1";
}

// If the file cannot be opened, the extraction leaves the variable untouched and 40, the last
// entry of capabilityNumbers, is the answer.
int lastCapability()
{
    std::ifstream file("/proc/sys/kernel/cap_last_cap");
    int last = 40;
    file >> last;
    return last;
}

// Laid out as the kernel expects the argument of mount_setattr: four 64-bit fields in this order,
// with the size passed beside the pointer.
struct MountAttributes {
    std::uint64_t set;
    std::uint64_t clear;
    std::uint64_t propagation;
    std::uint64_t userNamespace;
};
constexpr std::uint64_t kMountReadOnly = 0x1;
// Applies the change to the whole mount tree below the path, not just to the mount at its top.
constexpr int kAtRecursive = 0x8000;

// Child-side steps: nothing but system calls, so they are safe after fork in a threaded test.
int setReadOnly(const char* path, bool readOnly)
{
    // The bit goes into either the set or the clear mask, and the other mask stays 0. Flags in
    // neither mask, such as nosuid or nodev, keep their state, which a classic remount would not
    // promise.
    MountAttributes attributes{readOnly ? kMountReadOnly : 0, readOnly ? 0 : kMountReadOnly, 0, 0};
    return static_cast<int>(::syscall(SYS_mount_setattr, AT_FDCWD, path, kAtRecursive, &attributes, sizeof attributes));
}

// Sends the step number and errno to the parent as two ints, then leaves with _exit so that no
// exit handlers or stream buffers copied from the test process run in the child. The parent reads
// the pair at the end of start.
[[noreturn]] void fail(int report, int step)
{
    // errno is taken before the write, which could change it.
    const int values[2] = {step, errno};
    ssize_t ignored = ::write(report, values, sizeof values);
    (void)ignored;
    ::_exit(127);
}

// Writes digits backwards from the end of the caller's buffer and returns the first one, because
// std::to_string may allocate, which is not allowed after fork. For 407 it stores 7, 0, 4 from
// right to left. The do loop makes 0 come out as "0"; negative values are not handled.
char* formatNumber(char* end, long value)
{
    *--end = '\0';
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    return end;
}

} // namespace

// Collects each assignment under "Section.Key", keeping repeated keys as a list in file order.
// Throws if the file cannot be opened.
UnitFile UnitFile::read(const fs::path& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    UnitFile unit;
    std::string section;
    std::string pending;
    for (std::string line; std::getline(file, line);) {
        // A trailing backslash continues the line.
        if (!line.empty() && line.back() == '\\') {
            // The backslash becomes a space, so words on both sides of the line break stay
            // separate.
            pending += line.substr(0, line.size() - 1) + " ";
            continue;
        }
        // Trimming comes after joining, so comment and section tests see the complete logical
        // line.
        line = trim(pending + line);
        pending.clear();
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Only the first equals sign splits: "Environment=A=b" gives the key "Environment" and the
        // value "A=b". Lines without one are skipped.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        auto& values = unit.entries_[section + "." + trim(line.substr(0, equals))];
        const auto value = trim(line.substr(equals + 1));
        // An empty assignment resets the list, as in systemd, and later assignments start afresh.
        // It also means a stored value is never an empty string, which the constructor relies on
        // when it looks at the first character of a filter line.
        if (value.empty()) {
            values.clear();
        } else {
            values.push_back(value);
        }
    }
    return unit;
}

// A missing key and a key reset by an empty assignment both give an empty list.
std::vector<std::string> UnitFile::values(const std::string& section, const std::string& key) const
{
    const auto found = entries_.find(section + "." + key);
    return found == entries_.end() ? std::vector<std::string>{} : found->second;
}

// For settings with a single value: the last assignment wins.
std::optional<std::string> UnitFile::value(const std::string& section, const std::string& key) const
{
    const auto all = values(section, key);
    if (all.empty()) {
        return std::nullopt;
    }
    return all.back();
}

// For list settings: the words of repeated assignments are joined in file order, and duplicates
// stay.
std::vector<std::string> UnitFile::words(const std::string& section, const std::string& key) const
{
    std::vector<std::string> all;
    for (const auto& value : values(section, key)) {
        for (auto& word : split(value)) {
            all.push_back(std::move(word));
        }
    }
    return all;
}

// A setting that is not in the unit counts as off.
bool UnitFile::enabled(const std::string& section, const std::string& key) const
{
    const auto last = value(section, key);
    return last && yes(*last);
}

// Strips systemd's prefix characters from the program, so "-/usr/bin/tool --flag" gives
// "/usr/bin/tool" and "--flag". A first word made of nothing but prefixes becomes empty, since
// erase then runs to the end.
std::vector<std::string> commandLine(const std::string& value)
{
    auto words = split(value);
    if (!words.empty()) {
        words[0].erase(0, words[0].find_first_not_of("-@+!:"));
    }
    return words;
}

// Replaces "@group" entries by their member calls, working through a list that grows as groups
// name further groups. The result is sorted and free of duplicates.
std::vector<std::string> expandSystemCalls(const std::vector<std::string>& entries)
{
    std::set<std::string> names;
    std::set<std::string> seenGroups;
    std::vector<std::string> pending(entries.begin(), entries.end());
    while (!pending.empty()) {
        // Entries are taken from the back; the order does not matter because the names end up in a
        // set.
        const auto entry = pending.back();
        pending.pop_back();
        if (entry.empty() || entry[0] != '@') {
            names.insert(entry);
            continue;
        }
        // A group reached by several routes is expanded once, which also ends any cycle between
        // groups.
        if (!seenGroups.insert(entry).second) {
            continue;
        }
        // Groups are asked once per process: each answer costs a run of systemd-analyze.
        static std::mutex mutex;
        static std::map<std::string, std::string> answers;
        std::string listed;
        {
            // The lock is held while systemd-analyze runs, so a second thread asking for the same
            // group waits for the answer instead of running it again. If the run fails, nothing is
            // stored and the exception releases the lock.
            std::lock_guard lock(mutex);
            auto found = answers.find(entry);
            if (found == answers.end()) {
                int status = 0;
                auto text = output({"/usr/bin/systemd-analyze", "syscall-filter", entry}, status);
                if (status != 0) {
                    throw std::runtime_error("systemd-analyze does not know the system-call group " + entry);
                }
                found = answers.emplace(entry, std::move(text)).first;
            }
            // Copied out so that the parsing below needs no lock.
            listed = found->second;
        }
        std::istringstream lines(listed);
        for (std::string line; std::getline(lines, line);) {
            const auto word = trim(line);
            // The listing repeats the group's own name and has comment lines; neither is a member.
            if (word.empty() || word[0] == '#' || word == entry) {
                continue;
            }
            // A member may itself be a group, so it goes back on the list rather than straight
            // into the names.
            pending.push_back(split(word)[0]);
        }
    }
    return {names.begin(), names.end()};
}

// Translates the unit's Service section into fields that start applies later; no process is
// touched here. Values it has no emulation for throw, and a setting that is not looked up here has
// no effect on the sandbox.
UnitSandbox::UnitSandbox(const UnitFile& unit, SandboxOptions options) : options_(std::move(options))
{
    const std::string service = "Service";
    // System calls: an allow list, each later "~" line taking its calls out again.
    const auto filters = unit.values(service, "SystemCallFilter");
    if (!filters.empty()) {
        // A leading "~" on the first line would turn the whole filter into a deny list; on later
        // lines it only subtracts.
        if (filters.front()[0] == '~') {
            throw std::runtime_error("a deny-list SystemCallFilter is not emulated");
        }
        // Lines are applied in order, so a later one can bring back what an earlier one removed:
        // "read write", then "~write", then "write close" ends with close, read and write.
        std::set<std::string> allowed;
        for (const auto& line : filters) {
            const bool remove = line[0] == '~';
            const auto names = expandSystemCalls(split(remove ? line.substr(1) : line));
            for (const auto& name : names) {
                if (remove) {
                    allowed.erase(name);
                } else {
                    allowed.insert(name);
                }
            }
        }
        allowed_.assign(allowed.begin(), allowed.end());
    }
    if (const auto number = unit.value(service, "SystemCallErrorNumber")) {
        const auto found = errorNumbers().find(*number);
        if (found == errorNumbers().end()) {
            throw std::runtime_error("SystemCallErrorNumber=" + *number + " is not emulated");
        }
        errorNumber_ = found->second;
    }
    const auto architectures = unit.value(service, "SystemCallArchitectures");
    // The libseccomp context made in compileFilter covers the native architecture only, so that is
    // the one value that can be honoured.
    if (architectures && *architectures != "native") {
        throw std::runtime_error("SystemCallArchitectures=" + *architectures + " is not emulated");
    }
    for (const auto& family : unit.words(service, "RestrictAddressFamilies")) {
        const auto found = familyNumbers().find(family);
        if (found == familyNumbers().end()) {
            throw std::runtime_error("RestrictAddressFamilies " + family + " is not emulated");
        }
        addressFamilies_.push_back(found->second);
        // Set once a family has been accepted. Without the setting the loop does not run and
        // socket() is treated like other allowed calls.
        restrictAddressFamilies_ = true;
    }
    restrictNamespaces_ = unit.enabled(service, "RestrictNamespaces");
    denyWriteExecute_ = unit.enabled(service, "MemoryDenyWriteExecute");
    noNewPrivileges_ = unit.enabled(service, "NoNewPrivileges");
    privateIpc_ = unit.enabled(service, "PrivateIPC");
    privateUts_ = unit.enabled(service, "ProtectHostname");
    if (const auto mask = unit.value(service, "UMask")) {
        // The text is octal: "0027" becomes 027, which is 23 in decimal.
        umask_ = static_cast<mode_t>(std::stoul(*mask, nullptr, 8));
    }
    if (const auto names = unit.words(service, "SupplementaryGroups"); !names.empty()) {
        // The scratch tree's group file is preferred when there is one, so groups that exist only
        // there can be resolved.
        const auto database = fs::exists(options_.staged / "etc/group") ? options_.staged / "etc/group" : fs::path("/etc/group");
        std::ifstream groups(database);
        std::map<std::string, gid_t> numbers;
        for (std::string line; std::getline(groups, line);) {
            const auto first = line.find(':');
            // If the first colon is missing, first + 1 wraps to 0 and this searches from the
            // start; the test below still rejects the line.
            const auto second = line.find(':', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                // stoul stops at the next colon, so for "adm:x:4:syslog" it reads "4:syslog" and
                // yields 4.
                numbers[line.substr(0, first)] = static_cast<gid_t>(std::stoul(line.substr(second + 1)));
            }
        }
        for (const auto& name : names) {
            const auto found = numbers.find(name);
            if (found == numbers.end()) {
                throw std::runtime_error("SupplementaryGroups: no group " + name + " in " + database.string());
            }
            supplementaryGroups_.push_back(found->second);
        }
    }
    // Names are looked up literally, so the inverted "~" form is not found in the table and
    // throws.
    const auto bounding = unit.words(service, "CapabilityBoundingSet");
    if (!unit.values(service, "CapabilityBoundingSet").empty()) {
        for (const auto& name : bounding) {
            const auto found = capabilityNumbers().find(name);
            if (found == capabilityNumbers().end()) {
                throw std::runtime_error("unknown capability " + name);
            }
            keptCapabilities_.push_back(found->second);
        }
    } else {
        // Without a bounding set each capability the kernel knows is kept, so start finds none to
        // drop.
        for (int cap = 0; cap <= lastCapability(); ++cap) {
            keptCapabilities_.push_back(cap);
        }
    }

    // The file system.
    const auto system = unit.value(service, "ProtectSystem").value_or("no");
    // The single entry "/" is also the mark by which start recognises strict mode and leaves /dev,
    // /proc and /sys writable.
    if (system == "strict") {
        protectSystem_ = {"/"};
    } else if (system == "full") {
        protectSystem_ = {"/usr", "/boot", "/efi", "/etc"};
    } else if (yes(system)) {
        protectSystem_ = {"/usr", "/boot", "/efi"};
    } else if (system != "no" && system != "false") {
        throw std::runtime_error("ProtectSystem=" + system + " is not emulated");
    }
    const auto home = unit.value(service, "ProtectHome").value_or("no");
    const std::vector<fs::path> homes = {"/home", "/root", "/run/user"};
    // "yes" hides the home folders behind empty mounts, while "read-only" leaves them readable.
    // Other values, "tmpfs" among them, throw.
    if (yes(home)) {
        inaccessible_.insert(inaccessible_.end(), homes.begin(), homes.end());
    } else if (home == "read-only") {
        readOnly_.insert(readOnly_.end(), homes.begin(), homes.end());
    } else if (home != "no" && home != "false") {
        throw std::runtime_error("ProtectHome=" + home + " is not emulated");
    }
    for (const auto& path : unit.words(service, "ReadOnlyPaths")) {
        readOnly_.emplace_back(path);
    }
    for (const auto& path : unit.words(service, "InaccessiblePaths")) {
        inaccessible_.emplace_back(path);
    }
    for (const auto& path : unit.words(service, "ReadWritePaths")) {
        readWrite_.emplace_back(path);
    }
    privateTmp_ = unit.enabled(service, "PrivateTmp");
    privateDevices_ = unit.enabled(service, "PrivateDevices");
    protectKernelTunables_ = unit.enabled(service, "ProtectKernelTunables");
    protectKernelLogs_ = unit.enabled(service, "ProtectKernelLogs");
    protectControlGroups_ = unit.enabled(service, "ProtectControlGroups");
    const auto protectProc = unit.value(service, "ProtectProc").value_or("default");
    const auto procSubset = unit.value(service, "ProcSubset").value_or("all");
    if ((protectProc != "default" && protectProc != "invisible" && protectProc != "noaccess" && protectProc != "ptraceable")
        || (procSubset != "all" && procSubset != "pid")) {
        throw std::runtime_error("ProtectProc=" + protectProc + " ProcSubset=" + procSubset + " is not emulated");
    }
    // Builds the mount options for a private /proc, for example "hidepid=invisible,subset=pid". If
    // both settings have their defaults the string gets nothing added here, and an empty string
    // tells start to keep the existing /proc.
    if (protectProc != "default") {
        procOptions_ = "hidepid=" + protectProc;
    }
    if (procSubset == "pid") {
        procOptions_ += std::string(procOptions_.empty() ? "" : ",") + "subset=pid";
    }
    // These two go through the same list as InaccessiblePaths, so start leaves them out when the
    // private /proc or /dev does not contain them.
    if (protectKernelLogs_) {
        inaccessible_.emplace_back("/proc/kmsg");
        inaccessible_.emplace_back("/dev/kmsg");
    }
}

namespace {

// One argument comparison (libseccomp's SCMP_A* macros are compound literals, which C++ lacks).
scmp_arg_cmp argument(unsigned index, scmp_compare op, std::uint64_t a, std::uint64_t b = 0)
{
    // For SCMP_CMP_MASKED_EQ the first datum is the mask and the second the value the masked
    // argument must equal; SCMP_CMP_EQ uses just the first.
    scmp_arg_cmp compare{};
    compare.arg = index;
    compare.op = op;
    compare.datum_a = a;
    compare.datum_b = b;
    return compare;
}

// The filter as BPF, made in the parent (libseccomp allocates) and only loaded in the child.
std::vector<sock_filter> compileFilter(const std::vector<std::string>& allowed, int errorNumber, const std::vector<int>& families,
                                       bool restrictFamilies, bool restrictNamespaces, bool denyWriteExecute)
{
    // The default action refuses a call with the error number, so a call without a matching rule
    // is denied and leaving one out below is enough to block it.
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_ERRNO(static_cast<std::uint32_t>(errorNumber)));
    if (context == nullptr) {
        throw std::runtime_error("seccomp_init failed");
    }
    // Conditions within one rule must all hold, while several rules for the same call are
    // alternatives. An empty condition list allows the call whatever its arguments. The context
    // has no owning object, so it is released by hand before throwing.
    const auto add = [&](const std::string& name, std::uint32_t action, std::vector<scmp_arg_cmp> conditions) {
        const int number = seccomp_syscall_resolve_name(name.c_str());
        if (number == __NR_SCMP_ERROR) {
            return; // not a call of this architecture, as systemd skips it
        }
        if (seccomp_rule_add_array(context, action, number, static_cast<unsigned>(conditions.size()), conditions.data()) != 0) {
            seccomp_release(context);
            throw std::runtime_error("seccomp rule for " + name + " refused");
        }
    };
    // Flags that would create a namespace. The rule for clone and unshare requires flags & mask to
    // be 0, so an ordinary fork or thread passes and CLONE_NEWNET does not.
    const std::uint64_t namespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET
                                     | CLONE_NEWCGROUP | 0x80 /* CLONE_NEWTIME */;
    const std::uint64_t writeExecute = PROT_WRITE | PROT_EXEC;
    for (const auto& name : allowed) {
        if (restrictFamilies && name == "socket") {
            // Other families get the filter's error number, where systemd answers EAFNOSUPPORT.
            for (int family : families) {
                // One rule per family, so a socket() call passes if its first argument equals one
                // of them.
                add(name, SCMP_ACT_ALLOW, {argument(0, SCMP_CMP_EQ, static_cast<std::uint64_t>(family))});
            }
        } else if (restrictNamespaces && (name == "unshare" || name == "clone")) {
            add(name, SCMP_ACT_ALLOW, {argument(0, SCMP_CMP_MASKED_EQ, namespaces, 0)});
        } else if (restrictNamespaces && name == "clone3") {
            // Its flags sit in memory a filter cannot read: callers fall back to clone.
            add(name, SCMP_ACT_ERRNO(ENOSYS), {});
        } else if (restrictNamespaces && name == "setns") {
            // With no rule added, setns falls to the default action and is refused.
            continue;
        } else if (denyWriteExecute && name == "mmap") {
            // The mask is 2 | 4 = 6 and the three accepted results are 0, 2 and 4. PROT_READ |
            // PROT_EXEC is 5, and 5 & 6 = 4 passes; PROT_WRITE | PROT_EXEC gives 6, matches no
            // rule and is refused.
            for (std::uint64_t protection : {std::uint64_t{0}, std::uint64_t{PROT_WRITE}, std::uint64_t{PROT_EXEC}}) {
                add(name, SCMP_ACT_ALLOW, {argument(2, SCMP_CMP_MASKED_EQ, writeExecute, protection)});
            }
        } else if (denyWriteExecute && (name == "mprotect" || name == "pkey_mprotect")) {
            // Here PROT_EXEC is refused even without PROT_WRITE, because the memory may have been
            // written before its protection changes.
            add(name, SCMP_ACT_ALLOW, {argument(2, SCMP_CMP_MASKED_EQ, std::uint64_t{PROT_EXEC}, 0)});
        } else {
            add(name, SCMP_ACT_ALLOW, {});
        }
    }
    // libseccomp exports the program to a file descriptor, hence a temporary file. It is unlinked
    // as soon as it exists and its space is freed when the descriptor closes.
    char name[] = "/tmp/ov-seccomp-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        seccomp_release(context);
        throw std::runtime_error("no file for the filter");
    }
    ::unlink(name);
    const int exported = seccomp_export_bpf(context, fd);
    seccomp_release(context);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // The file is a plain array of 8-byte instructions, so 800 bytes make 100 entries.
    std::vector<sock_filter> program(static_cast<std::size_t>(size) / sizeof(sock_filter));
    // pread reads from offset 0, although the export and the seek left the position at the end. A
    // short read counts as failure, since a partial program must not be loaded.
    const bool whole = exported == 0 && size > 0 && ::pread(fd, program.data(), static_cast<std::size_t>(size), 0) == size;
    ::close(fd);
    if (!whole) {
        throw std::runtime_error("cannot export the filter");
    }
    return program;
}

} // namespace

// Returns the pid of a child that has already reached its execve, or -1 with the reason in error;
// the caller must reap the pid. The order of the steps is the order of the mounts, and a later
// mount covers an earlier one at the same place. Preparing the steps or the filter can also throw,
// which happens before the fork.
pid_t UnitSandbox::start(const std::vector<std::string>& argv, std::string& error) const
{
    // Everything the child needs is made here; after fork it only makes system calls.
    enum class Kind { overlay, bind, readOnly, readWrite, inaccessibleDirectory, inaccessibleFile, tmpfs, devices, sysfs, proc };
    // What data holds depends on the kind: mount options for overlay and proc, the source path for
    // bind and inaccessibleFile, and nothing for the rest.
    struct Step {
        Kind kind;
        std::string path;
        std::string data;
    };
    std::vector<Step> steps;
    // The error_code overloads make a path that cannot be examined count as missing instead of
    // throwing.
    const auto exists = [](const fs::path& path) {
        std::error_code ignored;
        return fs::exists(path, ignored);
    };
    const auto isDirectory = [](const fs::path& path) {
        std::error_code ignored;
        return fs::is_directory(path, ignored);
    };
    // The overlay work folders live inside the scratch tree because overlayfs wants workdir and
    // upperdir on the same file system.
    const fs::path work = options_.staged / ".sandbox";
    fs::create_directories(work);
    for (const auto& folder : options_.overlays) {
        // relative_path drops the leading slash; joining an absolute path would discard the
        // scratch tree's prefix. An overlay needs the folder on both sides, otherwise it is
        // skipped.
        const auto upper = options_.staged / folder.relative_path();
        if (!isDirectory(upper) || !isDirectory(folder)) {
            continue;
        }
        // Gives each overlay a work folder of its own: "/usr/lib" becomes "work-usr-lib".
        std::string name = folder.relative_path().string();
        std::replace(name.begin(), name.end(), '/', '-');
        const auto workdir = work / ("work-" + name);
        fs::create_directories(workdir);
        steps.push_back({Kind::overlay, folder.string(),
                         "lowerdir=" + folder.string() + ",upperdir=" + upper.string() + ",workdir=" + workdir.string()});
    }
    // These folders are covered completely, not merged: by the scratch tree's version, or by an
    // empty folder if only the machine has one.
    for (const auto& folder : options_.replaced) {
        auto own = options_.staged / folder.relative_path();
        if (!isDirectory(own)) {
            if (!isDirectory(folder)) {
                continue; // neither has it: it stays missing
            }
            std::string name = folder.relative_path().string();
            std::replace(name.begin(), name.end(), '/', '-');
            own = work / ("empty-" + name);
            fs::create_directories(own);
        }
        steps.push_back({Kind::bind, folder.string(), own.string()});
    }
    if (options_.networkNamespace) {
        // As `ip netns exec` does: the namespace's own sysfs.
        steps.push_back({Kind::sysfs, "/sys", {}});
    }
    // Its own /proc, as ProtectProc= and ProcSubset= make it; what subset=pid leaves out is gone.
    const bool pidsOnly = procOptions_.find("subset=pid") != std::string::npos;
    // Comes before the read-only steps, so that a bind on /proc/sys is made in the new /proc and
    // not covered by it.
    if (!procOptions_.empty()) {
        steps.push_back({Kind::proc, "/proc", procOptions_});
    }
    // The parent checks existence in its own /proc, which still has entries such as /proc/sys.
    // With subset=pid the child's /proc lacks them and a mount there would fail, so they are ruled
    // out by name.
    const auto visible = [&](const fs::path& path) {
        const auto text = path.string();
        return !(pidsOnly && text.starts_with("/proc/")) && exists(path);
    };
    for (const auto& path : protectSystem_) {
        // Not every machine has all of these, /efi for instance, and mounting on a missing path
        // would fail the start.
        if (exists(path)) {
            steps.push_back({Kind::readOnly, path, {}});
        }
    }
    if (protectSystem_.size() == 1 && protectSystem_[0] == "/") {
        // The API file systems stay as they are; their own settings protect them.
        for (const char* api : {"/dev", "/proc", "/sys"}) {
            steps.push_back({Kind::readWrite, api, {}});
        }
    }
    // Follows the writable bind of /dev that strict mode adds, so the private /dev lies on top.
    if (privateDevices_) {
        steps.push_back({Kind::devices, "/dev", {}});
    }
    if (protectKernelTunables_) {
        for (const char* path : {"/proc/sys", "/proc/sysrq-trigger", "/sys"}) {
            if (visible(path)) {
                steps.push_back({Kind::readOnly, path, {}});
            }
        }
    }
    if (protectControlGroups_ && isDirectory("/sys/fs/cgroup")) {
        steps.push_back({Kind::readOnly, "/sys/fs/cgroup", {}});
    }
    for (const auto& path : readOnly_) {
        if (exists(path)) {
            steps.push_back({Kind::readOnly, path.string(), {}});
        }
    }
    // An empty file without permissions, bound over each file to be hidden. It stays in the
    // scratch tree and later starts use it again.
    const auto emptyFile = work / "inaccessible";
    if (!exists(emptyFile)) {
        std::ofstream{emptyFile};
        ::chmod(emptyFile.c_str(), 0);
    }
    for (const auto& path : inaccessible_) {
        // A device node hidden by PrivateDevices is gone already.
        if (privateDevices_ && path.string().starts_with("/dev/")) {
            continue;
        }
        if (!visible(path)) {
            continue;
        }
        if (isDirectory(path)) {
            steps.push_back({Kind::inaccessibleDirectory, path.string(), {}});
        } else {
            steps.push_back({Kind::inaccessibleFile, path.string(), emptyFile.string()});
        }
    }
    // Placed after the read-only and inaccessible steps, so a writable folder below a read-only
    // one gets a mount of its own on which the flag is cleared.
    for (const auto& path : readWrite_) {
        // Writable paths name the machine's folders; here the scratch tree provides them.
        if (isDirectory(path) || isDirectory(options_.staged / path.relative_path())) {
            steps.push_back({Kind::readWrite, path.string(), {}});
        }
    }
    // Last: the scratch tree, and the file the inaccessible ones are bound from, sit in /tmp.
    if (privateTmp_) {
        steps.push_back({Kind::tmpfs, "/tmp", {}});
        steps.push_back({Kind::tmpfs, "/var/tmp", {}});
    }

    std::vector<sock_filter> filter;
    // The family, namespace and write-execute limits are rules within the allow list; when there
    // is no list the program stays empty and the child loads none.
    if (!allowed_.empty()) {
        filter = compileFilter(allowed_, errorNumber_, addressFamilies_, restrictAddressFamilies_, restrictNamespaces_, denyWriteExecute_);
    }
    // Worked out before the fork, because it reads a file and allocates.
    std::vector<int> dropped;
    for (int cap = 0; cap <= lastCapability(); ++cap) {
        if (std::find(keptCapabilities_.begin(), keptCapabilities_.end(), cap) == keptCapabilities_.end()) {
            dropped.push_back(cap);
        }
    }
    // Nothing is inherited from the test's own environment: the command sees these two, the
    // option's entries and the LISTEN_ variables.
    std::vector<std::string> environment = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
    environment.insert(environment.end(), options_.environment.begin(), options_.environment.end());
    const bool activated = options_.listenStream.has_value();
    if (activated) {
        environment.push_back("LISTEN_FDS=1");
    }
    sockaddr_un listenAddress{};
    if (options_.listenStream) {
        listenAddress.sun_family = AF_UNIX;
        const auto text = options_.listenStream->string();
        // The terminating zero has to fit as well: with the 108-byte sun_path of Linux, 107
        // characters pass and 108 are refused.
        if (text.size() >= sizeof listenAddress.sun_path) {
            error = "socket path too long";
            return -1;
        }
        std::memcpy(listenAddress.sun_path, text.c_str(), text.size() + 1);
    }
    // These pointers lead into the strings of environment, which must not be changed or grown from
    // here until execve.
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    // LISTEN_PID must be the child's own pid, known only after the fork, so the list points to a
    // buffer the child completes. Without activation this slot is null and already ends the list.
    char listenPid[48] = "LISTEN_PID=";
    envp.push_back(activated ? listenPid : nullptr);
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (auto& argument : arguments) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    // Read now, while the machine's /dev is in view, so a private /dev can repeat the link. It is
    // empty if /dev/log is not a symbolic link.
    std::string devLog;
    {
        std::error_code ignored;
        devLog = fs::read_symlink("/dev/log", ignored).string();
    }

    // Opened before the fork, so these paths are resolved in the test's view and not behind the
    // sandbox's mounts.
    const int out = ::open(options_.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int net = options_.networkNamespace ? ::open(options_.networkNamespace->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    // Carries the outcome of the child's setup: a successful execve closes the write end and the
    // parent reads end of file, while a failed step writes two ints first.
    int report[2];
    if (out < 0 || in < 0 || (options_.networkNamespace && net < 0) || ::pipe2(report, O_CLOEXEC) != 0) {
        // The message is built first, as close could change errno. The pipe needs no cleanup: it
        // is the last condition, so if it succeeded this branch is not taken.
        error = std::string("cannot prepare the start: ") + std::strerror(errno);
        for (int fd : {out, in, net}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int w = report[1];
        // Joined before any mount, because a sysfs mount shows the network namespace of the
        // process that mounts it.
        if (net >= 0 && ::setns(net, CLONE_NEWNET) != 0) {
            fail(w, 1);
        }
        int flags = CLONE_NEWNS;
        flags |= privateIpc_ ? CLONE_NEWIPC : 0;
        flags |= privateUts_ ? CLONE_NEWUTS : 0;
        // The machine's later mounts still reach the unit, none of its own leave (PrivateMounts).
        if (::unshare(flags) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
            fail(w, 2);
        }
        // Mount steps report numbers from 101 up, apart from the small fixed numbers of the other
        // steps, so the parent can turn one back into a path.
        int index = 100;
        for (const auto& step : steps) {
            ++index;
            const char* path = step.path.c_str();
            switch (step.kind) {
            case Kind::overlay:
                if (::mount("overlay", path, "overlay", 0, step.data.c_str()) != 0) {
                    fail(w, index);
                }
                break;
            case Kind::bind:
                if (::mount(step.data.c_str(), path, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                    fail(w, index);
                }
                break;
            case Kind::proc:
                if (::mount("proc", path, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, step.data.c_str()) != 0) {
                    fail(w, index);
                }
                break;
            case Kind::sysfs:
                // The old /sys has other mounts below it, so it is detached lazily as a whole
                // before the new one is mounted.
                if (::umount2(path, MNT_DETACH) != 0 || ::mount("sysfs", path, "sysfs", 0, nullptr) != 0) {
                    fail(w, index);
                }
                break;
            // Binding the path onto itself makes it a mount of its own, so the flag can change
            // there without touching the rest of the file system it belongs to.
            case Kind::readOnly:
            case Kind::readWrite:
                // The root is a mount already; a bind stacked on it would not be where lookups start.
                if ((step.path != "/" && ::mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    || setReadOnly(path, step.kind == Kind::readOnly) != 0) {
                    fail(w, index);
                }
                break;
            case Kind::inaccessibleDirectory:
                // An empty file system hides what lies beneath; being read-only, it also keeps
                // root from creating anything in its place.
                if (::mount("tmpfs", path, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=000,size=4k") != 0) {
                    fail(w, index);
                }
                break;
            case Kind::inaccessibleFile:
                // The first bind ignores a read-only flag, so a second call has to set it by
                // remounting.
                if (::mount(step.data.c_str(), path, nullptr, MS_BIND, nullptr) != 0
                    || ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    fail(w, index);
                }
                break;
            case Kind::tmpfs:
                if (::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
                    fail(w, index);
                }
                break;
            case Kind::devices: {
                // MS_NODEV is left out, unlike in the other tmpfs mounts, because the device nodes
                // made below have to work.
                if (::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0) {
                    fail(w, index);
                }
                ::umask(0);
                // The umask was cleared above so that the modes given here apply exactly. mknod
                // needs its capability, so this must run before the execve that narrows root's
                // capabilities.
                const struct {
                    const char* name;
                    unsigned major;
                    unsigned minor;
                } nodes[] = {{"/dev/null", 1, 3}, {"/dev/zero", 1, 5}, {"/dev/full", 1, 7},
                             {"/dev/random", 1, 8}, {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0}};
                for (const auto& node : nodes) {
                    if (::mknod(node.name, S_IFCHR | 0666, makedev(node.major, node.minor)) != 0) {
                        fail(w, index);
                    }
                }
                ::mkdir("/dev/shm", 01777);
                ::symlink("/proc/self/fd", "/dev/fd");
                ::symlink("/proc/self/fd/0", "/dev/stdin");
                ::symlink("/proc/self/fd/1", "/dev/stdout");
                ::symlink("/proc/self/fd/2", "/dev/stderr");
                if (!devLog.empty()) {
                    ::symlink(devLog.c_str(), "/dev/log");
                }
                break;
            }
            }
        }
        // Set after the mounts, since building a private /dev changes the umask.
        if (umask_) {
            ::umask(*umask_);
        }
        // setgroups replaces the whole list; a unit without SupplementaryGroups keeps the groups
        // of the test process.
        if (!supplementaryGroups_.empty() && ::setgroups(supplementaryGroups_.size(), supplementaryGroups_.data()) != 0) {
            fail(w, 11);
        }
        // Dropping from the bounding set does not reduce what the process holds now, only what
        // execve can give it. That is why the chown and other privileged steps below still work.
        for (int cap : dropped) {
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
                fail(w, 3);
            }
        }
        // Nothing inherited past the bounding set: root's exec would add the inheritable set.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 splits the 64 capability bits over two entries: number 39 is bit 39 - 32 = 7
        // of the second. Reading the current sets first lets capset hand permitted and effective
        // back unchanged.
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) {
            fail(w, 4);
        }
        data[0].inheritable = 0;
        data[1].inheritable = 0;
        if (::syscall(SYS_capset, &header, data) != 0 || ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
            fail(w, 5);
        }
        // Has to come before the filter: without it, loading a filter requires CAP_SYS_ADMIN.
        if (noNewPrivileges_ && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            fail(w, 6);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The copies dup2 made on 0, 1 and 2 stay open across execve, while the originals close
        // there.
        if (options_.listenStream) {
            // As the socket unit makes it: in the service's view, with its owner and mode.
            ::unlink(listenAddress.sun_path);
            // Created without close-on-exec, because the command is to inherit it. The activation
            // protocol passes descriptors from 3 on, so the socket must end up exactly there.
            const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // Owner and mode are set before listen, so no client can connect while the socket
            // still has its initial permissions.
            if (listening < 0 || ::bind(listening, reinterpret_cast<const sockaddr*>(&listenAddress), sizeof listenAddress) != 0
                || ::chown(listenAddress.sun_path, 0, options_.socketGroup) != 0 || ::chmod(listenAddress.sun_path, options_.socketMode) != 0
                || ::listen(listening, 16) != 0 || (listening != 3 && ::dup2(listening, 3) != 3)) {
                fail(w, 10);
            }
            if (listening != 3) {
                ::close(listening);
            }
        }
        if (activated) {
            char number[24];
            const char* text = formatNumber(number + sizeof number, ::getpid());
            // Appends after the "=" at index 11: for pid 4321 the buffer, which envp already
            // points to, becomes "LISTEN_PID=4321".
            std::size_t at = std::strlen(listenPid);
            for (; *text != '\0'; ++text) {
                listenPid[at++] = *text;
            }
            listenPid[at] = '\0';
        }
        // Loaded last, so the setup calls above are not subject to it. From here on the filter
        // must allow execve, and also write if a failure is to be reported.
        if (!filter.empty()) {
            sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
            if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
                fail(w, 8);
            }
        }
        ::execve(args[0], args.data(), envp.data());
        fail(w, 9);
    }
    ::close(report[1]);
    // The parent's copy of the pipe's write end is closed just above; while it stayed open, the
    // read below could not end.
    for (int fd : {out, in, net}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid < 0) {
        ::close(report[0]);
        error = "fork failed";
        return -1;
    }
    // Blocks until the child has either reached its execve or reported a failure, so a returned
    // pid belongs to a running command and not to a half-built sandbox.
    int values[2] = {0, 0};
    ssize_t count;
    while ((count = ::read(report[0], values, sizeof values)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // Any bytes mean failure. The child is about to exit by itself, and it is reaped here because
    // the caller gets no pid.
    if (count > 0) {
        ::waitpid(pid, nullptr, 0);
        std::string where = "step " + std::to_string(values[0]);
        // Undoes the numbering of the child: 103 means steps[2]. Lower numbers are the fixed steps
        // and are reported as they are.
        if (values[0] > 100 && static_cast<std::size_t>(values[0] - 101) < steps.size()) {
            where = "mount of " + steps[static_cast<std::size_t>(values[0] - 101)].path;
        }
        error = "the sandbox failed at " + where + ": " + std::strerror(values[1]);
        return -1;
    }
    return pid;
}

// Returns the command's exit code, or -1 if the start failed, the time ran out or a signal ended
// it; in that last case error is not set here.
int UnitSandbox::run(const std::vector<std::string>& argv, std::chrono::seconds limit, std::string& error) const
{
    const pid_t pid = start(argv, error);
    if (pid < 0) {
        return -1;
    }
    // The steady clock keeps the limit unaffected by changes to the system time. It starts once
    // the command is running, so building the sandbox does not count.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG returns 0 while the child runs, so this polls every 20 milliseconds. Past the
    // deadline the child is killed and then reaped, which ends soon because SIGKILL cannot be
    // caught; processes it started are not signalled.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            error = "did not end within its time";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace PackagingTests
