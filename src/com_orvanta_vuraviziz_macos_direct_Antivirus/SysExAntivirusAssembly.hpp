#pragma once
// Registers every long-lived object of the extension, each with its collaborators, all with
// container lifetime: the scanning services, the quarantine, the lists, the call-back service to
// the main application, the exported object and its listener. The two scanners are registered
// under their names and built on first use (the manual one when the application sets the engine
// up).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/DI.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class SysExAntivirusAssembly final : public Assembly {
public:
    struct Options {
        // The main application's requirement file; default: defaultMainApplicationRequirementFile().
        std::optional<std::filesystem::path> mainApplicationRequirementFile;
        // Default: the extension's machine service name.
        std::optional<std::string> serviceName;
        std::shared_ptr<OVLog::OVLogger> logger;
        // The local file systems real-time protection and the guards watch (by a mount point of
        // each); none: events of no file system reach them.
        std::vector<std::filesystem::path> protectedMountPoints;
    };

    SysExAntivirusAssembly() = default;
    explicit SysExAntivirusAssembly(Options options) : options_(std::move(options)) {}

    void assemble(Support::Container& container) const override;

private:
    // Real-time protection, the camera and protected-folder guards, the event router over them.
    void assembleGuards(Support::Container& container) const;

    Options options_;
};

} // namespace Antivirus
