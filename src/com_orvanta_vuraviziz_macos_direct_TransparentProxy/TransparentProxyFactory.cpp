/*
 * Builds the process-wide services in function-local statics, which C++ initialises once even when
 * several threads arrive together. A service that needs another calls its accessor, so
 * dependencies are made first and shared. The flow handler also takes settings from a locked slot,
 * so setFlowHandlerEnvironment() has to run before the first flowHandler() call.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyFactory.hpp"

#include <mutex>

namespace TransparentProxy::TransparentProxyFactory {

// Deliberately never destroyed: relays and timers on other threads may still reach them while
// the process exits.

const std::shared_ptr<ProxyPreferences>& proxyPreferences()
{
    static const auto* value = new std::shared_ptr<ProxyPreferences>(std::make_shared<ProxyPreferences>());
    return *value;
}

const std::shared_ptr<DNSResolutionCollector>& dnsResolutionCollector()
{
    static const auto* value = new std::shared_ptr<DNSResolutionCollector>(std::make_shared<DNSResolutionCollector>());
    return *value;
}

const std::shared_ptr<TransparentProxyManager>& transparentProxyManager()
{
    static const auto* value = new std::shared_ptr<TransparentProxyManager>(
        std::make_shared<TransparentProxyManager>(proxyPreferences(), dnsResolutionCollector()));
    return *value;
}

namespace {

struct FlowHandlerEnvironmentSlot {
    std::mutex mutex;
    ProxyFlowHandlerEnvironment environment;
    // Set once the handler has begun to be made; from then on the environment no longer changes.
    bool taken = false;
};

FlowHandlerEnvironmentSlot& flowHandlerEnvironmentSlot()
{
    static auto* slot = new FlowHandlerEnvironmentSlot();
    return *slot;
}

} // namespace

// Calls before the handler exists replace each other, and the last one counts.
bool setFlowHandlerEnvironment(ProxyFlowHandlerEnvironment environment)
{
    auto& slot = flowHandlerEnvironmentSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.taken) {
        return false;
    }
    slot.environment = std::move(environment);
    return true;
}

const std::shared_ptr<ProxyFlowHandler>& flowHandler()
{
    static const auto* value = [] {
        auto& slot = flowHandlerEnvironmentSlot();
        // Held until the handler is built, so a concurrent setter either lands before the
        // environment is read or sees taken and gets false.
        std::lock_guard lock(slot.mutex);
        slot.taken = true;
        return new std::shared_ptr<ProxyFlowHandler>(
            std::make_shared<ProxyFlowHandler>(std::make_shared<EventLoopGroup>(), dnsResolutionCollector(), slot.environment));
    }();
    return *value;
}

const std::shared_ptr<MessageHandler>& messageHandler()
{
    static const auto* value = new std::shared_ptr<MessageHandler>(std::make_shared<MessageHandler>(transparentProxyManager()));
    return *value;
}

} // namespace TransparentProxy::TransparentProxyFactory
