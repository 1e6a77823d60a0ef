#pragma once
// Owns the main applications' listener endpoints (from their set-up handshakes) and the
// connection the extension opens to each. The application runs for whichever user started it, so
// one endpoint is kept per uid of the connection that set up: a newer handshake of the same uid
// replaces that uid's endpoint and closes its connection at once, and no other uid's. A message
// goes to one route (AppRoute): the application of the user whose request it belongs to, or, for
// what no user asked for, the administrators' application: the one of root or of an
// administrators' group member (as CallerRights judged the connection when it set up) that set up
// last. A plain user's application never hears another user's messages nor the service's own.
//
// Connections are created and cleared only on the manager's serial queue, so messages from many
// threads never open two to one application. There is one entry per uid that ever set up:
// bounded by the machine's users.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerRights.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusDelegateProtocol.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Endpoint.hpp"

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

// The uid whose application hears a message; none: the administrators' application.
using AppRoute = std::optional<uid_t>;

class SysEx2AppAntivirusXPCManager : public std::enable_shared_from_this<SysEx2AppAntivirusXPCManager> {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    explicit SysEx2AppAntivirusXPCManager(std::shared_ptr<OVLog::OVLogger> logger = nullptr);
    virtual ~SysEx2AppAntivirusXPCManager();
    SysEx2AppAntivirusXPCManager(const SysEx2AppAntivirusXPCManager&) = delete;
    SysEx2AppAntivirusXPCManager& operator=(const SysEx2AppAntivirusXPCManager&) = delete;

    // The administrators' application's endpoint.
    std::optional<Platform::XPC::Endpoint> appXPCEndpoint() const;
    // The endpoint of the application of `owner` (the rights of the connection that set up; root's
    // when not named).
    void setAppXPCEndpoint(std::optional<Platform::XPC::Endpoint> endpoint,
                           const CallerRights& owner = CallerRights::service());
    // The open connection of the route (default: the administrators'), or null.
    std::shared_ptr<Platform::XPC::Connection> currentConnection(const AppRoute& route = std::nullopt) const;
    // How many endpoints were handed over so far for the route: a message that failed while this
    // changed was caught on a connection a newer set-up replaced.
    std::uint64_t setUps(const AppRoute& route = std::nullopt) const;
    // Called after each endpoint handed over, outside the manager's locks, with the uid that set up
    // and whether its application is (now) the administrators' one.
    void setOnSetUp(std::function<void(uid_t uid, bool administrator)> onSetUp);

    // The administrators' application's proxy, or null after `errorHandler` was told why
    // (noAppXPCEndpoint). A failure of a message sent through the proxy also goes to
    // `errorHandler` (logged first). Each message has `callTimeLimit` on the connection itself, so
    // one the application never answers is dropped from the connection when its time is up.
    virtual std::shared_ptr<SysExAntivirusDelegateProtocol> getAppService(ErrorHandler errorHandler,
                                                                          Platform::Clock::Duration callTimeLimit);
    // The same for any route: a user's route reaches that user's application or none.
    std::shared_ptr<SysExAntivirusDelegateProtocol> appServiceFor(const AppRoute& route, ErrorHandler errorHandler,
                                                                  Platform::Clock::Duration callTimeLimit);

    // Drops the connection `ended` (from its invalidation handler); the next message to its
    // application opens a new one. A replaced connection's end leaves its successor. Null: the
    // administrators' application's connection.
    void connectionTerminated(const Platform::XPC::Connection* ended = nullptr);

    // Waits until every block queued on the serial queue so far has run (tests).
    void drain() const;

private:
    struct App {
        std::optional<Platform::XPC::Endpoint> endpoint;
        std::shared_ptr<Platform::XPC::Connection> connection;
        std::uint64_t setUps = 0;
    };
    // Under mutex_: the uid whose application the route reaches now.
    std::optional<uid_t> uidOfLocked(const AppRoute& route) const;
    std::shared_ptr<Platform::XPC::Connection> openConnectionLocked(const AppRoute& route) const;
    // On the serial queue: the open connection of `uid`'s application, or a new one to its endpoint.
    std::shared_ptr<Platform::XPC::Connection> xpcConnection(uid_t uid);
    std::shared_ptr<SysExAntivirusDelegateProtocol> proxyOf(const AppRoute& route, ErrorHandler errorHandler,
                                                            Platform::Clock::Duration callTimeLimit);

    Platform::DispatchQueue serial_;
    std::shared_ptr<OVLog::OVLogger> logger_;
    mutable std::mutex mutex_;
    std::map<uid_t, App> apps_;
    // The administrators' application: the uid of the administrator's set-up that came last.
    std::optional<uid_t> administrator_;
    std::uint64_t administratorSetUps_ = 0;
    // Users whose missing application was logged since they last set up (bounded like apps_).
    std::set<uid_t> unreachedUsers_;
    std::function<void(uid_t, bool)> onSetUp_;
};

} // namespace Antivirus
