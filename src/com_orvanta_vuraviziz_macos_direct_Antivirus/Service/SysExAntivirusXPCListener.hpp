#pragma once
// The extension's one way in: the named service that the main application connects to. Only the
// main application is served, proven by its executable (the code-signing requirement); every
// accepted connection gets the one exported object and is watched, so that the extension notices
// when the application goes away (the application is marked gone and, when allowed, woken again).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AppTerminateManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusServiceProtocol.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/XPC/Listener.hpp"
#include "Platform/XPC/RefusalLog.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Antivirus {

// The requirement the main application must meet: read from the JSON file (Requirement::fromJSON)
// given, else from <application support>/Orvanta/AntivirusExtension/mainApplicationRequirement.json.
// None (logged) when the file is missing or invalid: then nobody is served.
std::filesystem::path defaultMainApplicationRequirementFile();
std::optional<Platform::CodeSigning::Requirement>
loadMainApplicationRequirement(const std::optional<std::filesystem::path>& file = std::nullopt);

class SysExAntivirusXPCListener : public std::enable_shared_from_this<SysExAntivirusXPCListener> {
public:
    struct Options {
        // Default: the machine service name of the antivirus extension.
        std::optional<std::string> serviceName;
        // Whose members may switch what acts on the whole machine; default: the build's.
        std::optional<std::string> administratorsGroup;
        std::optional<Platform::CodeSigning::Requirement> mainApplicationRequirement;
        std::shared_ptr<Platform::CodeSigning::CodeSigningChecker> checker;
        Platform::XPC::ListenerOptions listenerOptions;
    };

    SysExAntivirusXPCListener(std::shared_ptr<SysExAntivirusServiceProtocol> antivirusService,
                              std::shared_ptr<AppTerminateManager> appTerminateManager, Options options);
    ~SysExAntivirusXPCListener();
    SysExAntivirusXPCListener(const SysExAntivirusXPCListener&) = delete;
    SysExAntivirusXPCListener& operator=(const SysExAntivirusXPCListener&) = delete;

    // Publishes the service; XPCError when the socket cannot be made.
    void start();
    // Stops accepting (tests, shutdown); accepted connections stay.
    void stop();

    std::shared_ptr<Platform::XPC::Listener> xpcListener() const;
    const std::string& serviceName() const noexcept { return serviceName_; }

    bool shouldAcceptNewConnection(const std::shared_ptr<Platform::XPC::Connection>& connection);
    bool isCallerMainApplication(const std::shared_ptr<Platform::XPC::Connection>& connection) const;

private:
    std::shared_ptr<SysExAntivirusServiceProtocol> antivirusService_;
    std::shared_ptr<AppTerminateManager> appTerminateManager_;
    const std::string serviceName_;
    const std::optional<Platform::CodeSigning::Requirement> requirement_;
    const std::shared_ptr<Platform::CodeSigning::CodeSigningChecker> checker_;
    const Platform::XPC::ListenerOptions listenerOptions_;
    // Refusals reach the log at a bounded rate: a caller in a loop must not roll it away.
    mutable Platform::XPC::RefusalLog refusals_;
    std::shared_ptr<const Platform::XPC::ExportedInterface> interface_;
    mutable std::mutex mutex_;
    std::shared_ptr<Platform::XPC::Listener> xpcListener_;
};

} // namespace Antivirus
