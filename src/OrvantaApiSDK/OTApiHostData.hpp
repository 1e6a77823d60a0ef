#pragma once
// The scheme and the four host names the application configures. `host` and `isRestricted`
// may change at any time from any thread; the next request reads the new host.

#include "AsyncPelko/Atomic.hpp"

#include <string>

namespace OrvantaApiSDK {

class OTApiHostData {
public:
    OTApiHostData(std::string host, std::string defaultHost, std::string vpnStatsHost, std::string systemEngineeringHost)
        : defaultHost(std::move(defaultHost)), vpnStatsHost(std::move(vpnStatsHost)),
          systemEngineeringHost(std::move(systemEngineeringHost)), isRestricted_(false), host_(std::move(host))
    {
    }
    virtual ~OTApiHostData() = default;

    const std::string scheme = "https";
    const std::string defaultHost;
    const std::string vpnStatsHost;
    const std::string systemEngineeringHost;

    // Kept for the caller; routing does not read it.
    bool isRestricted() const { return isRestricted_.value(); }
    void setIsRestricted(bool restricted) { isRestricted_.setValue(restricted); }

    std::string host() const { return host_.value(); }
    void setHost(std::string host) { host_.setValue(std::move(host)); }

private:
    AsyncPelko::Atomic<bool> isRestricted_;
    AsyncPelko::Atomic<std::string> host_;
};

} // namespace OrvantaApiSDK
