#pragma once
// Starts an installed program the way its systemd unit would, without systemd: the settings that
// shape what the program may see and do are read from the installed unit file itself, so a test
// run under this sandbox tracks the unit.
//
// The machine view is the installed tree: the scratch DESTDIR's /etc, /var, /run and install
// prefix are laid over the machine's (overlayfs, writes land in the scratch tree), so the program
// finds its configuration, group and folders as a fresh install has them and the machine's own
// stay untouched. On top of it come the unit's restrictions, emulated as systemd applies them:
//   file system   ProtectSystem, ProtectHome, ReadWritePaths, ReadOnlyPaths, InaccessiblePaths,
//                 PrivateTmp, PrivateDevices, ProtectKernelTunables, ProtectKernelLogs,
//                 ProtectControlGroups, ProtectProc, ProcSubset (a mount namespace of its own,
//                 receiving the machine's later mounts as PrivateMounts gives)
//   namespaces    PrivateIPC, ProtectHostname
//   process       CapabilityBoundingSet, NoNewPrivileges, UMask, SupplementaryGroups (names
//                 looked up in the scratch tree's group database)
//   seccomp       SystemCallFilter (groups expanded by systemd-analyze), SystemCallErrorNumber,
//                 SystemCallArchitectures=native, RestrictAddressFamilies, RestrictNamespaces,
//                 MemoryDenyWriteExecute
// Settings it does not know are not emulated (the unit tests list what they rely on).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PackagingTests {

// One unit file: every assignment of a key in a section, in order.
class UnitFile {
public:
    // std::runtime_error when it cannot be read.
    static UnitFile read(const std::filesystem::path& path);

    // Every value of section.key, in order; an empty assignment drops those before it.
    std::vector<std::string> values(const std::string& section, const std::string& key) const;
    // The last value, if any.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // Whitespace-separated words of every value, in order.
    std::vector<std::string> words(const std::string& section, const std::string& key) const;
    // yes/true/on/1.
    bool enabled(const std::string& section, const std::string& key) const;

private:
    std::map<std::string, std::vector<std::string>> entries_;
};

// The command of an Exec*= line: its words, with the prefixes systemd reads ("-", "@", "+", "!",
// ":") taken off the program.
std::vector<std::string> commandLine(const std::string& value);

struct SandboxOptions {
    // The scratch install (DESTDIR), laid over the machine.
    std::filesystem::path staged;
    // The machine's folders the scratch tree is laid over (those it has).
    std::vector<std::filesystem::path> overlays;
    // Machine folders the program sees only as the scratch tree has them (an empty folder where it
    // has none), never merged with the machine's: what a machine with the system installed keeps
    // there is neither seen nor changed.
    std::vector<std::filesystem::path> replaced;
    // A network namespace to run in (its /run/netns file), or none.
    std::optional<std::filesystem::path> networkNamespace;
    // Where standard output and error go.
    std::filesystem::path output;
    // Added to the environment (PATH and LANG are set).
    std::vector<std::string> environment;
    // A listening socket made inside the view as the socket unit says (ListenStream=, SocketMode=;
    // SocketGroup= as the number of that group in the scratch tree) and passed as fd 3 with
    // LISTEN_FDS=1 and LISTEN_PID, as socket activation does.
    std::optional<std::filesystem::path> listenStream;
    mode_t socketMode = 0666;
    gid_t socketGroup = 0;
};

class UnitSandbox {
public:
    // Reads the restrictions of `unit`'s [Service] section. std::runtime_error for a setting
    // this emulation cannot honour (an unknown system-call group, a protection level it does not
    // know).
    UnitSandbox(const UnitFile& unit, SandboxOptions options);

    // Starts `argv` (an installed path first) under the unit's view; the pid, or -1 with a
    // reason in `error`.
    pid_t start(const std::vector<std::string>& argv, std::string& error) const;
    // Starts it and waits for it to end: its exit status, -1 when it did not end within `limit`
    // (then it is killed) or died of a signal.
    int run(const std::vector<std::string>& argv, std::chrono::seconds limit, std::string& error) const;

    // The system calls the filter allows, after group expansion and removals.
    const std::vector<std::string>& allowedSystemCalls() const noexcept { return allowed_; }

private:
    SandboxOptions options_;
    std::vector<std::string> allowed_;
    std::vector<std::string> filterArguments_;
    std::vector<int> keptCapabilities_;
    std::vector<int> addressFamilies_;
    bool restrictAddressFamilies_ = false;
    bool restrictNamespaces_ = false;
    bool denyWriteExecute_ = false;
    bool noNewPrivileges_ = false;
    bool privateIpc_ = false;
    bool privateUts_ = false;
    int errorNumber_ = 1;
    std::optional<mode_t> umask_;
    std::vector<gid_t> supplementaryGroups_;
    std::vector<std::string> protectSystem_;
    std::vector<std::filesystem::path> readOnly_;
    std::vector<std::filesystem::path> inaccessible_;
    std::vector<std::filesystem::path> readWrite_;
    bool privateTmp_ = false;
    bool privateDevices_ = false;
    bool protectKernelTunables_ = false;
    bool protectKernelLogs_ = false;
    bool protectControlGroups_ = false;
    // The options of the unit's own /proc ("hidepid=...,subset=..."), empty for the machine's.
    std::string procOptions_;
};

// Expands system-call groups ("@system-service") through `systemd-analyze syscall-filter`;
// names stay as they are. std::runtime_error for a group it does not know.
std::vector<std::string> expandSystemCalls(const std::vector<std::string>& entries);

} // namespace PackagingTests
