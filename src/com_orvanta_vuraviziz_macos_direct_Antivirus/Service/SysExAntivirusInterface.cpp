/*
 * Turns messages on an XPC connection into typed calls and typed calls back into messages. One
 * half registers a handler per service request: it reads the arguments by name, takes hold of the
 * service for the call and answers through a small reply adapter, with machine-wide requests first
 * passing a check of the caller's rights. The other half carries reports to the application: the
 * proxy encodes each report and the delegate's handlers decode it at the far end. Argument names,
 * and the way each value is encoded, are written out separately on the two ends, so a change to a
 * report has to be made in both.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVLog/DiagLog.hpp"

#include <algorithm>
#include <stdexcept>

namespace Antivirus {

using Platform::XPC::ExportedInterface;
using Platform::XPC::Payload;
using Platform::XPC::PayloadError;
using Platform::XPC::Reply;
using Platform::XPC::Request;

namespace {

using ServicePtr = std::weak_ptr<SysExAntivirusServiceProtocol>;

// Makes an owning reference out of the weak one. Callers use the result as a temporary, which
// lives to the end of the full expression, so the service can't be destroyed in the middle of the
// call it is serving. When the service is already gone the throw leaves the handler before any
// reply has been sent from it.
std::shared_ptr<SysExAntivirusServiceProtocol> lock(const ServicePtr& weak)
{
    auto service = weak.lock();
    if (!service) {
        throw std::runtime_error("the antivirus service is gone");
    }
    return service;
}

// Completion for requests that return nothing: a null reply tells the sender the work is done. The
// reply is captured by copy, so the service may run the completion long after the handler has
// returned.
auto none(Reply reply)
{
    return [reply] { reply.send(nullptr); };
}
// Sends success and failure alike as an ordinary reply value, with the absent error encoded too. A
// sender therefore has to look into the reply to learn whether the request worked.
auto error(Reply reply)
{
    return [reply](std::optional<Platform::Error> e) { reply.send(encodeOptionalError(e)); };
}
auto boolean(Reply reply)
{
    return [reply](bool value) { reply.send(value); };
}
auto integer(Reply reply)
{
    return [reply](std::int64_t value) { reply.send(value); };
}

// A request without arguments: an empty object (or null, as some senders write it).
void noArguments(const Request& request)
{
    if (!request.arguments.is_null()) {
        // The reader is built just for its check against an empty list of names and dropped at
        // once. Null has to be let through beforehand, since it is accepted as a second way of
        // writing "no arguments".
        ArgumentReader(request.arguments, {});
    }
}

// Registers a request that needs neither arguments nor the caller's identity. Interface is a
// template parameter so that registration can run through GuardedInterface and keep its rights
// check. The service reference handed to `call` is good for the length of that call; work that
// goes on later needs its own hold on the service.
template <typename Interface, typename Call>
void simple(Interface& interface, std::string_view method, const ServicePtr& weak, Call call)
{
    interface.onCall(std::string(method), [weak, call](const Request& request, Reply reply) {
        noArguments(request);
        call(*lock(weak), std::move(reply));
    });
}

// Reads the optional token a sender may claim for itself. An absent argument gives a token of
// zeros, which the set-up handler takes as "nothing claimed"; a list of eight zeros sent on
// purpose has the same effect.
AuditToken auditTokenArgument(const ArgumentReader& reader)
{
    AuditToken token{};
    const auto* value = reader.optional("auditToken");
    if (!value) {
        return token;
    }
    // The length is checked before the loop because the loop indexes the list by the token's size:
    // a list of seven would otherwise be read past its end.
    if (!value->is_array() || value->size() != token.size()) {
        throw PayloadError("argument \"auditToken\" is not a list of eight integers");
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        const auto& word = (*value)[i];
        // The range test must come before the cast below, which keeps the low 32 bits: 4294967296
        // would turn into 0 and pass as a valid word. Negative numbers already fail the unsigned
        // test.
        if (!word.is_number_unsigned() || word.get<std::uint64_t>() > 0xffffffffu) {
            throw PayloadError("argument \"auditToken\" is not a list of eight integers");
        }
        token[i] = static_cast<std::uint32_t>(word.get<std::uint64_t>());
    }
    return token;
}

// Membership in machineWideMethods is what puts a method behind the rights check, so a new request
// that affects every user has to be added to that list as well as registered.
bool isMachineWide(std::string_view method)
{
    return std::find(machineWideMethods.begin(), machineWideMethods.end(), method) != machineWideMethods.end();
}

// The interface whose machine-wide requests are refused to callers that are neither root nor
// administrators, before their arguments are even read.
class GuardedInterface {
public:
    // Keeps a reference, so the wrapped interface must outlive the guard. The handlers it
    // registers copy the group name and don't refer back to the guard, which may therefore be a
    // local object.
    GuardedInterface(ExportedInterface& interface, std::string administratorsGroup)
        : interface_(interface), administratorsGroup_(std::move(administratorsGroup))
    {
    }

    // Decides once, at registration, whether the method needs the check. Methods outside the list
    // are passed on unchanged and cost nothing extra per call.
    void onCall(std::string method, ExportedInterface::CallHandler handler)
    {
        if (!isMachineWide(method)) {
            interface_.onCall(std::move(method), std::move(handler));
            return;
        }
        // The method name is copied into the first argument and not moved, because the lambda
        // captures it too and the language doesn't fix which argument is evaluated first.
        interface_.onCall(method, [method, group = administratorsGroup_, handler = std::move(handler)](
                                      const Request& request, Reply reply) {
            // The rights are worked out anew for each request from the connection's peer, not from
            // anything in the arguments, and the handler that would read those arguments runs
            // after this test.
            if (!CallerRights::of(request.peer, group).administrator) {
                const auto refusal = notPermittedError(method + " is for root and the administrators' group ("
                                                       + group + ")");
                if (method == ServiceMethod::stopAntivirusService) {
                    // Its reply carries no error: the call itself fails.
                    reply.fail(Platform::XPC::Failure{refusal.domain(), refusal.code(),
                                                      refusal.localizedDescription()});
                } else {
                    // The refusal takes the same shape as the replies made by error(), so the
                    // sender handles it like an error from the service. A machine-wide method
                    // whose normal reply is of another kind needs the failing branch above
                    // instead.
                    reply.send(encodeOptionalError(refusal));
                }
                return;
            }
            handler(request, std::move(reply));
        });
    }

    const std::string& administratorsGroup() const noexcept { return administratorsGroup_; }

private:
    ExportedInterface& interface_;
    const std::string administratorsGroup_;
};

} // namespace

// Builds the table of requests for one service. The service is held weakly, so the interface
// doesn't keep it alive, and requests that arrive after it has gone fail in lock(). Registration
// happens entirely inside this function; the stored handlers hold copies and no reference to its
// locals.
std::shared_ptr<const ExportedInterface> makeServiceInterface(std::weak_ptr<SysExAntivirusServiceProtocol> weak,
                                                              std::string administratorsGroup)
{
    auto interface = std::make_shared<ExportedInterface>();
    // Register through `i` and not through `interface` directly: a handler put on the inner object
    // would skip the rights check.
    GuardedInterface i(*interface, std::move(administratorsGroup));
    // Copies the group name, since the guard it comes from is gone by the time a request arrives.
    const auto caller = [group = i.administratorsGroup()](const Request& request) {
        return CallerRights::of(request.peer, group);
    };

    i.onCall(std::string(ServiceMethod::setupInitialCommunication), [weak, caller](const Request& request, Reply reply) {
        const ArgumentReader reader(request.arguments, {"auditToken"});
        // Read even though it grants nothing, so that a malformed token is refused rather than
        // ignored.
        const AuditToken claimed = auditTokenArgument(reader);
        // The size is tested first, so front() is reached with exactly one endpoint present. Two
        // endpoints are refused as well, because there would be no telling which one is the
        // application's.
        if (request.endpoints.size() != 1 || request.endpoints.front().isEmpty()) {
            throw PayloadError("the call carries no endpoint of the application");
        }
        // The caller's identity comes from the connection: a token in the request counts for nothing.
        const AuditToken token = request.peer.auditToken();
        // A differing claim is logged and the set-up goes on with the connection's identity. A
        // token of zeros means the sender claimed nothing, so it gives no warning.
        if (claimed != AuditToken{} && claimed != token) {
            OVLog::DiagLog::shared()->logWarning("set-up handshake named an audit token other than its connection's; "
                                                 "using the connection's");
        }
        lock(weak)->setupInitialCommunicationFrom(request.endpoints.front(), request.peer.token(), caller(request),
                                                  [reply](std::int32_t pid) { reply.send(pid); });
    });
    i.onCall(std::string(ServiceMethod::configure), [weak](const Request& request, Reply reply) {
        const ArgumentReader reader(request.arguments, {"configuration"});
        auto configuration = decodeSetupConfiguration(reader.object("configuration"));
        lock(weak)->configure(std::move(configuration), error(reply));
    });
    i.onCall(std::string(ServiceMethod::configureFeatures), [weak](const Request& request, Reply reply) {
        const ArgumentReader reader(request.arguments,
                                    {"realTimeEnabled", "webcamEnabled", "ransomwareEnabled", "externalScanEnabled"});
        // The four switches are read into named values in a fixed order before the service is
        // called. They travel on as four neighbouring booleans, so the order in the call below
        // must match the service's parameters: the compiler won't notice a swap.
        const bool realTime = reader.boolean("realTimeEnabled");
        const bool webcam = reader.boolean("webcamEnabled");
        const bool ransomware = reader.boolean("ransomwareEnabled");
        const bool external = reader.boolean("externalScanEnabled");
        lock(weak)->configureFeatures(realTime, webcam, ransomware, external, error(reply));
    });
    simple(i, ServiceMethod::createAntivirusUpdateFolder, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.createAntivirusUpdateFolder(none(r)); });
    simple(i, ServiceMethod::stopRansomware, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.stopRansomware(none(r)); });
    simple(i, ServiceMethod::appTerminated, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.appTerminated(none(r)); });
    simple(i, ServiceMethod::setupAntivirusService, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.setupAntivirusService(error(r)); });
    simple(i, ServiceMethod::reloadAntivirusService, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.reloadAntivirusService(none(r)); });
    // Registered by hand because simple() refuses arguments and doesn't hand the request on, while
    // a scan needs its paths, its type and the caller's rights. The type is passed as a bare
    // number and isn't checked here.
    i.onCall(std::string(ServiceMethod::scan), [weak, caller](const Request& request, Reply reply) {
        const ArgumentReader reader(request.arguments, {"paths", "scanType"});
        auto paths = reader.paths("paths");
        const auto scanType = reader.int64("scanType");
        lock(weak)->scan(std::move(paths), scanType, caller(request), none(reply));
    });
    simple(i, ServiceMethod::isFullDiskAccessEnabled, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.isFullDiskAccessEnabled(boolean(r)); });
    // Takes no arguments, yet can't use simple(): the service wants to know who is asking, and
    // that comes from the request.
    i.onCall(std::string(ServiceMethod::stopScan), [weak, caller](const Request& request, Reply reply) {
        noArguments(request);
        lock(weak)->stopScan(caller(request), none(reply));
    });
    simple(i, ServiceMethod::currentScanType, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.currentScanType(integer(r)); });
    simple(i, ServiceMethod::isScanInProgress, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.isScanInProgress(boolean(r)); });
    simple(i, ServiceMethod::getManuallyScannedFilesCount, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.getManuallyScannedFilesCount(integer(r)); });
    // With none() as its reply there is no place for an error, which is why the guard fails the
    // whole call when it refuses this method.
    simple(i, ServiceMethod::stopAntivirusService, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.stopAntivirusService(none(r)); });
    // Registers an update that carries one text argument. `member` is kept as a raw pointer inside
    // the handler, so it has to be a string literal or something else that lives as long as the
    // interface.
    const auto listUpdate = [&i, weak](std::string_view method, const char* member,
                                       void (SysExAntivirusServiceProtocol::*update)(
                                           std::string, SysExAntivirusServiceProtocol::ErrorReply)) {
        // The text goes to the service undecoded. A pointer to a virtual method still reaches the
        // override, and get() is needed because a shared_ptr has no ->* operator; the temporary
        // owner stays alive until the call returns.
        i.onCall(std::string(method), [weak, member, update](const Request& request, Reply reply) {
            const ArgumentReader reader(request.arguments, {member});
            auto data = reader.string(member);
            (lock(weak).get()->*update)(std::move(data), error(reply));
        });
    };
    listUpdate(ServiceMethod::updateExclusionList, "listData", &SysExAntivirusServiceProtocol::updateExclusionList);
    // Kept apart from the other list updates because this method also takes the caller's rights,
    // so its signature doesn't fit the pointer type of listUpdate.
    i.onCall(std::string(ServiceMethod::updateQuarantineWithAppsList), [weak, caller](const Request& request,
                                                                                      Reply reply) {
        const ArgumentReader reader(request.arguments, {"listData"});
        auto data = reader.string("listData");
        lock(weak)->updateQuarantineWithAppsList(std::move(data), caller(request), error(reply));
    });
    listUpdate(ServiceMethod::updateWebcamTrustedAppList, "trustedAppListData",
               &SysExAntivirusServiceProtocol::updateWebcamTrustedAppList);
    listUpdate(ServiceMethod::updateRansomwareTrustedAppList, "trustedAppListData",
               &SysExAntivirusServiceProtocol::updateRansomwareTrustedAppList);
    listUpdate(ServiceMethod::updateRansomwareProtectedFolders, "protectedFoldersListData",
               &SysExAntivirusServiceProtocol::updateRansomwareProtectedFolders);
    simple(i, ServiceMethod::reloadExternalDrivesList, weak,
           [](SysExAntivirusServiceProtocol& s, Reply r) { s.reloadExternalDrivesList(none(r)); });
    i.onCall(std::string(ServiceMethod::scanRealTime), [weak, caller](const Request& request, Reply reply) {
        const ArgumentReader reader(request.arguments, {"paths"});
        lock(weak)->scanRealTime(reader.paths("paths"), caller(request), none(reply));
    });
    // Goes to pingFrom and not to ping, so that the service learns which caller is asking.
    i.onCall(std::string(ServiceMethod::ping), [weak, caller](const Request& request, Reply reply) {
        noArguments(request);
        lock(weak)->pingFrom(caller(request), error(reply));
    });
    i.onCall(std::string(ServiceMethod::synchronizeQuarantineList), [weak, caller](const Request& request, Reply r) {
        noArguments(request);
        lock(weak)->synchronizeQuarantineList(caller(request), [r](std::optional<std::string> data) {
            // Null stands for "no list" and stays distinct from a list whose text is empty, which
            // is sent as an empty string.
            r.send(data ? Payload(*data) : Payload(nullptr));
        });
    });
    // Registers an operation on one quarantine entry. The reference to `i` is used while this
    // function runs; the inner handler captures copies, which is what lets it outlast the guard.
    const auto byId = [&i, weak, caller](std::string_view method,
                                         void (SysExAntivirusServiceProtocol::*operation)(
                                             std::string, const CallerRights&, SysExAntivirusServiceProtocol::ErrorReply)) {
        i.onCall(std::string(method), [weak, caller, operation](const Request& request, Reply reply) {
            const ArgumentReader reader(request.arguments, {"id"});
            auto id = reader.string("id");
            (lock(weak).get()->*operation)(std::move(id), caller(request), error(reply));
        });
    };
    byId(ServiceMethod::revertFromQuarantine, &SysExAntivirusServiceProtocol::revertFromQuarantine);
    byId(ServiceMethod::deleteFromQuarantine, &SysExAntivirusServiceProtocol::deleteFromQuarantine);
    // The same pattern for operations on the quarantine as a whole: any argument sent along is
    // refused before the service is reached, and the caller's rights go with the call.
    const auto whole = [&i, weak, caller](std::string_view method,
                                          void (SysExAntivirusServiceProtocol::*operation)(
                                              const CallerRights&, SysExAntivirusServiceProtocol::ErrorReply)) {
        i.onCall(std::string(method), [weak, caller, operation](const Request& request, Reply reply) {
            noArguments(request);
            (lock(weak).get()->*operation)(caller(request), error(reply));
        });
    };
    whole(ServiceMethod::cleanQuarantine, &SysExAntivirusServiceProtocol::cleanQuarantine);
    whole(ServiceMethod::revertQuarantine, &SysExAntivirusServiceProtocol::revertQuarantine);
    // Registers the user's answer to a permission request. The answer names the application by
    // path and pid, two of the values that the permission reports to the delegate carry.
    const auto response = [&i, weak](std::string_view method,
                                     void (SysExAntivirusServiceProtocol::*answer)(
                                         std::string, std::int32_t, bool, SysExAntivirusServiceProtocol::ErrorReply)) {
        i.onCall(std::string(method), [weak, answer](const Request& request, Reply reply) {
            const ArgumentReader reader(request.arguments, {"appPath", "pid", "shouldAllow"});
            // Paths are read with path() and other text with string(). The proxy makes the
            // matching distinction when sending, through textFromBytes, so the two have to stay
            // paired.
            auto path = reader.path("appPath");
            const auto pid = reader.int32("pid");
            const bool allow = reader.boolean("shouldAllow");
            (lock(weak).get()->*answer)(std::move(path), pid, allow, error(reply));
        });
    };
    response(ServiceMethod::sendRansomwareResponse, &SysExAntivirusServiceProtocol::sendRansomwareResponse);
    response(ServiceMethod::sendWebcamResponse, &SysExAntivirusServiceProtocol::sendWebcamResponse);
    i.onCall(std::string(ServiceMethod::preventAppFromWaking), [weak](const Request& request, Reply reply) {
        const ArgumentReader reader(request.arguments, {"isEnabled"});
        lock(weak)->preventAppFromWaking(reader.boolean("isEnabled"), none(reply));
    });
    return interface;
}

// Builds the receiving side of the proxy further down. The delegate must not be null, as the
// handlers use it unchecked. They own it through the shared pointer, so it lives as long as the
// interface does; a delegate that in turn owned the interface would form a cycle and neither would
// be freed.
std::shared_ptr<const ExportedInterface> makeDelegateInterface(std::shared_ptr<SysExAntivirusDelegateProtocol> d)
{
    auto interface = std::make_shared<ExportedInterface>();
    auto& i = *interface;
    // The sender's completion runs once this null reply gets back to it, so a delegate that
    // doesn't call its ack leaves the sender waiting until the time limit.
    const auto ack = [](Reply reply) { return [reply] { reply.send(nullptr); }; };
    const auto on = [&i](std::string_view method, ExportedInterface::CallHandler handler) {
        i.onCall(std::string(method), std::move(handler));
    };
    on(DelegateMethod::willScanFileAt, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"path"});
        d->willScanFileAt(a.path("path"), ack(reply));
    });
    on(DelegateMethod::didScanFileWithResult, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"result", "riskLevel"});
        // The decoded result belongs to this handler and reaches the delegate by reference. A
        // delegate that goes on working after it returns needs its own copy.
        const auto result = decodeScanResult(a.object("result"));
        d->didScanFileWithResult(result, a.int64("riskLevel"), ack(reply));
    });
    on(DelegateMethod::willScanProvidedPath, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"path"});
        d->willScanProvidedPath(a.path("path"), ack(reply));
    });
    on(DelegateMethod::didScanProvidedPath, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"path"});
        d->didScanProvidedPath(a.path("path"), ack(reply));
    });
    on(DelegateMethod::providedPathScanFailed, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"path", "error"});
        // The error is decoded into a local for the same reason as a scan result: the delegate
        // sees a reference that ends with this handler.
        const auto e = decodeError(a.object("error"));
        d->providedPathScanFailed(a.path("path"), e, ack(reply));
    });
    on(DelegateMethod::scanDidFinishFor, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"paths"});
        d->scanDidFinishFor(a.paths("paths"), ack(reply));
    });
    on(DelegateMethod::pong, [d, ack](const Request& r, Reply reply) {
        noArguments(r);
        d->pong(ack(reply));
    });
    on(DelegateMethod::newFileDidMoveToQuarantine, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"quarantineData", "isFoundWithRealTime"});
        // The quarantine data is passed on as the text it arrived in, so decoding it is up to the
        // delegate.
        d->newFileDidMoveToQuarantine(a.string("quarantineData"), a.boolean("isFoundWithRealTime"), ack(reply));
    });
    // Registers the reports that consist of a single error. They share the argument name "error",
    // so a new one needs just its method name and its member function.
    const auto errorReport = [&on, d, ack](std::string_view method,
                                           void (SysExAntivirusDelegateProtocol::*report)(
                                               const Platform::Error&, SysExAntivirusDelegateProtocol::Ack)) {
        on(method, [d, ack, report](const Request& r, Reply reply) {
            const ArgumentReader a(r.arguments, {"error"});
            const auto e = decodeError(a.object("error"));
            ((*d).*report)(e, ack(reply));
        });
    };
    errorReport(DelegateMethod::realtimeExperiencedError, &SysExAntivirusDelegateProtocol::realtimeExperiencedError);
    errorReport(DelegateMethod::esClientManagerExperiencedError,
                &SysExAntivirusDelegateProtocol::esClientManagerExperiencedError);
    errorReport(DelegateMethod::webcamProtectionExperiencedError,
                &SysExAntivirusDelegateProtocol::webcamProtectionExperiencedError);
    errorReport(DelegateMethod::ransomwareProtectionExperiencedError,
                &SysExAntivirusDelegateProtocol::ransomwareProtectionExperiencedError);
    on(DelegateMethod::realTimeCountUpdatedTo, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"count"});
        d->realTimeCountUpdatedTo(a.int64("count"), ack(reply));
    });
    on(DelegateMethod::didRequestWebcamPermission, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"appPath", "pid", "timeout"});
        // The timeout is handed over as a bare number; its unit is agreed between sender and
        // delegate and can't be told from here.
        d->didRequestWebcamPermission(a.path("appPath"), a.int32("pid"), a.int64("timeout"), ack(reply));
    });
    on(DelegateMethod::didRequestRansomwarePermission, [d, ack](const Request& r, Reply reply) {
        const ArgumentReader a(r.arguments, {"appPath", "pid", "timeout", "folder", "signingId"});
        // appPath, folder and signingId are all text to the compiler, so a mix-up in their order
        // would build without complaint. signingId isn't a path and is read as plain text.
        d->didRequestRansomwarePermission(a.path("appPath"), a.int32("pid"), a.int64("timeout"), a.path("folder"),
                                          a.string("signingId"), ack(reply));
    });
    on(DelegateMethod::didRequestToTerminate, [d, ack](const Request& r, Reply reply) {
        noArguments(r);
        d->didRequestToTerminate(ack(reply));
    });
    return interface;
}

// The connection must not be null, since send() uses it unchecked. The error handler may be empty,
// in which case failed calls pass in silence. One time limit serves every report sent through this
// proxy.
SysExAntivirusDelegateProxy::SysExAntivirusDelegateProxy(std::shared_ptr<Platform::XPC::Connection> connection,
                                                         ErrorHandler errorHandler,
                                                         Platform::Clock::Duration callTimeLimit)
    : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)), callTimeLimit_(callTimeLimit)
{
}

// The single way out for all reports. The callback captures copies of the completion and the error
// handler and not the proxy itself, so the proxy may be destroyed while a call is still waiting
// for its outcome.
void SysExAntivirusDelegateProxy::send(std::string_view method, Payload arguments, Ack completion)
{
    Platform::XPC::CallOptions options;
    options.timeout = callTimeLimit_;
    connection_->call(std::string(method), std::move(arguments),
                      [completion = std::move(completion), errorHandler = errorHandler_](Platform::XPC::Outcome outcome) {
                          // Success runs the completion and failure runs the error handler, not
                          // both. After a failure, a timeout included, the completion stays
                          // uncalled, so code that waits on it must also listen to the error
                          // handler.
                          if (outcome.ok()) {
                              if (completion) {
                                  completion();
                              }
                          } else if (errorHandler) {
                              // Nothing is thrown here: the failure is wrapped and handed over as
                              // an exception pointer, which the handler can rethrow or inspect on
                              // its own terms.
                              errorHandler(std::make_exception_ptr(
                                  XPCConnectionError::unknownError(outcome.failure().toError())));
                          }
                      },
                      std::move(options));
}

void SysExAntivirusDelegateProxy::willScanFileAt(const std::string& path, Ack completion)
{
    // The outer braces make the argument object and the inner pair is one name with its value. The
    // name has to match the one the delegate's handler reads, here "path".
    send(DelegateMethod::willScanFileAt, {{"path", textFromBytes(path)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::didScanFileWithResult(const AntivirusScanResult& result, std::int64_t riskLevel,
                                                        Ack completion)
{
    // encodeScanResult is the counterpart of decodeScanResult in the handler, so a new field of
    // the result has to be added to both.
    send(DelegateMethod::didScanFileWithResult, {{"result", encodeScanResult(result)}, {"riskLevel", riskLevel}},
         std::move(completion));
}
void SysExAntivirusDelegateProxy::willScanProvidedPath(const std::string& path, Ack completion)
{
    send(DelegateMethod::willScanProvidedPath, {{"path", textFromBytes(path)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::didScanProvidedPath(const std::string& path, Ack completion)
{
    send(DelegateMethod::didScanProvidedPath, {{"path", textFromBytes(path)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::providedPathScanFailed(const std::string& path, const Platform::Error& error,
                                                         Ack completion)
{
    send(DelegateMethod::providedPathScanFailed, {{"path", textFromBytes(path)}, {"error", encodeError(error)}},
         std::move(completion));
}
void SysExAntivirusDelegateProxy::scanDidFinishFor(const std::vector<std::string>& paths, Ack completion)
{
    // Starting from an explicit array makes an empty list of paths go out as an empty list and not
    // as null. Each path is converted on its own, as the single-path reports do.
    Payload texts = Payload::array();
    for (const auto& path : paths) {
        texts.push_back(textFromBytes(path));
    }
    send(DelegateMethod::scanDidFinishFor, {{"paths", std::move(texts)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::pong(Ack completion)
{
    // An empty object is the form for "no arguments" that the receiving handler's check accepts.
    send(DelegateMethod::pong, Payload::object(), std::move(completion));
}
void SysExAntivirusDelegateProxy::newFileDidMoveToQuarantine(const std::string& quarantineData,
                                                             bool isFoundWithRealTime, Ack completion)
{
    // The data is already text and not a path, so it goes out without textFromBytes and is read
    // back with string().
    send(DelegateMethod::newFileDidMoveToQuarantine,
         {{"quarantineData", quarantineData}, {"isFoundWithRealTime", isFoundWithRealTime}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::realtimeExperiencedError(const Platform::Error& error, Ack completion)
{
    send(DelegateMethod::realtimeExperiencedError, {{"error", encodeError(error)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::realTimeCountUpdatedTo(std::int64_t count, Ack completion)
{
    send(DelegateMethod::realTimeCountUpdatedTo, {{"count", count}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::didRequestWebcamPermission(const std::string& appPath, std::int32_t pid,
                                                             std::int64_t timeout, Ack completion)
{
    // The pid is read back as a 32-bit and the timeout as a 64-bit integer, so widening the pid
    // here would also need a change in the handler.
    send(DelegateMethod::didRequestWebcamPermission,
         {{"appPath", textFromBytes(appPath)}, {"pid", pid}, {"timeout", timeout}},
         std::move(completion));
}
void SysExAntivirusDelegateProxy::didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid,
                                                                 std::int64_t timeout, const std::string& folder,
                                                                 const std::string& signingId, Ack completion)
{
    // Five values under five names: the two paths are converted, while the signing identifier goes
    // out as it stands, matching how the handler reads each of them.
    send(DelegateMethod::didRequestRansomwarePermission,
         {{"appPath", textFromBytes(appPath)}, {"pid", pid}, {"timeout", timeout}, {"folder", textFromBytes(folder)},
          {"signingId", signingId}},
         std::move(completion));
}
void SysExAntivirusDelegateProxy::esClientManagerExperiencedError(const Platform::Error& error, Ack completion)
{
    send(DelegateMethod::esClientManagerExperiencedError, {{"error", encodeError(error)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::webcamProtectionExperiencedError(const Platform::Error& error, Ack completion)
{
    send(DelegateMethod::webcamProtectionExperiencedError, {{"error", encodeError(error)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::ransomwareProtectionExperiencedError(const Platform::Error& error, Ack completion)
{
    send(DelegateMethod::ransomwareProtectionExperiencedError, {{"error", encodeError(error)}}, std::move(completion));
}
void SysExAntivirusDelegateProxy::didRequestToTerminate(Ack completion)
{
    // The completion tells that the application's delegate has acknowledged the request, not that
    // the application has ended.
    send(DelegateMethod::didRequestToTerminate, Payload::object(), std::move(completion));
}

} // namespace Antivirus
