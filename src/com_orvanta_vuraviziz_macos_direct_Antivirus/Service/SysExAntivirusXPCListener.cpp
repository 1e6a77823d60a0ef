/*
 * Publishes the named service and decides, for each incoming connection, whether the peer may use
 * the exported interface. The requirement loaded from disk is handed in through the options and
 * fixed at construction; it sets both the socket's group and the check made on each peer. start()
 * installs a delegate that leads to shouldAcceptNewConnection, which asks isCallerMainApplication
 * and then wires up and resumes the connection. The mutex guards only the current listener
 * pointer; the other members used while accepting are set in the constructor.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusXPCListener.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/PacketFilter/TrustedFile.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace Antivirus {

namespace fs = std::filesystem;

fs::path defaultMainApplicationRequirementFile()
{
    return Platform::FileSystemLayout::applicationSupport() / "Orvanta" / "AntivirusExtension" /
           "mainApplicationRequirement.json";
}

std::optional<Platform::CodeSigning::Requirement> loadMainApplicationRequirement(const std::optional<fs::path>& file)
{
    // An explicit file replaces the default path but gets the same ownership and size checks.
    const auto path = file.value_or(defaultMainApplicationRequirementFile());
    // Whoever may write this file chooses which program gets root's scanning and quarantine: only
    // a file of the service's own user (root) that nobody else writes, reached without a link.
    Platform::TrustedFilePolicy policy;
    policy.owner = ::geteuid();
    // 64 * 1024 is 65,536 bytes, the upper bound for the requirement file.
    policy.maxSize = 64 * 1024;
    const auto read = Platform::readTrustedFile(path, policy);
    if (!read.ok()) {
        OVLog::DiagLog::shared()->logError("no usable requirement of the application (" + read.reason +
                                           "): no connection will be accepted");
        return std::nullopt;
    }
    try {
        // Bad JSON, a failed conversion and a failed validation all end in the catch below, so a
        // requirement is returned only after validate() has passed.
        auto requirement = Platform::CodeSigning::Requirement::fromJSON(nlohmann::json::parse(read.contents));
        requirement.validate();
        return requirement;
    } catch (const std::exception& error) {
        // The JSON parser's messages can quote the input after "; last read:", so the text is cut
        // there to keep file contents out of the log. Without that marker find gives npos and
        // substr keeps the whole message.
        OVLog::DiagLog::shared()->logError("the requirement of the application in " + path.string() +
                                           " cannot be used: " + std::string(error.what()).substr(0, std::string(error.what()).find("; last read:")) +
                                           ": no connection will be accepted");
        return std::nullopt;
    }
}

namespace {

std::string defaultServiceName()
{
    try {
        return OVModels::Constants::Antivirus::machServiceName();
    } catch (const std::exception&) {
        // Without a main bundle identifier the design's own name is the one to publish.
        return "Q4XW8ZT2RB.com.orvanta.vuraviziz.macos.direct.Antivirus";
    }
}

// Only root and the application's group may reach the socket at all.
Platform::XPC::ListenerOptions groupedOptions(Platform::XPC::ListenerOptions options,
                                              const std::optional<Platform::CodeSigning::Requirement>& requirement)
{
    // A group set by the caller wins; without a requirement the options pass through unchanged.
    if (requirement && !options.socketGroup) {
        options.socketGroup = Platform::CodeSigning::groupId(requirement->group);
    }
    return options;
}

} // namespace

// Members are initialised in the order the class declares them, so requirement_ is already filled
// when groupedOptions reads it, and antivirusService_ when the interface is made. Moving either
// declaration below its user would break this.
SysExAntivirusXPCListener::SysExAntivirusXPCListener(std::shared_ptr<SysExAntivirusServiceProtocol> antivirusService,
                                                     std::shared_ptr<AppTerminateManager> appTerminateManager,
                                                     Options options)
    : antivirusService_(std::move(antivirusService)), appTerminateManager_(std::move(appTerminateManager)),
      serviceName_(options.serviceName.value_or(defaultServiceName())),
      requirement_(std::move(options.mainApplicationRequirement)),
      checker_(options.checker ? std::move(options.checker)
                               : std::make_shared<Platform::CodeSigning::ProcCodeSigningChecker>()),
      listenerOptions_(groupedOptions(std::move(options.listenerOptions), requirement_)),
      refusals_([](const std::string& line) { OVLog::DiagLog::shared()->logError(line); }),
      interface_(makeServiceInterface(antivirusService_,
                                      options.administratorsGroup.value_or(std::string(defaultAdministratorsGroup()))))
{
}

SysExAntivirusXPCListener::~SysExAntivirusXPCListener() { stop(); }

void SysExAntivirusXPCListener::start()
{
    // Held for the whole set-up, so two concurrent calls cannot both publish; a second call finds
    // the listener and returns.
    std::lock_guard lock(mutex_);
    if (xpcListener_) {
        return;
    }
    auto listener = Platform::XPC::Listener::forService(serviceName_, listenerOptions_);
    // The object must be owned by a shared_ptr: otherwise this weak pointer is empty and the
    // delegate refuses every connection. Being weak, it does not keep the object alive through its
    // own listener.
    std::weak_ptr<SysExAntivirusXPCListener> weak = weak_from_this();
    listener->setDelegate([weak](const std::shared_ptr<Platform::XPC::Connection>& connection) {
        auto self = weak.lock();
        return self && self->shouldAcceptNewConnection(connection);
    });
    listener->resume();
    // Stored only after resume() returns, so a throw on the way leaves the pointer empty and
    // start() can be tried again.
    xpcListener_ = std::move(listener);
    OVLog::DiagLog::shared()->logInfo("did setup listener");
}

void SysExAntivirusXPCListener::stop()
{
    std::shared_ptr<Platform::XPC::Listener> listener;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out leaves it null, so a repeated stop(), including the destructor's,
        // does nothing and a later start() publishes anew. The calls on the listener then run
        // without the lock.
        listener = std::move(xpcListener_);
    }
    if (listener) {
        listener->setDelegate({});
        listener->invalidate();
    }
}

std::shared_ptr<Platform::XPC::Listener> SysExAntivirusXPCListener::xpcListener() const
{
    std::lock_guard lock(mutex_);
    return xpcListener_;
}

bool SysExAntivirusXPCListener::isCallerMainApplication(const std::shared_ptr<Platform::XPC::Connection>& connection) const
{
    // Fails closed: no requirement or no peer identity means refusal, without a log line from
    // here.
    if (!requirement_) {
        return false;
    }
    const auto peer = connection->peerIdentity();
    if (!peer) {
        return false;
    }
    const auto verdict = checker_->checkProcess(*peer, *requirement_);
    if (!verdict) {
        // The user id and the kind of refusal are passed separately from the full text, which
        // names the pid and executable.
        refusals_.report(peer->uid(), Platform::CodeSigning::toString(verdict.refusal),
                         "refused a connection of pid " + std::to_string(peer->pid()) + " (" + peer->executablePath()
                             + "): " + verdict.message);
    }
    return verdict.accepted();
}

bool SysExAntivirusXPCListener::shouldAcceptNewConnection(const std::shared_ptr<Platform::XPC::Connection>& connection)
{
    if (!isCallerMainApplication(connection)) {
        return false;
    }
    // Interface and handlers are set before resume(), so they are in place when messages start to
    // flow.
    connection->setExportedInterface(interface_);
    std::weak_ptr<SysExAntivirusXPCListener> weak = weak_from_this();
    connection->setInvalidationHandler([weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The service hears of the loss before the wake-up is considered. The empty completion is
        // one the protocol allows, and the manager may be null.
        self->antivirusService_->appTerminated({});
        if (self->appTerminateManager_) {
            self->appTerminateManager_->wakeAppIfNeeded();
        }
    });
    connection->setRefusalHandler([](const Platform::XPC::Failure& failure) {
        OVLog::DiagLog::shared()->logError("refused a message of the application: " + failure.message);
    });
    connection->resume();
    OVLog::DiagLog::shared()->logInfo("did accepted new connection");
    return true;
}

} // namespace Antivirus
