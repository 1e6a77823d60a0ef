/*
 * Wires the extension's antivirus objects together and works out what the file event source should
 * watch. Each registration holds a factory that resolves what it needs only when it runs, so
 * registrations may refer to ones made later, but two factories must not need each other while
 * building. assemble() covers the listener, the messages to the application, the lists and the
 * scanners, then calls assembleGuards() for the real-time, webcam and ransomware protections.
 * Container scope matters throughout: delegates are often held weakly and several roles must lead
 * to the same object. The remaining functions choose mount points, check one given by name and
 * fill in the crash reporter's options.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusAssembly.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AntivirusLocationHelper.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AppTerminateManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/CLQManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalVolumeManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClientManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/GuardProtectionFeatures.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectedFoldersManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareTrustedAppListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeFileCountManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamTrustedAppListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusExportedObject.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusXPCListener.hpp"

#include "OVModels/Constants/BuildSettings.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/DirectBuild.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "Platform/Volumes/Volumes.hpp"
#include "Platform/Workspace/Workspace.hpp"

#include <algorithm>
#include <fstream>

namespace Antivirus {

using Support::Container;
using Support::ServiceResolver;
namespace Names = OVModels::Constants::Antivirus;

void SysExAntivirusAssembly::assemble(Container& c) const
{
    // The factories here and in assembleGuards() capture copies of the options they need and not
    // `this`, so they can still run after the assembly object is gone.
    const auto logger = options_.logger;

    c.registerService<SysExAntivirusXPCListener>([options = options_](ServiceResolver& r) {
         SysExAntivirusXPCListener::Options listenerOptions;
         listenerOptions.serviceName = options.serviceName;
         listenerOptions.administratorsGroup = options.administratorsGroup;
         // The requirement file is read when the listener is built, not when it is registered, so
         // it has to be in place by the first resolve.
         listenerOptions.mainApplicationRequirement = loadMainApplicationRequirement(options.mainApplicationRequirementFile);
         return std::make_shared<SysExAntivirusXPCListener>(r.resolve<SysExAntivirusServiceProtocol>(),
                                                            r.resolve<AppTerminateManager>(), std::move(listenerOptions));
     }).container();
    c.registerService<SysExAntivirusServiceProtocol>([logger](ServiceResolver& r) {
         SysExAntivirusExportedObject::Collaborators collaborators;
         collaborators.protection = r.resolve<ProtectionFeaturesProtocol>();
         collaborators.antivirusService = r.resolve<AntivirusServiceProtocol>();
         collaborators.exclusionListManager = r.resolve<ExclusionListManager>();
         collaborators.externalStorageManager = r.resolve<ExternalStorageManager>();
         collaborators.quarantineService = r.resolve<QuarantineService>();
         collaborators.sysEx2AppXPCManager = r.resolve<SysEx2AppAntivirusXPCManager>();
         collaborators.sysEx2AppAntivirusService = r.resolve<SysEx2AppAntivirusServiceProtocol>();
         collaborators.appTerminateManager = r.resolve<AppTerminateManager>();
         collaborators.antivirusLocationHelper = r.resolve<AntivirusLocationHelperProtocol>();
         collaborators.settings = r.resolve<OVModels::OVSettings>();
         // Passed as a function, so the manual scanner is looked up when it is asked for and not
         // while this object is being built. The name must be the one the scanner is registered
         // under below.
         collaborators.manualScanner = [] { return DI::resolve<AVScannerProtocol>(Names::manualAndScheduledScanner); };
         collaborators.logger = logger;
         return SysExAntivirusExportedObject::make(std::move(collaborators));
     }).container();
    c.registerService<SysEx2AppAntivirusXPCManager>(
         [logger](ServiceResolver&) { return std::make_shared<SysEx2AppAntivirusXPCManager>(logger); })
        .container();
    c.registerService<AntivirusFileManagerProtocol>([](ServiceResolver&) { return AntivirusFileManager::make(); })
        .container();
    c.registerService<QuarantineFileManagerProtocol>(
         [](ServiceResolver&) { return std::make_shared<QuarantineFileManager>(); })
        .container();
    // Registered under its concrete type so that the role registrations below can all resolve it
    // and convert the pointer. Without container scope here, each role would get a separate
    // object.
    c.registerService<SysEx2AppAntivirusService>([](ServiceResolver& r) {
         return std::make_shared<SysEx2AppAntivirusService>(r.resolve<SysEx2AppAntivirusXPCManager>(),
                                                            r.resolve<CLQManager>());
     }).container();
    // The same object answers for the call-back protocol and every delegate role.
    c.registerService<SysEx2AppAntivirusServiceProtocol>(
         [](ServiceResolver& r) { return r.resolve<SysEx2AppAntivirusService>(); })
        .container();
    c.registerService<QuarantineServiceDelegate>([](ServiceResolver& r) { return r.resolve<SysEx2AppAntivirusService>(); })
        .container();
    c.registerService<WebcamProtectionServiceDelegate>(
         [](ServiceResolver& r) { return r.resolve<SysEx2AppAntivirusService>(); })
        .container();
    c.registerService<RansomwareProtectionServiceDelegate>(
         [](ServiceResolver& r) { return r.resolve<SysEx2AppAntivirusService>(); })
        .container();
    c.registerService<ProtectionAppMessages>([](ServiceResolver& r) { return r.resolve<SysEx2AppAntivirusService>(); })
        .container();
    c.registerService<AntivirusServiceProtocol>([logger](ServiceResolver& r) {
         AntivirusService::Lists lists;
         lists.exclusionListManager = r.resolve<ExclusionListManager>();
         lists.externalStorageManager = r.resolve<ExternalStorageManager>();
         // This list and the next two are registered in assembleGuards(), which has run by the
         // time assemble() returns; nothing may resolve the antivirus service before that.
         lists.webcamTrustedAppListManager = r.resolve<WebcamTrustedAppListManager>();
         lists.ransomwareTrustedAppListManager = r.resolve<RansomwareTrustedAppListManager>();
         lists.ransomwareProtectedFoldersManager = r.resolve<RansomwareProtectedFoldersManager>();
         return AntivirusService::make(r.resolve<AVEngineManagerProtocol>(), std::move(lists), logger);
     }).container();
    c.registerService<CLQManager>([logger](ServiceResolver& r) {
         auto manager = CLQManager::make(r.resolve<AntivirusServiceProtocol>(), logger);
         // The timer starts as part of building, so the first resolve sets it running.
         // SysEx2AppAntivirusService needs this manager, so resolving any of its delegate roles
         // starts the timer as well.
         manager->startTimer();
         return manager;
     }).container();
    c.registerService<ExternalStorageManager>([](ServiceResolver& r) {
         return std::make_shared<ExternalStorageManager>(r.resolve<ExternalVolumeManagerProtocol>());
     }).container();
    c.registerService<ExternalVolumeManagerProtocol>(
         [](ServiceResolver&) { return std::make_shared<ExternalVolumeManager>(); })
        .container();
    c.registerService<QuarantineService>([](ServiceResolver& r) {
         // The quarantine service is given a weak pointer and does not keep its delegate alive;
         // the container does. With a delegate registration that made a new object each time, the
         // pointer would be expired once this factory returned.
         std::weak_ptr<QuarantineServiceDelegate> delegate = r.resolve<QuarantineServiceDelegate>();
         return QuarantineService::make(r.resolve<AntivirusFileManagerProtocol>(),
                                        r.resolve<QuarantineFileManagerProtocol>(), delegate);
     }).container();
    c.registerService<ExclusionListManager>([](ServiceResolver& r) {
         return ExclusionListManager::make(r.resolve<AntivirusFileManagerProtocol>(),
                                           r.resolve<QuarantineFileManagerProtocol>());
     }).container();
    // One settings object is built at the first resolve and shared by every factory that resolves
    // it, so they all start from the same values.
    c.registerService<OVModels::OVSettings>(
         [](ServiceResolver&) { return std::make_shared<OVModels::OVSettings>(OVModels::OVSettings::standard()); })
        .container();
    c.registerService<AVEngineManagerProtocol>(
         [](ServiceResolver& r) { return std::make_shared<AVEngineManager>(*r.resolve<OVModels::OVSettings>()); })
        .container();
    c.registerService<AntivirusLocationHelper>(
         [](ServiceResolver&) { return std::make_shared<AntivirusLocationHelper>(); })
        .container();
    c.registerService<AntivirusLocationHelperProtocol>(
         [](ServiceResolver& r) { return r.resolve<AntivirusLocationHelper>(); })
        .container();
    // Two scanners are registered for the same protocol and told apart only by name; resolving the
    // protocol without one would find neither. This one reports to the object that sends messages
    // to the application.
    c.registerService<AVScannerProtocol>(
         [](ServiceResolver& r) {
             std::weak_ptr<AntivirusServiceDelegate> delegate = r.resolve<SysEx2AppAntivirusService>();
             return AVScanner::make(AVScannerType::manualOrScheduled, static_cast<int>(Names::manualInstanceCount),
                                    delegate, r.resolve<AVEngineManagerProtocol>(), r.resolve<ExclusionListManager>(),
                                    r.resolve<ExternalStorageManager>(), r.resolve<QuarantineService>());
         },
         std::string(Names::manualAndScheduledScanner))
        .container();
    c.registerService<AVScannerProtocol>(
         [](ServiceResolver& r) {
             // Events of the real-time scanner go to the protection manager, not straight to the
             // application. Building the scanner therefore builds that manager first, which is why
             // the manager may only look the scanner up later.
             std::weak_ptr<AntivirusServiceDelegate> delegate = r.resolve<RealTimeProtectionManager>();
             return AVScanner::make(AVScannerType::realtime, static_cast<int>(Names::realtimeInstanceCount), delegate,
                                    r.resolve<AVEngineManagerProtocol>(), r.resolve<ExclusionListManager>(),
                                    r.resolve<ExternalStorageManager>(), r.resolve<QuarantineService>());
         },
         std::string(Names::realTimeScanner))
        .container();
    c.registerService<AppTerminateManager>([](ServiceResolver& r) {
         return std::make_shared<AppTerminateManager>(
             r.resolve<SysEx2AppAntivirusServiceProtocol>(), *r.resolve<OVModels::OVSettings>(),
             [](const std::string& name) { Platform::Workspace::shared().launchApplication(name); });
     }).container();
    assembleGuards(c);
}

Platform::CrashReporterOptions crashReportOptions()
{
    // Read once into a local, so the key and the number at the end of the address are chosen by
    // the same value even if the flag changes in between.
    const bool direct = OVModels::kDIRECT.load();
    const auto key = direct ? OVModels::BuildSettings::crashReportKeyDirect : OVModels::BuildSettings::crashReportKeyStore;
    Platform::CrashReporterOptions options;
    options.dsn = "https://" + std::string(key) + "@" + std::string(OVModels::BuildSettings::crashReportHost) + "/" +
                  (direct ? "51" : "50");
    options.enableAutoPerformanceTracing = false;
    options.enableCoreDataTracing = false;
    options.enableNetworkTracking = false;
    // A rate is a fraction: 0.1 keeps about one event in ten, while 0.0 keeps no traces and no
    // profiles.
    options.sampleRate = 0.1;
    options.tracesSampleRate = 0.0;
    options.profilesSampleRate = 0.0;
    options.enableMetricKit = true;
    return options;
}

// Starts from the mount points named in the options, or from all local file systems in the mount
// table when none are named. The camera's mount point is added in both cases, so naming a single
// folder to protect does not switch the webcam guard off.
std::vector<std::filesystem::path> SysExAntivirusAssembly::guardedMountPoints(const Options& options)
{
    auto points = options.protectedMountPoints.empty() ? Platform::localFileSystemMountPoints(options.mountTable)
                                                       : options.protectedMountPoints;
    // With a reason set the camera cannot be guarded, so watching the file system of its device
    // nodes would serve nothing.
    if (!options.cameraUnavailableReason.empty()) {
        return points;
    }
    // Device nodes live on a pseudo file system (devtmpfs), which the local ones leave out.
    for (const auto& pattern : options.cameraPaths) {
        // The parent folder is looked up because the last part may be a pattern and not a real
        // file. For example, /dev/video* gives /dev; with devtmpfs mounted there, /dev is added
        // once, however many patterns lie in it. A pattern without a holder is skipped.
        const auto holder = Platform::mountPointHolding(std::filesystem::path(pattern).parent_path(), options.mountTable);
        if (holder && std::find(points.begin(), points.end(), *holder) == points.end()) {
            points.push_back(*holder);
        }
    }
    return points;
}

// Returns the reason why the named mount point cannot be guarded, ready to show to the user, or an
// empty string when it can. The checks run from cheap to costly, and each relies on the ones
// before: the path is resolved only once it is known to exist, and the table is read only for a
// resolved path.
std::string SysExAntivirusAssembly::unguardableMountPoint(const std::filesystem::path& named,
                                                          const std::filesystem::path& mountTable)
{
    const auto quoted = "--protect-mount " + named.string();
    std::error_code error;
    if (named.empty() || !named.is_absolute()) {
        return quoted + ": not an absolute path";
    }
    // The overload with an error code does not throw; a path that cannot be examined, for instance
    // for lack of rights, is reported as missing too.
    if (!std::filesystem::exists(named, error)) {
        return quoted + ": no such folder";
    }
    // The mount table holds resolved paths, so a symbolic link has to be followed before
    // comparing: if /data links to /mnt/data, only /mnt/data can match a line.
    const auto path = std::filesystem::canonical(named, error);
    if (error) {
        return quoted + ": " + error.message();
    }
    std::ifstream table(mountTable);
    if (!table) {
        return quoted + ": cannot read the mount table " + mountTable.string();
    }
    // The last mount at a point is the one seen there.
    std::optional<std::string> root;
    for (std::string line; std::getline(table, line);) {
        const auto volume = Platform::LinuxVolumes::parseMountInfoLine(line);
        if (volume && volume->mountPoint == path.string()) {
            // Overwritten on each match and without a break, so the last line wins: if /mnt is
            // listed first with root / and later with root /sub, the result is /sub, the mount
            // that hides the other. Lines that do not parse are skipped.
            root = volume->mountRoot;
        }
    }
    // No line matched, so the path is an ordinary folder inside some mount. For /home/docs on a
    // file system mounted at /home, the message names /home as the one to give instead.
    if (!root) {
        const auto holder = Platform::mountPointHolding(path, mountTable);
        return quoted + ": not a mount point; guarding it would guard the whole file system mounted at " +
               (holder ? holder->string() : std::string("its mount point")) + ": name that mount point instead";
    }
    // The root field tells which folder of the file system appears at the mount point. A mount of
    // the whole file system has /, while a bind mount of /srv/files shows /srv/files and is
    // refused, because the guard covers file systems and not folders.
    if (*root != "/") {
        return quoted + ": a bind mount of the folder " + *root +
               " of its file system; guarding it would guard that whole file system: name a mount of the whole "
               "file system instead";
    }
    return {};
}

void SysExAntivirusAssembly::assembleGuards(Container& c) const
{
    using Group = OVModels::OVSettingsAntivirusSystemExtension;
    const auto logger = options_.logger;
    // Each call makes a separate Group object from the shared settings, so the managers do not
    // hold the same pointer.
    const auto group = [](ServiceResolver& r) {
        return std::make_shared<Group>(r.resolve<OVModels::OVSettings>()->antivirusSystemExtension);
    };
    const auto appConnected = [](ServiceResolver& r) {
        std::weak_ptr<SysEx2AppAntivirusXPCManager> weak = r.resolve<SysEx2AppAntivirusXPCManager>();
        // Weak, so a guard that keeps this function does not keep the connection manager alive;
        // once the manager is gone the answer is false. The call without a route asks about the
        // administrators' application only. A stored endpoint is not enough: the answer turns true
        // once a message has opened a connection, and a plain user's application does not count.
        return [weak] {
            const auto manager = weak.lock();
            return manager && manager->currentConnection() != nullptr;
        };
    };

    c.registerService<WebcamTrustedAppListManager>([](ServiceResolver& r) {
         return std::make_shared<WebcamTrustedAppListManager>(r.resolve<AntivirusFileManagerProtocol>());
     }).container();
    c.registerService<RansomwareTrustedAppListManager>([](ServiceResolver& r) {
         return std::make_shared<RansomwareTrustedAppListManager>(r.resolve<AntivirusFileManagerProtocol>());
     }).container();
    c.registerService<RansomwareProtectedFoldersManager>([](ServiceResolver& r) {
         return std::make_shared<RansomwareProtectedFoldersManager>(r.resolve<AntivirusFileManagerProtocol>());
     }).container();
    c.registerService<RealTimeFileCountManager>(
         [](ServiceResolver& r) { return RealTimeFileCountManager::make(r.resolve<ProtectionAppMessages>()); })
        .container();
    c.registerService<RealTimeProtectionManager>([logger, group](ServiceResolver& r) {
         RealTimeProtectionManager::Dependencies d;
         d.appMessages = r.resolve<ProtectionAppMessages>();
         d.antivirusService = r.resolve<AntivirusServiceProtocol>();
         d.clqManager = r.resolve<CLQManager>();
         d.exclusionListManager = r.resolve<ExclusionListManager>();
         d.realTimeFileCountManager = r.resolve<RealTimeFileCountManager>();
         d.settings = group(r);
         // Must stay a deferred lookup: the real-time scanner's factory resolves this manager as
         // its delegate, so resolving the scanner here would make the two factories call each
         // other without end.
         d.avScannerProtocolResolver = [] { return DI::resolve<AVScannerProtocol>(Names::realTimeScanner); };
         d.logger = logger;
         return RealTimeProtectionManager::make(std::move(d));
     }).container();
    c.registerService<WebcamProtectionManager>([group, appConnected, cameraPaths = options_.cameraPaths,
                                                unavailable = options_.cameraUnavailableReason](ServiceResolver& r) {
         WebcamProtectionManager::Dependencies d;
         d.cameraPaths = cameraPaths;
         // The same reason makes guardedMountPoints() leave the camera's file system out, so the
         // manager and the event source agree on whether the camera is covered.
         d.unavailableReason = unavailable;
         d.settings = group(r);
         d.isAppConnected = appConnected(r);
         d.trustedAppListManager = r.resolve<WebcamTrustedAppListManager>();
         auto manager = WebcamProtectionManager::make(std::move(d));
         // The delegate is set after construction and before the manager is handed out, so no one
         // who resolves it sees it without one. The ransomware manager below follows the same
         // order.
         manager->setDelegate(r.resolve<WebcamProtectionServiceDelegate>());
         return manager;
     }).container();
    c.registerService<RansomwareProtectionManager>([group, appConnected](ServiceResolver& r) {
         RansomwareProtectionManager::Dependencies d;
         d.settings = group(r);
         d.isAppConnected = appConnected(r);
         d.trustedAppListManager = r.resolve<RansomwareTrustedAppListManager>();
         d.protectedFoldersManager = r.resolve<RansomwareProtectedFoldersManager>();
         auto manager = RansomwareProtectionManager::make(std::move(d));
         manager->setDelegate(r.resolve<RansomwareProtectionServiceDelegate>());
         return manager;
     }).container();
    c.registerService<ESClientManager>([logger, options = options_](ServiceResolver& r) {
         Platform::FanotifyEndpointSecurityOptions source;
         source.mountTable = options.mountTable;
         source.onFollowedMount = options.onFollowedMount;
         source.workers = ESClientManager::deliveryThreads;
         source.readers = ESClientManager::deliveryThreads;
         // With no mount points named, the source gets a function, so it can work out the list
         // from the current mount table whenever it calls it. Named ones are worked out once,
         // here, and stay fixed.
         if (options.protectedMountPoints.empty()) {
             source.mountSource = [options] { return guardedMountPoints(options); };
         } else {
             source.mountPoints = guardedMountPoints(options);
         }
         ESClientManager::Guards guards;
         guards.realTime = r.resolve<RealTimeProtectionManager>();
         guards.webcam = r.resolve<WebcamProtectionManager>();
         guards.ransomware = r.resolve<RansomwareProtectionManager>();
         // From here on `options` means this local object and no longer the captured assembly
         // options, so anything needed from those has to be read above this line.
         ESClientManager::Options options;
         options.logger = logger;
         return ESClientManager::make(std::make_shared<Platform::FanotifyEndpointSecurity>(std::move(source)),
                                      r.resolve<OVModels::OVSettings>()->antivirusSystemExtension,
                                      r.resolve<ExternalStorageManager>(), r.resolve<ProtectionAppMessages>(),
                                      std::move(guards), std::move(options));
     }).container();
    c.registerService<ProtectionFeaturesProtocol>([](ServiceResolver& r) {
         GuardProtectionFeatures::Guards guards;
         // Container scope makes these the same objects the event client was built with, so a
         // change made through the protection features reaches the guards that judge the events.
         // Resolving this also builds the event client and, through it, the real-time manager.
         guards.esClientManager = r.resolve<ESClientManager>();
         guards.webcam = r.resolve<WebcamProtectionManager>();
         guards.ransomware = r.resolve<RansomwareProtectionManager>();
         guards.webcamTrustedApps = r.resolve<WebcamTrustedAppListManager>();
         guards.ransomwareTrustedApps = r.resolve<RansomwareTrustedAppListManager>();
         guards.protectedFolders = r.resolve<RansomwareProtectedFoldersManager>();
         return std::make_shared<GuardProtectionFeatures>(std::move(guards));
     }).container();
}

} // namespace Antivirus
