#pragma once
// The process's services, each made on first use and kept until the process ends.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/MessageHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyPreferences.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"

#include <memory>

namespace TransparentProxy::TransparentProxyFactory {

const std::shared_ptr<ProxyPreferences>& proxyPreferences();
const std::shared_ptr<DNSResolutionCollector>& dnsResolutionCollector();
const std::shared_ptr<TransparentProxyManager>& transparentProxyManager();
// With an event-loop group of one thread and the socket relays.
const std::shared_ptr<ProxyFlowHandler>& flowHandler();
// The environment flowHandler() makes its handler with (the redirect resolver, socket policy);
// false, and nothing changes, once the handler exists.
bool setFlowHandlerEnvironment(ProxyFlowHandlerEnvironment environment);
const std::shared_ptr<MessageHandler>& messageHandler();

} // namespace TransparentProxy::TransparentProxyFactory
