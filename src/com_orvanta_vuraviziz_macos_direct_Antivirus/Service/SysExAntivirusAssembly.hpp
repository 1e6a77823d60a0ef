#pragma once
// Registers every long-lived object of the extension, each with its collaborators, all with
// container lifetime: the scanning services, the quarantine, the lists, the call-back service to
// the main application, the exported object and its listener. The two scanners are registered
// under their names and built on first use (the manual one when the application sets the engine
// up).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/DI.hpp"

#include "Platform/CrashReporter/CrashReporter.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

// The crash-report client's options of the extension: the project of the build (51 for the direct
// build, as OVModels::kDIRECT says; 50 otherwise), one error event in ten, no tracing or profiling,
// the diagnostics integration on.
Platform::CrashReporterOptions crashReportOptions();

class SysExAntivirusAssembly final : public Assembly {
public:
    struct Options {
        // The main application's requirement file; default: defaultMainApplicationRequirementFile().
        std::optional<std::filesystem::path> mainApplicationRequirementFile;
        // Default: the extension's machine service name.
        std::optional<std::string> serviceName;
        // The administrators' group; default: the build's (defaultAdministratorsGroup()).
        std::optional<std::string> administratorsGroup;
        std::shared_ptr<OVLog::OVLogger> logger;
        // The local file systems real-time protection and the guards watch (by a mount point of
        // each); none: every local file system of `mountTable`, following the mounts that come and
        // go. Either way the file system holding the camera device nodes is watched too.
        std::vector<std::filesystem::path> protectedMountPoints;
        std::filesystem::path mountTable = "/proc/self/mountinfo";
        // The camera device nodes the camera guard watches (exact paths or shell patterns).
        std::vector<std::string> cameraPaths = {"/dev/video*"};
        // Why camera opens cannot be seen here (empty: they can); then nothing is marked for the
        // camera nodes and the camera guard reports itself unavailable when switched on.
        std::string cameraUnavailableReason;
        // Told each mount point that appears later and is guarded (empty error) or cannot be.
        std::function<void(const std::filesystem::path&, const std::string& error)> onFollowedMount;
    };

    // The mount points guarded: the given ones, or the local file systems of the mount table, and
    // the mounts holding the camera device nodes while camera opens can be seen.
    static std::vector<std::filesystem::path> guardedMountPoints(const Options& options);

    // Why `named` cannot be guarded as it is named (empty: it can). A file system is marked whole,
    // so only the mount point of a whole file system (the root of the file system mounted there)
    // is taken: a plain folder, a missing path or a bind mount of a sub-folder would widen the
    // guard to everything else on that file system.
    static std::string unguardableMountPoint(const std::filesystem::path& named,
                                             const std::filesystem::path& mountTable = "/proc/self/mountinfo");

    SysExAntivirusAssembly() = default;
    explicit SysExAntivirusAssembly(Options options) : options_(std::move(options)) {}

    void assemble(Support::Container& container) const override;

private:
    // Real-time protection, the camera and protected-folder guards, the event router over them.
    void assembleGuards(Support::Container& container) const;

    Options options_;
};

} // namespace Antivirus
