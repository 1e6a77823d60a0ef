/*
 * Filters scan reports and submits qualifying paths for a cloud re-scan, using a map from path to
 * first report time to hold back repeats. scanIfNeeded adds to that map and the timer's ticks
 * remove old entries, both through the map's own lock. Entries leave only through a tick, so
 * without startTimer a path stays remembered for the manager's whole life.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/CLQManager.hpp"

#include "OVLog/OVLogger.hpp"

#include <sys/stat.h>

#include <mutex>

namespace Antivirus {

// Held strongly by the manager and weakly by the scheduled tick, with only a weak way back to the
// manager, so a pending tick keeps neither alive. The mutex guards cancelled and id.
struct CLQManager::Timer {
    std::shared_ptr<Platform::Clock> clock;
    std::weak_ptr<CLQManager> manager;
    std::mutex mutex;
    bool cancelled = false;
    Platform::Clock::TimerId id = 0;
};

CLQManager::CLQManager(std::shared_ptr<AntivirusServiceProtocol> antivirusService,
                       std::shared_ptr<OVLog::OVLogger> logger)
    : antivirusService_(std::move(antivirusService)), logger_(std::move(logger))
{
}

std::shared_ptr<CLQManager> CLQManager::make(std::shared_ptr<AntivirusServiceProtocol> antivirusService,
                                             std::shared_ptr<OVLog::OVLogger> logger)
{
    // Refused here because scanIfNeeded calls the service without a null check.
    if (!antivirusService) {
        throw std::invalid_argument("CLQManager needs the antivirus service");
    }
    return std::shared_ptr<CLQManager>(new CLQManager(std::move(antivirusService), std::move(logger)));
}

CLQManager::~CLQManager()
{
    if (!dispatchTimer_) {
        return;
    }
    // Cancelling by id cannot stop a tick that is already running; the flag, set under the same
    // lock, makes that tick's scheduleTick return instead of arming another.
    std::lock_guard lock(dispatchTimer_->mutex);
    dispatchTimer_->cancelled = true;
    dispatchTimer_->clock->cancel(dispatchTimer_->id);
}

void CLQManager::startTimer()
{
    if (dispatchTimer_) {
        return;
    }
    auto timer = std::make_shared<Timer>();
    timer->clock = Platform::Clock::current();
    timer->manager = weak_from_this();
    dispatchTimer_ = timer;
    scheduleTick(timer, timer->clock->now());
}

void CLQManager::scheduleTick(const std::shared_ptr<Timer>& timer, Platform::Clock::TimePoint deadline)
{
    std::lock_guard lock(timer->mutex);
    if (timer->cancelled) {
        return;
    }
    std::weak_ptr<Timer> weakTimer = timer;
    timer->id = timer->clock->schedule(deadline, [weakTimer, deadline] {
        const auto strongTimer = weakTimer.lock();
        if (!strongTimer) {
            return;
        }
        if (const auto manager = strongTimer->manager.lock()) {
            manager->prune(strongTimer->clock->now());
        }
        // Repeats at fixed deadlines so a late tick does not shift the later ones.
        scheduleTick(strongTimer, deadline + rememberInterval);
    });
}

void CLQManager::prune(Platform::Clock::TimePoint now)
{
    // Example: with ticks at 0, 1800 and 3600 s, a path added at 100 s survives the second (cutoff
    // 0) and goes at the third (cutoff 1800). An entry exactly 1800 s old stays, as the comparison
    // is strict.
    const auto cutoff = now - rememberInterval;
    scanQueue_.modify([&](std::map<std::string, Platform::Clock::TimePoint>& remembered) {
        std::erase_if(remembered, [&](const auto& entry) { return entry.second < cutoff; });
    });
}

void CLQManager::scanIfNeeded(const AntivirusScanResult& result, std::int64_t riskLevel, AVScannerType scanner,
                              const OVAVModels::ScanType& scanType)
{
    using OVAVModels::AntivirusScanResultType;
    if (result.type == AntivirusScanResultType::infected || result.type == AntivirusScanResultType::finished) {
        return;
    }
    if (riskLevel < minimumRiskLevel) {
        return;
    }
    const std::string& path = result.filePath;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return; // missing, unreadable, a link or not a regular file
    }
    if (logger_) {
        logger_->verbose("🪵 CLQ will SCAN level: " + std::to_string(riskLevel) + ". path: " + path);
    }
    const auto now = Platform::Clock::current()->now();
    scanQueue_.modify([&](std::map<std::string, Platform::Clock::TimePoint>& remembered) {
        // For a known path emplace keeps the first time, so repeated reports do not prolong its
        // stay.
        if (!remembered.emplace(path, now).second) {
            return;
        }
        // Inside the lock, so two reports of one path start one re-scan; the service only submits.
        antivirusService_->scanPathsWithCLQ({path}, scanner, scanType);
    });
}

// An entry past its interval still counts until a tick erases it.
bool CLQManager::isRemembered(const std::string& path) const
{
    return scanQueue_.withValue([&](const auto& remembered) { return remembered.count(path) != 0; });
}

std::size_t CLQManager::rememberedCount() const
{
    return scanQueue_.withValue([](const auto& remembered) { return remembered.size(); });
}

} // namespace Antivirus
