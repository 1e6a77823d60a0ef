#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClientManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVLog/OVLogger.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <vector>

namespace Antivirus {

namespace {

// One routed event: the answers collected so far and the once-only end of the routing, shared by the
// guards' completions and the deadline.
struct Routing {
    std::mutex mutex;
    bool done = false;
    // `done` for the deadline list, which drops ended routings without taking their lock.
    std::atomic<bool> ended{false};
    std::size_t remaining = 0;
    std::vector<ESEventAuthAction> answers;
    ESAuthCompletion completion;
    // For the deadline's log line; held here once rather than copied into each closure.
    std::string path;

    // Ends the routing with `action` unless it has ended; true when this call ended it.
    bool finish(ESEventAuthAction action)
    {
        ESAuthCompletion take;
        {
            std::lock_guard lock(mutex);
            if (done) {
                return false;
            }
            done = true;
            take = std::move(completion);
        }
        ended.store(true, std::memory_order_release);
        take(action);
        return true;
    }
};

std::string text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

struct ESClientManager::Deadlines : std::enable_shared_from_this<ESClientManager::Deadlines> {
    using TimePoint = Platform::Clock::TimePoint;

    std::mutex mutex;
    std::shared_ptr<Platform::Clock> clock;
    std::deque<std::pair<TimePoint, std::weak_ptr<Routing>>> waiting;
    std::optional<Platform::Clock::TimerId> timer;
    TimePoint timerAt{};
    std::size_t compactAt = 1024;
    // The deadline work of one routing whose fire time came.
    std::function<void(const std::shared_ptr<Routing>&)> work;

    void arm(const std::shared_ptr<Routing>& routing, TimePoint fire, const std::shared_ptr<Platform::Clock>& now)
    {
        std::lock_guard lock(mutex);
        if (clock != now) {
            // Another clock (tests swap them): what waits on the old one keeps its timer.
            clock = now;
            timer.reset();
            waiting.clear();
        }
        dropEndedLocked();
        if (waiting.size() >= compactAt) {
            // A long hold at the front (a camera question) keeps ended routings behind it: they go
            // now and then, so the list stays about as long as the events really waiting.
            std::erase_if(waiting, [](const auto& entry) {
                const auto routing = entry.second.lock();
                return !routing || routing->ended.load(std::memory_order_acquire);
            });
            compactAt = std::max<std::size_t>(1024, 2 * waiting.size());
        }
        auto position = waiting.end();
        while (position != waiting.begin() && std::prev(position)->first > fire) {
            --position;
        }
        waiting.insert(position, {fire, routing});
        if (!timer || fire < timerAt) {
            scheduleLocked();
        }
    }

    void fired()
    {
        std::vector<std::shared_ptr<Routing>> due;
        {
            std::lock_guard lock(mutex);
            timer.reset();
            const auto now = clock->now();
            while (!waiting.empty() && waiting.front().first <= now) {
                if (auto routing = waiting.front().second.lock(); routing && !routing->ended.load(std::memory_order_acquire)) {
                    due.push_back(std::move(routing));
                }
                waiting.pop_front();
            }
            dropEndedLocked();
            scheduleLocked();
        }
        if (!due.empty()) {
            Platform::DispatchQueue::global().async([due = std::move(due), work = work] {
                for (const auto& routing : due) {
                    work(routing);
                }
            });
        }
    }

private:
    // Ended routings at the front go at once; the rest when they reach it.
    void dropEndedLocked()
    {
        while (!waiting.empty()) {
            const auto routing = waiting.front().second.lock();
            if (routing && !routing->ended.load(std::memory_order_acquire)) {
                return;
            }
            waiting.pop_front();
        }
    }

    void scheduleLocked()
    {
        if (timer) {
            clock->cancel(*timer);
            timer.reset();
        }
        if (waiting.empty()) {
            return;
        }
        timerAt = waiting.front().first;
        std::weak_ptr<Deadlines> weakSelf = weak_from_this();
        timer = clock->schedule(timerAt, [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->fired();
            }
        });
    }
};

namespace {

// Creations and removals concern only the folder guard: without it nobody pays for them (an
// unpacking would send one of each per file).
std::vector<std::uint32_t> subscription(bool ransomware)
{
    std::vector<std::uint32_t> events{ESEventType::AUTH_OPEN, ESEventType::AUTH_EXEC, ESEventType::NOTIFY_WRITE};
    if (ransomware) {
        events.push_back(ESEventType::AUTH_CREATE);
        events.push_back(ESEventType::NOTIFY_UNLINK);
    }
    return events;
}

} // namespace

std::shared_ptr<ESClientManager> ESClientManager::make(std::shared_ptr<Platform::EndpointSecurity> endpointSecurity,
                                                       OVModels::OVSettingsAntivirusSystemExtension settings,
                                                       std::shared_ptr<ExternalStorageManager> externalStorageManager,
                                                       std::shared_ptr<ProtectionAppMessages> appMessages,
                                                       Guards guards, Options options)
{
    auto manager = std::shared_ptr<ESClientManager>(new ESClientManager(
        std::move(settings), std::move(externalStorageManager), std::move(appMessages), std::move(guards), options));
    std::weak_ptr<ESClientManager> weakManager = manager;
    manager->deadlines_->work = [weakManager](const std::shared_ptr<Routing>& routing) {
        // Counted only when this work is what answered the event: a guard that answered first
        // missed nothing.
        if (!routing->finish(ESEventAuthAction::allow(false))) {
            return;
        }
        if (const auto self = weakManager.lock()) {
            if (self->guards_.realTime) {
                self->guards_.realTime->recordDeadlineMiss();
            }
            self->verbose("🪵 deadline for path " + routing->path);
        }
    };
    manager->esClient_ = ESClient::make(
        std::move(endpointSecurity), subscription(false),
        [weakManager](const ESEvent& event, ESAuthCompletion completion) {
            if (const auto manager = weakManager.lock()) {
                manager->handleEvent(event, std::move(completion));
            } else {
                completion(ESEventAuthAction::allow(false));
            }
        },
        options.logger);
    if (manager->guards_.realTime) {
        std::weak_ptr<ESClient> weakClient = manager->esClient_;
        manager->guards_.realTime->setCachedAnswersClearer([weakClient] {
            if (const auto client = weakClient.lock()) {
                client->clearCache();
            }
        });
    }
    return manager;
}

ESClientManager::ESClientManager(OVModels::OVSettingsAntivirusSystemExtension settings,
                                 std::shared_ptr<ExternalStorageManager> externalStorageManager,
                                 std::shared_ptr<ProtectionAppMessages> appMessages, Guards guards, Options options)
    : settings_(std::move(settings)), externalStorageManager_(std::move(externalStorageManager)),
      appMessages_(std::move(appMessages)), guards_(std::move(guards)),
      ownBundlePath_(options.ownBundlePath ? *options.ownBundlePath
                                           : Platform::Bundle::main()->bundlePath().string()),
      ownProcess_(options.ownProcess ? *options.ownProcess : Platform::ProcessToken::current()),
      logger_(std::move(options.logger)), deadlines_(std::make_shared<Deadlines>()),
      mainAppPath_(settings_.mainAppPath())
{
}

void ESClientManager::verbose(const std::string& line) const
{
    if (logger_) {
        logger_->verbose(line);
    }
}

std::optional<std::string> ESClientManager::eventPath(const ESEvent& event)
{
    if (const auto* open = event.detail<ESEventOpen>()) {
        return open->path;
    }
    if (const auto* exec = event.detail<ESEventExec>()) {
        return exec->processPath;
    }
    if (const auto* create = event.detail<ESEventCreate>()) {
        return create->destination;
    }
    if (const auto* unlink = event.detail<ESEventUnlink>()) {
        return unlink->target;
    }
    return std::nullopt;
}

ESClientManager::Schedule ESClientManager::schedule(Platform::Clock::TimePoint now, Platform::Clock::TimePoint deadline)
{
    const auto remaining = deadline - now;
    const auto margin = std::chrono::nanoseconds(remaining.count() / 10);
    const auto fire = std::min(now + std::chrono::duration_cast<Platform::Clock::Duration>(maximumHold), deadline - margin);
    const auto wholeSeconds = [](Platform::Clock::TimePoint t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    const auto timeout = wholeSeconds(fire) - wholeSeconds(now);
    return {fire, timeout > 0 ? static_cast<double>(timeout) : 0.0};
}

ESEventAuthAction ESClientManager::combine(const std::vector<ESEventAuthAction>& answers)
{
    for (const auto& candidate : {ESEventAuthAction::deny(false), ESEventAuthAction::deny(true),
                                  ESEventAuthAction::allow(false)}) {
        for (const auto& answer : answers) {
            if (answer == candidate) {
                return candidate;
            }
        }
    }
    return ESEventAuthAction::allow(true);
}

void ESClientManager::setAppProcess(std::optional<Platform::ProcessToken> app)
{
    std::lock_guard lock(mutex_);
    appProcess_ = app && app->pid() != 0 ? app : std::nullopt;
}

std::optional<Platform::ProcessToken> ESClientManager::appProcess() const
{
    std::lock_guard lock(mutex_);
    return appProcess_;
}

void ESClientManager::handleEvent(const ESEvent& event, ESAuthCompletion completion)
{
    if (event.detail<ESEventWrite>()) {
        // Not a question: a changed file, whose remembered verdicts go.
        if (guards_.realTime) {
            guards_.realTime->fileChanged(event);
        }
        completion(ESEventAuthAction::allow(false));
        return;
    }
    std::optional<Platform::ProcessToken> app;
    std::optional<std::string> mainAppPath;
    {
        std::lock_guard lock(mutex_);
        app = appProcess_;
        mainAppPath = mainAppPath_;
    }
    // Allowed because of who asks: never cacheable, the mark would open the file to everyone.
    if (app && event.process == app) {
        completion(ESEventAuthAction::allow(false));
        return;
    }
    const auto path = eventPath(event);
    if (!path) {
        completion(ESEventAuthAction::allow(true));
        return;
    }
    if ((app && event.parent == app) || event.parent == ownProcess_) {
        completion(ESEventAuthAction::allow(false));
        return;
    }
    if (mainAppPath && !mainAppPath->empty() &&
        (AntivirusPathChecks::isSameOrInside(*path, *mainAppPath) ||
         (!ownBundlePath_.empty() && AntivirusPathChecks::isSameOrInside(*path, ownBundlePath_)))) {
        completion(ESEventAuthAction::allow(true));
        return;
    }

    const bool realTime = realTimeEnabled_.load();
    const bool webcam = webcamEnabled_.load();
    const bool ransomware = ransomwareEnabled_.load();
    if (!realTime && !webcam && !ransomware) {
        // Not cacheable: a mark made now would outlive switching protection on.
        completion(ESEventAuthAction::allow(false));
        return;
    }

    // The scan guard last: it decides on this thread, the others hand their question on.
    std::array<ESEventGuard*, 3> guards{};
    std::size_t count = 0;
    if (webcam && guards_.webcam) {
        guards[count++] = guards_.webcam.get();
    }
    if (ransomware && guards_.ransomware) {
        guards[count++] = guards_.ransomware.get();
    }
    if (realTime && guards_.realTime) {
        guards[count++] = guards_.realTime.get();
    }

    if (!event.isAuthorization()) {
        // A notification: it happened already and nobody waits for it, so it has no deadline, no
        // deadline work and nothing to count. The guards are told of it; their answers go nowhere.
        completion(ESEventAuthAction::allow(false));
        for (std::size_t i = 0; i < count; ++i) {
            guards[i]->handleEvent(event, *path, 0, [](ESEventAuthAction) {});
        }
        return;
    }

    auto clock = Platform::Clock::current();
    const auto now = clock->now();
    // Only an authorisation the source holds until a deadline gets deadline work; one without a
    // deadline waits for its guards, at most as long as the router would hold anything.
    const bool timed = event.deadline != Platform::Clock::TimePoint{};
    const auto plan = schedule(now, timed ? event.deadline : now + std::chrono::duration_cast<Platform::Clock::Duration>(maximumHold));
    auto routing = std::make_shared<Routing>();
    routing->completion = std::move(completion);
    routing->path = *path;
    routing->remaining = count;

    if (timed && plan.fire <= now) {
        // Past its fire time already: the deadline work races the guards from the start.
        Platform::DispatchQueue::global().async([routing, work = deadlines_->work] { work(routing); });
    } else if (timed) {
        deadlines_->arm(routing, plan.fire, clock);
    }
    if (count == 0) {
        routing->finish(ESEventAuthAction::allow(true));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        ESEventGuard* guard = guards[i];
        auto once = std::make_shared<std::atomic<bool>>(false);
        guard->handleEvent(event, *path, plan.timeout, [routing, once](ESEventAuthAction answer) {
            if (once->exchange(true)) {
                return;
            }
            bool end = false;
            ESEventAuthAction result = answer;
            {
                std::lock_guard lock(routing->mutex);
                if (routing->done) {
                    return;
                }
                routing->answers.push_back(answer);
                --routing->remaining;
                if (answer.isDeny()) {
                    end = true; // a refusal decides at once
                } else if (routing->remaining == 0) {
                    end = true;
                    result = combine(routing->answers);
                }
            }
            if (end) {
                routing->finish(result);
            }
        });
    }
}

void ESClientManager::configure(bool realTimeEnabled, bool webcamEnabled, bool ransomwareEnabled,
                                bool externalScanEnabled, bool fromStartup)
{
    realTimeEnabled_ = realTimeEnabled;
    webcamEnabled_ = webcamEnabled;
    ransomwareEnabled_ = ransomwareEnabled;
    {
        auto path = settings_.mainAppPath();
        std::lock_guard lock(mutex_);
        mainAppPath_ = std::move(path);
    }
    const auto line = "configure. Realtime: " + text(realTimeEnabled) + ", webcam: " + text(webcamEnabled) +
                      ", ransomware: " + text(ransomwareEnabled) + ", fromStartup: " + text(fromStartup);
    verbose("🪵 " + line);
    OVLog::DiagLog::shared()->logInfo("[ESClientManager] " + line);

    // Marks would let any process past the per-process guards.
    esClient_->setInodeCachingEnabled(!webcamEnabled && !ransomwareEnabled);
    if (esClient_->subscribedEvents() != subscription(ransomwareEnabled)) {
        esClient_->setSubscribedEvents(subscription(ransomwareEnabled));
    }

    if (guards_.realTime) {
        guards_.realTime->setRealTimeEnabled(realTimeEnabled);
    }
    if (guards_.webcam) {
        guards_.webcam->setWebcamProtectionEnabled(webcamEnabled, fromStartup, 2.0, 1.0);
    }
    if (guards_.ransomware) {
        guards_.ransomware->setRansomwareProtectionEnabled(ransomwareEnabled, fromStartup);
    }
    settings_.setExternalScanEnabled(externalScanEnabled);
    if (externalStorageManager_) {
        externalStorageManager_->setExternalScanEnabled(externalScanEnabled);
    }
    if (realTimeEnabled || webcamEnabled || ransomwareEnabled) {
        startEventTracking();
    } else if (esClient_) {
        esClient_->stopEventProducer();
    }
}

void ESClientManager::startEventTracking()
{
    if (!esClient_) {
        return;
    }
    try {
        esClient_->startEventProducer();
    } catch (const ESClientException& e) {
        if (e.error() == ESClientError::alreadyConnected || e.error() == ESClientError::ES_NEW_CLIENT_ERR_NOT_PERMITTED) {
            return;
        }
        const std::string description = e.what();
        if (logger_) {
            logger_->error("🪵 startEventTracking: " + description);
        }
        OVLog::DiagLog::shared()->logError("[ESClientManager] Failed to start event producing. " + description);
        if (appMessages_) {
            appMessages_->esClientManagerExperiencedError(Platform::Error(
                esClientErrorDomain(), static_cast<std::int64_t>(e.error()),
                {{std::string(Platform::NSLocalizedDescriptionKey), description}}));
        }
    }
}

} // namespace Antivirus
