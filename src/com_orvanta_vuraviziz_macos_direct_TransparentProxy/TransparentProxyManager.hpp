#pragma once
// The configuration in force: cached in memory, persisted through the preferences, and its
// bypassed host names handed to the DNS resolution collector.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyPreferences.hpp"

#include "TransparentProxyShared/ProxyConfig.hpp"

#include "AsyncPelko/Atomic.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace TransparentProxy {

class TransparentProxyManager {
public:
    TransparentProxyManager(std::shared_ptr<ProxyPreferences> proxyPreferences,
                            std::shared_ptr<DNSResolutionCollector> dnsResolutionCollector);
    TransparentProxyManager(const TransparentProxyManager&) = delete;
    TransparentProxyManager& operator=(const TransparentProxyManager&) = delete;

    // The configuration for a new flow, its host names being the collector's configured names
    // followed by the addresses learned for them; none while nothing was set or stored. The
    // first read that finds a stored configuration also hands its host names to the collector,
    // so a restarted process bypasses what it bypassed before.
    std::optional<TransparentProxyShared::ProxyConfig> proxyConfig();

    // What proxyConfig() answers, with its bypass lists hashed, made again only when the
    // configuration or the learned addresses changed since: a new flow's decision costs neither a
    // copy of the lists nor their hashing.
    struct BypassSnapshot {
        std::shared_ptr<const TransparentProxyShared::ProxyConfig> config;
        std::shared_ptr<const BypassIndex> index;
    };
    std::optional<BypassSnapshot> bypassSnapshot();

    // Normalises, stores, then makes the configuration current. ProxyConfigurationError when it
    // is refused or cannot be stored; the configuration in force is then unchanged.
    void setProxyConfig(TransparentProxyShared::ProxyConfig config);

    const std::shared_ptr<ProxyPreferences>& proxyPreferences() const noexcept { return proxyPreferences_; }
    const std::shared_ptr<DNSResolutionCollector>& dnsResolutionCollector() const noexcept { return dnsResolutionCollector_; }

private:
    void applyHostnames(const std::vector<std::string>& hostnames);

    std::shared_ptr<ProxyPreferences> proxyPreferences_;
    std::shared_ptr<DNSResolutionCollector> dnsResolutionCollector_;
    AsyncPelko::Atomic<std::optional<TransparentProxyShared::ProxyConfig>> proxyConfig_{std::nullopt};
    std::atomic<std::uint64_t> configGeneration_{0};
    std::mutex snapshotMutex_;
    std::optional<BypassSnapshot> snapshot_;
    std::uint64_t snapshotConfigGeneration_ = 0;
    std::uint64_t snapshotLearnedGeneration_ = 0;
};

} // namespace TransparentProxy
