/*
 * Admits callers that pass the authorization check, hands their calls to the firewall operations
 * or answers from the bundle, and ends the process when nobody is connected. make wires the object
 * to its interface and listener; run then resumes the listener and drives the loop. The locked
 * connection list joins the two halves: accepting appends to it and invalidation removes from it.
 * The list decides which application receives log lines and when shouldQuit_ is set.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/Helper.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace PrivilegedHelper {

std::shared_ptr<Helper> Helper::make(std::shared_ptr<const HelperAuthorization> authorization,
                                     std::shared_ptr<FirewallOperations> firewall,
                                     std::shared_ptr<const Platform::Bundle> bundle, HelperOptions options)
{
    // make_shared needs a public constructor, and the private Key type keeps other code from
    // naming it. The shared owner must exist before the next steps, because the interface and the
    // delegate both refer to the helper weakly.
    auto helper = std::make_shared<Helper>(Key{}, std::move(authorization), std::move(firewall), std::move(bundle),
                                           std::move(options));
    helper->interface_ = makeHelperInterface(helper);
    // Only root and the application's group may reach the socket at all.
    if (!helper->options_.listenerOptions.socketGroup) {
        helper->options_.listenerOptions.socketGroup =
            Platform::CodeSigning::groupId(helper->authorization_->applicationRequirement().group);
    }
    // The options are handed over here, so the group has to be filled in before this call. A group
    // set by the caller is kept.
    helper->listener_ = Platform::XPC::Listener::forService(helper->options_.serviceName, helper->options_.listenerOptions);
    // The helper owns the listener and the listener owns this delegate, so a strong capture would
    // be a cycle that never frees either. Once the helper is gone, new connections are refused.
    helper->listener_->setDelegate([weak = std::weak_ptr<Helper>(helper)](const std::shared_ptr<Platform::XPC::Connection>& connection) {
        auto self = weak.lock();
        return self && self->shouldAcceptNewConnection(connection);
    });
    return helper;
}

Helper::Helper(Key, std::shared_ptr<const HelperAuthorization> authorization, std::shared_ptr<FirewallOperations> firewall,
               std::shared_ptr<const Platform::Bundle> bundle, HelperOptions options)
    : authorization_(std::move(authorization)),
      firewall_(std::move(firewall)),
      bundle_(std::move(bundle)),
      options_(std::move(options))
{
    // The checks read the members because the parameters have already been moved from.
    if (!authorization_ || !firewall_ || !bundle_) {
        throw std::invalid_argument("Helper: the authorization, the firewall operations and the bundle are required");
    }
    // With a zero interval each step would end as it began: run would never call runOnce, and
    // would quit at its first check if no connection had been recorded yet.
    if (options_.shouldQuitCheckInterval <= Platform::Clock::Duration::zero()) {
        throw std::invalid_argument("Helper: the quit check interval must be positive");
    }
}

int Helper::run(Platform::RunLoop& loop)
{
    listener_->resume();
    // A connection can be accepted and invalidated on other queues as soon as the listener is
    // resumed, so the flag may already be set here.
    if (shouldQuit()) {
        return 0;
    }
    loop.addKeepAlive();
    for (;;) {
        // With a 10 second interval, a last connection that goes 12 seconds in is noticed at the
        // check at 20 seconds.
        const auto stepEnd = Platform::Clock::current()->now() + options_.shouldQuitCheckInterval;
        // runOnce may return before stepEnd, so it is repeated until the clock gets there. The
        // flag is not looked at in between.
        while (Platform::Clock::current()->now() < stepEnd) {
            loop.runOnce(stepEnd);
        }
        if (idleAtCheck()) {
            return 0;
        }
    }
}

bool Helper::idleAtCheck()
{
    std::lock_guard lock(connectionsMutex_);
    // Also a helper that never accepted anyone: a refused caller that woke it must not keep it.
    if (xpcConnections_.empty()) {
        // Set under the lock, so no connection can be appended between the test for an empty list
        // and the store.
        shouldQuit_.store(true);
    }
    return shouldQuit_.load();
}

bool Helper::shouldAcceptNewConnection(const std::shared_ptr<Platform::XPC::Connection>& connection)
{
    if (!connection || !authorization_->isCallerAllowed(*connection)) {
        return false;
    }
    connection->setExportedInterface(interface_);
    // The handler holds the helper weakly and the connection by address: the list keeps the
    // connection alive until this handler removes it.
    connection->setInvalidationHandler(
        [weak = weak_from_this(), raw = connection.get()] {
            if (auto self = weak.lock()) {
                self->connectionInvalidated(raw);
            }
        });
    {
        // Recorded before resume: if the connection is invalidated right after it starts, the
        // handler must find its entry. An entry added later would stay in the list and keep the
        // process running.
        std::lock_guard lock(connectionsMutex_);
        xpcConnections_.push_back(Entry{connection, std::make_shared<XPCAppProxy>(connection)});
    }
    connection->resume();
    return true;
}

void Helper::connectionInvalidated(const Platform::XPC::Connection* connection)
{
    // Declared before the lock guard, so it is destroyed after it and the mutex is already free
    // when the reference is dropped.
    std::shared_ptr<Platform::XPC::Connection> removed;
    std::lock_guard lock(connectionsMutex_);
    // The pointer is only compared, never followed. A connection that is not in the list removes
    // nothing, but the test for an empty list below still runs.
    const auto found = std::find_if(xpcConnections_.begin(), xpcConnections_.end(),
                                    [connection](const Entry& entry) { return entry.connection.get() == connection; });
    if (found != xpcConnections_.end()) {
        // Released after the lock: the connection's last reference may go with it.
        removed = std::move(found->connection);
        // erase keeps the order of the others, so back() is still the newest: with A, B, C
        // recorded, removing C makes B the log target.
        xpcConnections_.erase(found);
    }
    if (xpcConnections_.empty()) {
        shouldQuit_.store(true);
    }
}

std::shared_ptr<AppProtocol> Helper::appLogProxy() const
{
    std::lock_guard lock(connectionsMutex_);
    if (xpcConnections_.empty()) {
        return nullptr;
    }
    // The caller gets its own reference, so the proxy stays usable after the lock is released,
    // even if the entry is removed meanwhile.
    return xpcConnections_.back().app;
}

std::size_t Helper::connectionCount() const
{
    std::lock_guard lock(connectionsMutex_);
    return xpcConnections_.size();
}

void Helper::getVersion(TextReply completion)
{
    completion(bundle_->infoString("CFBundleShortVersionString").value_or("0"));
}

void Helper::unload(NumberReply completion)
{
    firewall_->unloadHelperJob(std::move(completion));
}

void Helper::anyFirewallEnabled(NumberReply completion)
{
    // The log target is the newest connection, which need not be the one that made this call.
    auto log = appLogProxy();
    if (!log) {
        completion(ReplyStatus::toolNotStarted);
        return;
    }
    firewall_->anyFirewallEnabled(std::move(log), std::move(completion));
}

void Helper::firewallEnabledMatchingString(std::string text, NumberReply completion)
{
    auto log = appLogProxy();
    if (!log) {
        completion(ReplyStatus::toolNotStarted);
        return;
    }
    firewall_->firewallEnabledMatchingString(std::move(text), std::move(log), std::move(completion));
}

void Helper::getFirewallRules(TextReply completion)
{
    // Unlike the two status queries, this and the switching calls below take no log proxy, so they
    // go ahead even when no connection is recorded.
    firewall_->readFirewallRules(std::move(completion));
}

void Helper::enableFirewallWith(std::string rulesFileURL, NumberReply completion)
{
    firewall_->enableFirewall(rulesFileURL, std::move(completion));
}

void Helper::disableFirewall(NumberReply completion)
{
    firewall_->disableFirewall(std::move(completion));
}

} // namespace PrivilegedHelper
