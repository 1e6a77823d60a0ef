/*
 * Keeps the configuration in force and answers new flows from it. A read takes the cached value,
 * or loads and normalises the stored one, then replaces its host names with what the collector
 * holds. A write normalises, stores, caches and then informs the collector, so a refusal in the
 * first two steps leaves the rest untouched. Both paths hand the names over through the same step,
 * which raises a generation; the snapshot compares that generation and the collector's to decide
 * whether its hashed lists still hold.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"

namespace TransparentProxy {

TransparentProxyManager::TransparentProxyManager(std::shared_ptr<ProxyPreferences> proxyPreferences,
                                                 std::shared_ptr<DNSResolutionCollector> dnsResolutionCollector)
    : proxyPreferences_(std::move(proxyPreferences)), dnsResolutionCollector_(std::move(dnsResolutionCollector))
{
}

std::optional<TransparentProxyShared::ProxyConfig> TransparentProxyManager::proxyConfig()
{
    auto config = proxyConfig_.modify([&](std::optional<TransparentProxyShared::ProxyConfig>& cached) {
        // A refused configuration leaves the cache empty, so the next call asks the preferences
        // again.
        if (!cached) {
            if (auto stored = proxyPreferences_->proxyConfig()) {
                try {
                    cached = normalisedProxyConfig(std::move(*stored));
                    // Under the cache's lock, so a concurrent set cannot be overwritten by
                    // these older names.
                    applyHostnames(cached->bypassHostnames);
                } catch (const ProxyConfigurationError&) {
                    // A stored configuration we would refuse today is not used.
                }
            }
        }
        return cached;
    });
    if (!config) {
        return std::nullopt;
    }
    // config is this call's own copy, so the cache keeps just the configured names. With one name
    // configured and two addresses learned for it, the caller gets three entries, the name first.
    std::vector<std::string> hostnames = dnsResolutionCollector_->originalBypassedHostnames.value();
    const std::vector<std::string> learned = dnsResolutionCollector_->bypassedIPs.value();
    hostnames.insert(hostnames.end(), learned.begin(), learned.end());
    config->bypassHostnames = std::move(hostnames);
    return config;
}

std::optional<TransparentProxyManager::BypassSnapshot> TransparentProxyManager::bypassSnapshot()
{
    // Read before the data: a change after this is seen by the next call.
    const std::uint64_t configGeneration = configGeneration_.load(std::memory_order_acquire);
    const std::uint64_t learnedGeneration = dnsResolutionCollector_->bypassedGeneration();
    {
        std::lock_guard lock(snapshotMutex_);
        if (snapshot_ && snapshotConfigGeneration_ == configGeneration && snapshotLearnedGeneration_ == learnedGeneration) {
            return snapshot_;
        }
    }
    auto config = proxyConfig();
    if (!config) {
        return std::nullopt;
    }
    BypassSnapshot made;
    made.index = std::make_shared<const BypassIndex>(config->bypassHostnames, config->bypassApps);
    made.config = std::make_shared<const TransparentProxyShared::ProxyConfig>(std::move(*config));
    // Copying and hashing ran without the lock, so two callers may build at once. Each stores the
    // generations it read beforehand; an outdated pair fails the next comparison and is built
    // again.
    std::lock_guard lock(snapshotMutex_);
    snapshot_ = made;
    snapshotConfigGeneration_ = configGeneration;
    snapshotLearnedGeneration_ = learnedGeneration;
    return made;
}

void TransparentProxyManager::setProxyConfig(TransparentProxyShared::ProxyConfig config)
{
    config = normalisedProxyConfig(std::move(config));
    try {
        proxyPreferences_->setProxyConfig(config);
    } catch (const std::exception& error) {
        throw ProxyConfigurationError(std::string("the configuration cannot be stored: ") + error.what());
    }
    // Copied first, because the swap moves config away.
    const std::vector<std::string> hostnames = config.bypassHostnames;
    proxyConfig_.swap(std::move(config));
    applyHostnames(hostnames);
}

void TransparentProxyManager::applyHostnames(const std::vector<std::string>& hostnames)
{
    dnsResolutionCollector_->originalBypassedHostnames.swap(hostnames);
    const DNSResolutionCollector::DnsMap map = dnsResolutionCollector_->dnsMap.value();
    dnsResolutionCollector_->updateBypassedIPs(map, true);
    // Raised last, with release order: a reader that sees the new number also sees the names and
    // addresses already in place.
    configGeneration_.fetch_add(1, std::memory_order_release);
}

} // namespace TransparentProxy
