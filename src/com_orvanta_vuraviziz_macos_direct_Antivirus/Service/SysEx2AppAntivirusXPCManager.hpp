#pragma once
// Owns the main application's listener endpoint (from the latest set-up handshake) and the one
// connection the extension opens to it. The connection is created and cleared only on the
// manager's serial queue, so messages from many threads never open two. A newer handshake's
// endpoint replaces the connection at once (the old one is closed): the application that set up
// last is the one told.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusDelegateProtocol.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Endpoint.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class SysEx2AppAntivirusXPCManager : public std::enable_shared_from_this<SysEx2AppAntivirusXPCManager> {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    explicit SysEx2AppAntivirusXPCManager(std::shared_ptr<OVLog::OVLogger> logger = nullptr);
    virtual ~SysEx2AppAntivirusXPCManager();
    SysEx2AppAntivirusXPCManager(const SysEx2AppAntivirusXPCManager&) = delete;
    SysEx2AppAntivirusXPCManager& operator=(const SysEx2AppAntivirusXPCManager&) = delete;

    std::optional<Platform::XPC::Endpoint> appXPCEndpoint() const;
    void setAppXPCEndpoint(std::optional<Platform::XPC::Endpoint> endpoint);
    std::shared_ptr<Platform::XPC::Connection> currentConnection() const;
    // How many endpoints were handed over so far: a message that failed while this changed was
    // caught on a connection a newer set-up replaced.
    std::uint64_t setUps() const;
    // Called after each endpoint handed over, outside the manager's locks.
    void setOnSetUp(std::function<void()> onSetUp);

    // The application's proxy, or null after `errorHandler` was told why (noAppXPCEndpoint). A
    // failure of a message sent through the proxy also goes to `errorHandler` (logged first).
    // Each message has `callTimeLimit` on the connection itself, so one the application never
    // answers is dropped from the connection when its time is up.
    virtual std::shared_ptr<SysExAntivirusDelegateProtocol> getAppService(ErrorHandler errorHandler,
                                                                          Platform::Clock::Duration callTimeLimit);

    // On the serial queue: the open connection, or a new one to `endpoint`.
    std::shared_ptr<Platform::XPC::Connection> xpcConnection(const Platform::XPC::Endpoint& endpoint);
    // Drops the connection (from its invalidation handler); the next message opens a new one.
    void connectionTerminated();
    // The same for the connection `ended` only: a replaced connection's end leaves its successor.
    void connectionTerminated(const Platform::XPC::Connection* ended);

    // Waits until every block queued on the serial queue so far has run (tests).
    void drain() const;

private:
    Platform::DispatchQueue serial_;
    std::shared_ptr<OVLog::OVLogger> logger_;
    mutable std::mutex mutex_;
    std::optional<Platform::XPC::Endpoint> appXPCEndpoint_;
    std::shared_ptr<Platform::XPC::Connection> currentConnection_;
    std::uint64_t setUps_ = 0;
    std::function<void()> onSetUp_;
};

} // namespace Antivirus
