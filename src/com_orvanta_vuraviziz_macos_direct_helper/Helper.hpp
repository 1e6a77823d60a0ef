#pragma once
// The helper's one service object: accepts connections from the main application only,
// serves HelperProtocol on each, sends its log lines to the newest connection's application,
// and lets the process end once the last accepted connection has gone.
//
// Connections are kept in the order they were accepted; every access to that list is made under
// one lock (the listener's queue appends, connection queues remove and read). shouldQuit turns
// true when an invalidation leaves the list empty, or when the list is empty at the end of a
// check interval (also when no connection was ever accepted), and never turns back; the main
// loop reads it at the end of each check interval, so the process ends at most one interval
// after it was last needed.

#include "com_orvanta_vuraviziz_macos_direct_helper/FirewallOperations.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperAuthorization.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperProtocol.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Listener.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PrivilegedHelper {

struct HelperOptions {
    std::string serviceName = std::string(machServiceName);
    Platform::Clock::Duration shouldQuitCheckInterval = std::chrono::seconds(10);
    Platform::XPC::ListenerOptions listenerOptions;
};

class Helper final : public HelperProtocol, public std::enable_shared_from_this<Helper> {
    struct Key {};

public:
    // Makes the listener for the service (not resumed) with the helper as its delegate. The
    // bundle's "CFBundleShortVersionString" is the version; XPCError when the service's socket
    // cannot be made; std::invalid_argument for a missing collaborator.
    static std::shared_ptr<Helper> make(std::shared_ptr<const HelperAuthorization> authorization,
                                        std::shared_ptr<FirewallOperations> firewall,
                                        std::shared_ptr<const Platform::Bundle> bundle, HelperOptions options = {});

    Helper(Key, std::shared_ptr<const HelperAuthorization> authorization, std::shared_ptr<FirewallOperations> firewall,
           std::shared_ptr<const Platform::Bundle> bundle, HelperOptions options);
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Resumes the listener, then runs `loop` in steps of the check interval (Platform::Clock)
    // until, after a step, shouldQuit is set or no connection is recorded; returns the
    // process's exit status, 0.
    int run(Platform::RunLoop& loop);

    // The listener's delegate: checks the caller; an accepted connection serves HelperProtocol,
    // is recorded as the newest and is removed again when it is invalidated.
    bool shouldAcceptNewConnection(const std::shared_ptr<Platform::XPC::Connection>& connection);
    // Removes the first recorded entry of that connection, if any; sets shouldQuit when none is
    // left.
    void connectionInvalidated(const Platform::XPC::Connection* connection);

    // The application behind the newest recorded connection; null when there is none.
    std::shared_ptr<AppProtocol> appLogProxy() const;
    bool shouldQuit() const noexcept { return shouldQuit_.load(); }
    std::size_t connectionCount() const;
    const std::shared_ptr<Platform::XPC::Listener>& xpcListener() const noexcept { return listener_; }

    void getVersion(TextReply completion) override;
    void unload(NumberReply completion) override;
    void anyFirewallEnabled(NumberReply completion) override;
    void firewallEnabledMatchingString(std::string text, NumberReply completion) override;
    void getFirewallRules(TextReply completion) override;
    void enableFirewallWith(std::string rulesFileURL, NumberReply completion) override;
    void disableFirewall(NumberReply completion) override;

private:
    // The end of a check interval: sets shouldQuit when no connection is recorded; returns it.
    bool idleAtCheck();

    struct Entry {
        std::shared_ptr<Platform::XPC::Connection> connection;
        std::shared_ptr<AppProtocol> app;
    };

    std::shared_ptr<const HelperAuthorization> authorization_;
    std::shared_ptr<FirewallOperations> firewall_;
    std::shared_ptr<const Platform::Bundle> bundle_;
    HelperOptions options_;
    std::shared_ptr<Platform::XPC::Listener> listener_;
    std::shared_ptr<const Platform::XPC::ExportedInterface> interface_;

    mutable std::mutex connectionsMutex_;
    std::vector<Entry> xpcConnections_;
    std::atomic<bool> shouldQuit_{false};
};

} // namespace PrivilegedHelper
