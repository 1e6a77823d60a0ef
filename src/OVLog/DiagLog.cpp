/*
 * Sends each diagnostic message to the channel of its type and gives access to the channels' files
 * for listing and removal. The constructor decides from the bundle identifier which channels
 * exist; a message for a type without a channel is dropped. The log methods meet in submit(),
 * which takes the time on the calling thread and queues a job that composes the line, asks the
 * gate and writes. Channels, base folder, gate and filter sit in one State behind a mutex. Queued
 * jobs and the settings observer hold it weakly, so they do nothing once it is gone.
 */
#include "OVLog/DiagLog.hpp"

#include "OVLog/DiagnosticsLogFormatter.hpp"
#include "OVLog/LoggingHelpers.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace OVLog {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t channelCount = std::size(allDiagnosticsLogTypes);

// Works as an index only while the enumerators' values run from 0 to channelCount - 1 without
// gaps; `channels` is indexed with no range check.
std::size_t indexOf(DiagnosticsLogType type)
{
    return static_cast<std::size_t>(type);
}

// Puts the error into the text: "Sync failed" with code 5 and description "Timed out" becomes
// "Sync failed. Code: 5. Error: Timed out". Without an error the message comes back unchanged.
std::string withError(std::string message, const std::optional<DiagError>& error)
{
    if (error) {
        message += ". Code: " + std::to_string(error->code()) + ". Error: " + error->localizedDescription();
    }
    return message;
}

// A missing value stays missing, so composeLine() can tell it from a text value.
std::optional<DiagValue> textValue(std::optional<std::string> value)
{
    if (!value) {
        return std::nullopt;
    }
    return DiagValue(*value);
}

std::vector<fs::path> asPaths(const std::vector<std::string>& paths)
{
    return {paths.begin(), paths.end()};
}

} // namespace

// Shared rather than owned outright: a job that has locked its weak pointer keeps this alive until
// the job ends, even if the DiagLog is destroyed meanwhile.
struct DiagLog::State {
    // `antivirus` is worked out from `environment`, not from the moved-from `env`, so
    // `environment` must stay declared before it.
    explicit State(DiagLogEnvironment env)
        : environment(std::move(env)), antivirus(isAntivirusExtension(environment.bundleIdentifier))
    {
        // submit() dereferences the clock without a check, so a missing one is filled in here,
        // before a channel is built.
        if (!environment.clock) {
            environment.clock = Platform::Clock::current();
        }
    }

    // Returns a copy of the pointer, so a caller can go on using the channel after a reload has
    // replaced it in the table.
    std::shared_ptr<DiagChannel> channel(DiagnosticsLogType type) const
    {
        std::lock_guard lock(mutex);
        return channels[indexOf(type)];
    }

    std::optional<DiagBaseFolder> baseFolder() const
    {
        std::lock_guard lock(mutex);
        return base;
    }

    bool fileWritingAllowed() const
    {
        // The gate is copied under the lock and called outside it. It is the caller's code and may
        // use this DiagLog itself, which would deadlock if `mutex` were still held.
        FileWritingAllowedClosure gate;
        {
            std::lock_guard lock(mutex);
            gate = closure;
        }
        // With no closure set, writing is allowed.
        return !gate || gate();
    }

    // Takes no lock: the caller holds `mutex`, which is not recursive, so locking again here would
    // deadlock.
    void build(DiagnosticsLogType type, const DiagBaseFolder& folder)
    {
        channels[indexOf(type)] = makeChannelLog(fileKind(type, antivirus), folder, environment.clock);
    }

    // The antivirus extension's one channel follows the engine folder setting.
    void reloadAntivirusChannel()
    {
        // Held from reading the setting until the channel is stored. The constructor's reload and
        // one from the observer can overlap; without this lock the one that read the older folder
        // could finish last and win. It is taken before `mutex`, so no code may take the two in
        // the reverse order.
        std::lock_guard reloading(reloadMutex);
        const auto result = logsBaseFolderPath(environment);
        // Prints a reason only when it differs from the last one printed: refusals A, A, B, A
        // print A, B, A. A reload without a refusal leaves the remembered reason in place, so A,
        // success, A prints A once.
        if (!result.refusal.empty() && result.refusal != reportedRefusal) {
            reportedRefusal = result.refusal;
            std::fprintf(stderr, "OVLog: no antivirus diagnostic log: %s\n", result.refusal.c_str());
        }
        std::lock_guard lock(mutex);
        // An unchanged folder keeps its channel, with the queue and file logger behind it. Two
        // missing folders also compare equal, so nothing happens while there is still no folder.
        if (base == result.folder) {
            return;
        }
        base = result.folder;
        // Stored under `application`, so the general calls such as logInfo() reach it. Without a
        // folder the entry becomes null, and messages are dropped until a later reload finds a
        // folder.
        channels[indexOf(DiagnosticsLogType::application)] =
            base ? makeChannelLog(DiagnosticsLogFileKind::antivirus, *base, environment.clock) : nullptr;
    }

    // `environment` and `antivirus` do not change after construction, which is why they are read
    // without a lock.
    DiagLogEnvironment environment;
    const bool antivirus;

    // Guards `channels`, `base`, `closure` and `filter`, which calling threads and queued jobs
    // share.
    mutable std::mutex mutex;
    std::array<std::shared_ptr<DiagChannel>, channelCount> channels{};
    std::optional<DiagBaseFolder> base;
    FileWritingAllowedClosure closure;
    std::shared_ptr<OVLogFilterProtocol> filter;

    // Guards `reportedRefusal` and lets one reload run at a time.
    std::mutex reloadMutex;
    std::string reportedRefusal;
    std::optional<Platform::UserDefaults::ObserverToken> observer;
};

DiagLog::DiagLog() : DiagLog(DiagLogEnvironment::current()) {}

DiagLog::DiagLog(DiagLogEnvironment environment) : state_(std::make_shared<State>(std::move(environment)))
{
    auto& state = *state_;
    const auto& identifier = state.environment.bundleIdentifier;
    if (state.antivirus) {
        if (state.environment.settings) {
            // Observe first, then read, so a value stored in between is not missed.
            std::weak_ptr<State> weak = state_;
            // Failing to observe is not fatal: the reload below still uses the folder stored now,
            // but later changes of the setting go unnoticed.
            try {
                state.observer = state.environment.settings->observe(std::string(updateFolderPathKey),
                                                                     [weak](const std::string&) {
                                                                         if (auto alive = weak.lock()) {
                                                                             alive->reloadAntivirusChannel();
                                                                         }
                                                                     });
            } catch (const std::exception& error) {
                std::fprintf(stderr, "OVLog: cannot observe the engine folder setting: %s\n", error.what());
            }
        }
        state.reloadAntivirusChannel();
        return;
    }
    const auto result = logsBaseFolderPath(state.environment);
    // Without a base folder no channel is built; the object stays usable and drops what it is
    // given. Unlike the antivirus branch, this one does not look the folder up again later.
    if (!result.folder) {
        return;
    }
    std::lock_guard lock(state.mutex);
    state.base = result.folder;
    const auto& folder = *result.folder;
    // A tunnel process gets one channel and the other entries stay null. logTunnelEvent() tests
    // the identifiers in the same order to pick its type, so the two chains must change together,
    // or its messages go to a channel that does not exist.
    if (isWireGuardTunnelProcess(identifier)) {
        state.build(DiagnosticsLogType::wireguard, folder);
    } else if (isVelqorTunnelProcess(identifier)) {
        state.build(DiagnosticsLogType::velqor, folder);
    } else if (isDNSProxyTunnelProcess(identifier)) {
        state.build(DiagnosticsLogType::dnsProxy, folder);
    } else {
        // The remaining components get nine channels, the tunnel types included. logFileURLs() and
        // removeLogFiles() find files through a channel, so without these entries they would do
        // nothing for the tunnel types.
        for (auto type : {DiagnosticsLogType::application, DiagnosticsLogType::api, DiagnosticsLogType::appAntivirus,
                          DiagnosticsLogType::googleAnalytics, DiagnosticsLogType::restricted, DiagnosticsLogType::debug,
                          DiagnosticsLogType::wireguard, DiagnosticsLogType::velqor, DiagnosticsLogType::dnsProxy}) {
            state.build(type, folder);
        }
    }
}

// `observer` is set only when observe() succeeded, so outside the antivirus extension there is
// nothing to remove. A callback already running is covered by its weak pointer.
DiagLog::~DiagLog()
{
    if (state_->observer && state_->environment.settings) {
        state_->environment.settings->removeObserver(*state_->observer);
    }
}

namespace {
// Never destroyed: jobs still running on pool threads while the process exits may log, and a
// slot released by the exit handlers under them would be used after its end.
std::mutex& sharedDiagLogMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<DiagLog>& sharedDiagLog()
{
    static auto* instance = new std::shared_ptr<DiagLog>;
    return *instance;
}
} // namespace

// Creates the instance on first use, under the lock, so two threads cannot each build one. The
// DiagLog constructor must not call shared() in turn, as that would lock the same mutex twice.
std::shared_ptr<DiagLog> DiagLog::shared()
{
    std::lock_guard lock(sharedDiagLogMutex());
    auto& instance = sharedDiagLog();
    if (!instance) {
        instance = std::make_shared<DiagLog>();
    }
    return instance;
}

// Passing null clears the slot, and the next shared() builds a new instance. Callers that already
// hold the previous one keep it alive.
void DiagLog::setShared(std::shared_ptr<DiagLog> instance)
{
    std::shared_ptr<DiagLog> previous;
    {
        std::lock_guard lock(sharedDiagLogMutex());
        previous = std::exchange(sharedDiagLog(), std::move(instance));
    }
    // `previous` is released here, outside the lock.
}

std::shared_ptr<OVLogFilterProtocol> DiagLog::logFilter() const
{
    std::lock_guard lock(state_->mutex);
    return state_->filter;
}

void DiagLog::setLogFilter(std::shared_ptr<OVLogFilterProtocol> filter)
{
    std::lock_guard lock(state_->mutex);
    state_->filter = std::move(filter);
}

DiagLog::FileWritingAllowedClosure DiagLog::isFileWritingAllowedClosure() const
{
    std::lock_guard lock(state_->mutex);
    return state_->closure;
}

void DiagLog::setIsFileWritingAllowedClosure(FileWritingAllowedClosure closure)
{
    // Declared before the lock and therefore destroyed after it is released: destroying the old
    // closure can run destructors of what it captured, and one that calls back into this object
    // would deadlock under `mutex`.
    FileWritingAllowedClosure previous;
    std::lock_guard lock(state_->mutex);
    previous = std::exchange(state_->closure, std::move(closure));
}

bool DiagLog::isFileWritingAllowed() const
{
    return state_->fileWritingAllowed();
}

std::shared_ptr<DiagChannel> DiagLog::channel(DiagnosticsLogType type) const
{
    return state_->channel(type);
}

// ---- Folders and files ----

std::optional<fs::path> DiagLog::logsDirectory() const
{
    // A tunnel process has no application channel and so gets no folder here, even though it has a
    // base folder.
    const auto application = channel(DiagnosticsLogType::application);
    if (!application) {
        return std::nullopt;
    }
    // Outside the antivirus extension the channel's folder is "<base>/<kind's folder>", so its
    // parent is the base folder.
    return fs::path(application->logFileManager().logsDirectory()).parent_path();
}

std::optional<fs::path> DiagLog::wireGuardLogsDirectory() const
{
    if (state_->environment.direct) {
        auto folder = state_->environment.directTunnelLogsFolder.string();
        if (folder.empty() || folder.back() != '/') {
            folder += '/';
        }
        // "/Library/Orvanta/logs/" gives "/Library/Orvanta/logs//wireguard". The file system reads
        // the doubled slash as one, but a comparison of the path text does not.
        return fs::path(folder + "/wireguard");
    }
    return logsDirectory();
}

std::vector<fs::path> DiagLog::wireguardLogFilePaths() const
{
    // The direct build's WireGuard tunnel writes to the system log folder, which is not the base
    // folder of the app, so that folder is listed from disk instead of through a channel.
    // wireGuardLogsDirectory() has a value whenever `direct` is set, so `folder` can be
    // dereferenced unchecked.
    if (state_->environment.direct) {
        const auto folder = wireGuardLogsDirectory();
        return logFiles(folder->string());
    }
    const auto base = state_->baseFolder();
    if (!base) {
        return {};
    }
    return logFiles(base->path + "/wireguard");
}

std::vector<fs::path> DiagLog::logFileURLs(DiagnosticsLogType type) const
{
    const auto found = channel(type);
    if (!found) {
        return {};
    }
    return asPaths(found->logFileManager().sortedLogFilePaths());
}

std::optional<fs::path> DiagLog::newestLogFileURL(DiagnosticsLogType type) const
{
    const auto found = channel(type);
    if (!found) {
        return std::nullopt;
    }
    auto infos = found->logFileManager().sortedLogFileInfos();
    if (infos.empty()) {
        return std::nullopt;
    }
    // Relies on the file manager sorting the newest file first.
    return fs::path(infos.front().filePath);
}

std::vector<fs::path> DiagLog::dnsProxyLogFilePaths() const { return logFileURLs(DiagnosticsLogType::dnsProxy); }
std::vector<fs::path> DiagLog::applicationLogFilePaths() const { return logFileURLs(DiagnosticsLogType::application); }
std::vector<fs::path> DiagLog::apiLogFilePaths() const { return logFileURLs(DiagnosticsLogType::api); }
std::vector<fs::path> DiagLog::appAntivirusFilePaths() const { return logFileURLs(DiagnosticsLogType::appAntivirus); }
std::vector<fs::path> DiagLog::velqorLogFilePaths() const { return logFileURLs(DiagnosticsLogType::velqor); }
std::vector<fs::path> DiagLog::debugLogFilePaths() const { return logFileURLs(DiagnosticsLogType::debug); }

std::optional<fs::path> DiagLog::restrictedLogUrl() const { return newestLogFileURL(DiagnosticsLogType::restricted); }
std::optional<fs::path> DiagLog::applicationLogUrl() const { return newestLogFileURL(DiagnosticsLogType::application); }
std::optional<fs::path> DiagLog::apiLogUrl() const { return newestLogFileURL(DiagnosticsLogType::api); }
std::optional<fs::path> DiagLog::appAntivirusLogUrl() const { return newestLogFileURL(DiagnosticsLogType::appAntivirus); }
std::optional<fs::path> DiagLog::googleAnalyticsLogUrl() const { return newestLogFileURL(DiagnosticsLogType::googleAnalytics); }
std::optional<fs::path> DiagLog::wireguardLogUrl() const { return newestLogFileURL(DiagnosticsLogType::wireguard); }
std::optional<fs::path> DiagLog::velqorLogUrl() const { return newestLogFileURL(DiagnosticsLogType::velqor); }
std::optional<fs::path> DiagLog::dnsProxyLogUrl() const { return newestLogFileURL(DiagnosticsLogType::dnsProxy); }
std::optional<fs::path> DiagLog::debugLogUrl() const { return newestLogFileURL(DiagnosticsLogType::debug); }

// Lists the entries directly in `folder` whose extension is exactly ".log", in the order the file
// system gives them, which is not sorted. A folder that cannot be opened, such as one not yet
// created, gives an empty list.
std::vector<fs::path> DiagLog::logFiles(const std::string& folder) const
{
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return files;
    }
    for (const auto& entry : entries) {
        if (entry.path().extension() == ".log") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// ---- Writing ----

void DiagLog::submit(DiagnosticsLogType type, DiagLogFlag flag, std::string message, std::optional<DiagValue> value,
                     DiagSource source)
{
    // Taken before queueing, so the line shows when the event happened and not when the queue
    // reached it.
    const auto timestamp = wallClockNow(*state_->environment.clock);
    const auto target = state_->channel(type);
    if (!target) {
        return;
    }
    // A strong pointer would make a cycle while jobs wait: State owns the channel, the channel's
    // queue the job, and the job State. With the weak one, lines still queued when State goes away
    // are dropped.
    std::weak_ptr<State> weak = state_;
    // The file logger is captured now, so a line queued before the antivirus folder changes still
    // goes to the old folder's file.
    target->async([weak, logger = target->fileLogger(), flag, message = std::move(message), value = std::move(value),
                   source = std::move(source), timestamp] {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        DiagnosticsLogMessage line(composeLine(message, flag, value), logLevel(flag), logFlag(flag), source.file,
                                   source.function, source.line, timestamp);
        // Asked for each line at the moment of writing, so withdrawing permission also stops lines
        // that were queued earlier.
        if (!state->fileWritingAllowed()) {
            return;
        }
        logger->logMessage(line);
    });
}

// For a message that already carries its text, level, source and time; it goes to the channel as
// it is, without composeLine().
void DiagLog::write(DiagnosticsLogMessage message, DiagnosticsLogType type)
{
    if (const auto target = channel(type)) {
        target->log(std::move(message));
    }
}

void DiagLog::logAppAction(std::string message, std::optional<DiagValue> value, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::appAction, std::move(message), std::move(value), std::move(source));
}

// The error becomes part of the message text and the line has no separate value. The other
// overloads taking an error work the same way, while logEvent() and logAppAntivirusEvent() can
// carry both.
void DiagLog::logAppAction(std::string message, const std::optional<DiagError>& error, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::appAction, withError(std::move(message), error), std::nullopt,
           std::move(source));
}

void DiagLog::logInfo(std::string message, std::optional<DiagValue> value, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::info, std::move(message), std::move(value), std::move(source));
}

void DiagLog::logInfo(std::string message, const std::optional<DiagError>& error, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::info, withError(std::move(message), error), std::nullopt,
           std::move(source));
}

void DiagLog::logWarning(std::string message, std::optional<DiagValue> value, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::warning, std::move(message), std::move(value), std::move(source));
}

void DiagLog::logWarning(std::string message, const std::optional<DiagError>& error, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::warning, withError(std::move(message), error), std::nullopt,
           std::move(source));
}

void DiagLog::logError(std::string message, std::optional<DiagValue> value, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::error, std::move(message), std::move(value), std::move(source));
}

void DiagLog::logError(std::string message, const std::optional<DiagError>& error, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::error, withError(std::move(message), error), std::nullopt,
           std::move(source));
}

void DiagLog::logParameter(std::string message, std::optional<DiagValue> value, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::parameterChange, std::move(message), std::move(value),
           std::move(source));
}

void DiagLog::logParameter(std::string message, const std::optional<DiagError>& error, DiagSource source)
{
    submit(DiagnosticsLogType::application, DiagLogFlag::parameterChange, withError(std::move(message), error),
           std::nullopt, std::move(source));
}

void DiagLog::logEvent(std::string message, DiagLogFlag flag, std::optional<DiagValue> value,
                       const std::optional<DiagError>& error, DiagSource source)
{
    submit(DiagnosticsLogType::application, flag, withError(std::move(message), error), std::move(value), std::move(source));
}

void DiagLog::logApiEvent(std::string message, std::optional<std::string> value, DiagSource source)
{
    submit(DiagnosticsLogType::api, DiagLogFlag::api, std::move(message), textValue(std::move(value)), std::move(source));
}

void DiagLog::logAppAntivirusEvent(std::string message, DiagLogFlag flag, std::optional<std::string> value,
                                   const std::optional<DiagError>& error, DiagSource source)
{
    submit(DiagnosticsLogType::appAntivirus, flag, withError(std::move(message), error), textValue(std::move(value)),
           std::move(source));
}

void DiagLog::logAnalyticsEvent(std::string message, std::optional<std::string> value, DiagSource source)
{
    submit(DiagnosticsLogType::googleAnalytics, DiagLogFlag::analytics, std::move(message), textValue(std::move(value)),
           std::move(source));
}

// What sets these lines apart from logInfo() is the channel, not the flag: both use info.
void DiagLog::logRestrictedEvent(std::string message, std::optional<std::string> value, DiagSource source)
{
    submit(DiagnosticsLogType::restricted, DiagLogFlag::info, std::move(message), textValue(std::move(value)),
           std::move(source));
}

void DiagLog::logTunnelEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag, DiagSource source)
{
    const auto& identifier = state_->environment.bundleIdentifier;
    // Used when the process is not one of the three tunnels, so code shared with other components
    // still logs somewhere.
    auto type = DiagnosticsLogType::application;
    if (isWireGuardTunnelProcess(identifier)) {
        type = DiagnosticsLogType::wireguard;
    } else if (isVelqorTunnelProcess(identifier)) {
        type = DiagnosticsLogType::velqor;
    } else if (isDNSProxyTunnelProcess(identifier)) {
        type = DiagnosticsLogType::dnsProxy;
    }
    submit(type, flag, std::move(message), textValue(std::move(value)), std::move(source));
}

// Names its channel whatever the process is, unlike logTunnelEvent(): in the Velqor or DNS proxy
// tunnel, which have no wireguard channel, the message is dropped. The Velqor and DNS proxy
// methods below follow the same rule.
void DiagLog::logWireguardEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag,
                                DiagSource source)
{
    submit(DiagnosticsLogType::wireguard, flag, std::move(message), textValue(std::move(value)), std::move(source));
}

void DiagLog::logVelqorEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag, DiagSource source)
{
    submit(DiagnosticsLogType::velqor, flag, std::move(message), textValue(std::move(value)), std::move(source));
}

void DiagLog::logDNSProxyEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag,
                               DiagSource source)
{
    submit(DiagnosticsLogType::dnsProxy, flag, std::move(message), textValue(std::move(value)), std::move(source));
}

void DiagLog::logDebugEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag, DiagSource source)
{
    submit(DiagnosticsLogType::debug, flag, std::move(message), textValue(std::move(value)), std::move(source));
}

// The caller pairs type and flag freely; nothing checks that they fit, so an api flag can go to
// the debug channel.
void DiagLog::log(DiagnosticsLogType type, std::string message, DiagLogFlag flag, std::optional<std::string> value,
                  DiagSource source)
{
    submit(type, flag, std::move(message), textValue(std::move(value)), std::move(source));
}

// ---- Removal and flush ----

void DiagLog::removeLogFile(const std::string& path) const
{
    if (::unlink(path.c_str()) != 0) {
        // Saved at once, because the calls that follow may change errno.
        const int code = errno;
        std::printf("Can't remove file at url: file://%s with error:  %s\n", path.c_str(),
                    std::system_category().message(code).c_str());
        std::fflush(stdout);
    }
}

void DiagLog::removeLogFiles(DiagnosticsLogType type)
{
    const auto found = channel(type);
    if (!found) {
        return;
    }
    // A file that cannot be removed is reported and the rest are still tried. The channel itself
    // stays in place and can go on logging.
    for (const auto& path : found->logFileManager().sortedLogFilePaths()) {
        removeLogFile(path);
    }
}

void DiagLog::removeGoogleAnalyticsLogFile()
{
    removeLogFiles(DiagnosticsLogType::googleAnalytics);
}

void DiagLog::removeAllLogFiles()
{
    for (auto type : {DiagnosticsLogType::application, DiagnosticsLogType::api, DiagnosticsLogType::appAntivirus,
                      DiagnosticsLogType::googleAnalytics, DiagnosticsLogType::restricted, DiagnosticsLogType::debug,
                      DiagnosticsLogType::dnsProxy, DiagnosticsLogType::wireguard, DiagnosticsLogType::velqor}) {
        removeLogFiles(type);
    }
    // Needs a base folder but no wireguard channel, and takes each ".log" file in the folder, so
    // it also reaches files that the channel's file manager does not list.
    if (const auto base = state_->baseFolder()) {
        for (const auto& file : logFiles(base->path + "/wireguard")) {
            removeLogFile(file.string());
        }
    }
}

// Covers these five types; the debug and tunnel channels are not flushed here. A type without a
// channel is skipped.
void DiagLog::flushLogFiles()
{
    for (auto type : {DiagnosticsLogType::application, DiagnosticsLogType::api, DiagnosticsLogType::appAntivirus,
                      DiagnosticsLogType::googleAnalytics, DiagnosticsLogType::restricted}) {
        if (const auto found = channel(type)) {
            found->flush();
        }
    }
}

} // namespace OVLog
