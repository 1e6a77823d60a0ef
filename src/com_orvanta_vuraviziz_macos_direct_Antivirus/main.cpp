// The antivirus extension program: marks the direct build, creates the logger, starts crash
// reporting, assembles every service, restores the protection features that were on, publishes
// the service the main application connects to and runs the main queue until SIGINT or SIGTERM.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/DI.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionFeaturesProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusAssembly.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusXPCListener.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/OVDDLogProxy.hpp"
#include "OVLog/OVLogger.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/DirectBuild.hpp"
#include "OVModels/Settings/OVSettings.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/CrashReporter/CrashReporter.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"

#include <CLI/CLI.hpp>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* programIdentifier = "com.orvanta.vuraviziz.macos.direct.Antivirus";

// The program's bundle is the folder of its executable; a build tree has no Info.json there, so the
// identity the program is built as stands in.
void ensureMainBundle()
{
    try {
        const auto bundle = Platform::Bundle::main();
        if (bundle && bundle->bundleIdentifier()) {
            return;
        }
    } catch (const std::exception&) {
    }
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
        folder, nlohmann::json{{"CFBundleIdentifier", programIdentifier}, {"CFBundleName", "Antivirus"}}));
}

std::shared_ptr<OVLog::OVLogger> makeLogger()
{
    try {
        auto bundle = Platform::Bundle::main();
        auto proxy = OVLog::OVDDLogProxy::shared(OVModels::Constants::mainFileManagerApplicationGroupID(), bundle);
        return OVLog::OVLogger::make(bundle, proxy);
    } catch (const std::exception& error) {
        std::cerr << "Antivirus: logging unavailable: " << error.what() << '\n';
        return nullptr;
    }
}

// SIGINT and SIGTERM end the main queue; blocked before any thread starts, so only this waiter
// takes them.
void stopMainOnTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        Platform::stopMain();
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts. Every pool thread would otherwise get a heap arena of its own, and
    // each scan leaves its freed blocks spread over them: resident memory then grows scan after
    // scan (AntivirusProgram_bench: 2 arenas still grow 1.4x over five scans, 1 stays within 1.2x).
    // A fixed mmap threshold hands large buffers back on free.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    CLI::App app{"Antivirus extension: scans, quarantines and serves the main application"};
    std::optional<std::string> requirementFile;
    std::optional<std::string> serviceName;
    app.add_option("--app-requirement", requirementFile,
                   "JSON file with the main application's requirement {\"path\", \"sha256\" | \"publicKey\"}");
    app.add_option("--service-name", serviceName, "name of the service socket (default: the machine service name)");
    std::optional<std::string> administratorsGroup;
    app.add_option("--administrators-group", administratorsGroup,
                   "group whose members may switch protection for the whole machine (default: the build's)");
    std::vector<std::string> protectedMounts;
    app.add_option("--protect-mount", protectedMounts,
                   "the mount point of a whole local file system real-time protection watches, all of that file "
                   "system (repeatable; a plain folder or a bind mount of a sub-folder is refused; default: "
                   "every local file system of the mount table, following later mounts)");
    std::string mountTable = "/proc/self/mountinfo";
    app.add_option("--mount-table", mountTable, "the mount table to follow (mountinfo format)");
    std::vector<std::string> cameraDevices;
    app.add_option("--camera-device", cameraDevices,
                   "a camera device node the camera guard watches, path or shell pattern (repeatable; default /dev/video*)");
    CLI11_PARSE(app, argc, argv);

    stopMainOnTerminationSignals();
    ensureMainBundle();

    OVModels::kDIRECT.store(true);
    OVLog::kDIRECT.store(true);
    static std::shared_ptr<OVLog::OVLogger> logger = makeLogger();
    Platform::CrashReporter::shared()->start([](Platform::CrashReporterOptions& crashOptions) {
        crashOptions = Antivirus::crashReportOptions();
    });

    Antivirus::SysExAntivirusAssembly::Options options;
    if (requirementFile) {
        options.mainApplicationRequirementFile = std::filesystem::path(*requirementFile);
    }
    options.serviceName = serviceName;
    options.administratorsGroup = administratorsGroup;
    options.logger = logger;
    for (const auto& mount : protectedMounts) {
        options.protectedMountPoints.emplace_back(mount);
    }
    options.mountTable = mountTable;
    if (!cameraDevices.empty()) {
        options.cameraPaths = cameraDevices;
    }
    options.cameraUnavailableReason = Platform::FanotifyEndpointSecurity::deviceOpenPermissionUnavailable();
    if (!options.cameraUnavailableReason.empty()) {
        std::cout << "Antivirus: not guarding camera devices: " << options.cameraUnavailableReason << std::endl;
    }
    for (const auto& mount : options.protectedMountPoints) {
        if (const auto error = Antivirus::SysExAntivirusAssembly::unguardableMountPoint(mount, options.mountTable);
            !error.empty()) {
            std::cerr << "Antivirus: " << error << '\n';
            return 2;
        }
    }
    if (!options.protectedMountPoints.empty() && options.cameraUnavailableReason.empty()) {
        // Only the named mounts are guarded: a camera pattern elsewhere would add the file system
        // holding its folder (possibly "/") to the guard.
        for (const auto& pattern : options.cameraPaths) {
            const auto error = Antivirus::WebcamProtectionManager::patternOutsideMounts(
                pattern, options.protectedMountPoints, options.mountTable);
            if (!error.empty()) {
                std::cerr << "Antivirus: " << error << '\n';
                return 2;
            }
        }
    }
    for (const auto& mount : Antivirus::SysExAntivirusAssembly::guardedMountPoints(options)) {
        std::cout << "Antivirus: guarding " << mount.string() << std::endl;
    }
    options.onFollowedMount = [](const std::filesystem::path& mount, const std::string& error) {
        if (error.empty()) {
            std::cout << "Antivirus: guarding " << mount.string() << std::endl;
        } else {
            std::cout << "Antivirus: cannot guard " << mount.string() << ": " << error << std::endl;
        }
    };
    Antivirus::DI::initialize({std::make_shared<Antivirus::SysExAntivirusAssembly>(std::move(options))});

    static std::shared_ptr<Antivirus::ProtectionFeaturesProtocol> eventManager =
        Antivirus::DI::resolve<Antivirus::ProtectionFeaturesProtocol>();
    // Restores the features that were on when the extension last stopped; nobody waits for it.
    Platform::DispatchQueue::global().async([] {
        const auto group = OVModels::OVSettings::standard().antivirusSystemExtension;
        eventManager->configure(group.realTimeEnabled(), group.webcamProtectionEnabled(),
                                group.ransomwareProtectionEnabled(), group.externalScanEnabled(), true);
    });

    static std::shared_ptr<Antivirus::SysExAntivirusXPCListener> listener =
        Antivirus::DI::resolve<Antivirus::SysExAntivirusXPCListener>();
    try {
        listener->start();
    } catch (const std::exception& error) {
        std::cerr << "Antivirus: cannot publish the service: " << error.what() << '\n';
        return 1;
    }
    std::cout << "Antivirus: listening as " << listener->serviceName() << " (pid " << ::getpid() << ")" << std::endl;

    Platform::dispatchMain();
    listener->stop();
    return 0;
}
