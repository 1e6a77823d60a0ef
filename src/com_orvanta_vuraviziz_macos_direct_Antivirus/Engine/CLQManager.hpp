#pragma once
// Sends a scanned file once more through the engine's cloud lookup when an ordinary scan reports it
// neither infected nor finished but with a risk level of 4 or more. Each path is sent at most once
// while it is remembered; a repeating timer on Platform::Clock (first tick at once, then every 1800 s)
// forgets paths remembered more than 1800 s before the tick, so a path stays remembered for more than
// 30 and at most 60 minutes, and the re-scan's own report of the path starts nothing.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerType.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceProtocol.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class CLQManager : public std::enable_shared_from_this<CLQManager> {
public:
    static constexpr std::chrono::seconds rememberInterval{1800};
    static constexpr std::int64_t minimumRiskLevel = 4;

    // `logger` (may be null) gets the verbose line of each qualifying report.
    static std::shared_ptr<CLQManager> make(std::shared_ptr<AntivirusServiceProtocol> antivirusService,
                                            std::shared_ptr<OVLog::OVLogger> logger = nullptr);
    ~CLQManager();
    CLQManager(const CLQManager&) = delete;
    CLQManager& operator=(const CLQManager&) = delete;

    // Starts the pruning timer on Platform::Clock::current(); a second call changes nothing.
    void startTimer();

    void scanIfNeeded(const AntivirusScanResult& result, std::int64_t riskLevel, AVScannerType scanner,
                      const OVAVModels::ScanType& scanType);

    bool isRemembered(const std::string& path) const;
    std::size_t rememberedCount() const;

private:
    CLQManager(std::shared_ptr<AntivirusServiceProtocol> antivirusService, std::shared_ptr<OVLog::OVLogger> logger);

    struct Timer;
    static void scheduleTick(const std::shared_ptr<Timer>& timer, Platform::Clock::TimePoint deadline);
    void prune(Platform::Clock::TimePoint now);

    const std::shared_ptr<AntivirusServiceProtocol> antivirusService_;
    const std::shared_ptr<OVLog::OVLogger> logger_;
    AsyncPelko::Atomic<std::map<std::string, Platform::Clock::TimePoint>> scanQueue_{{}};
    std::shared_ptr<Timer> dispatchTimer_;
};

} // namespace Antivirus
