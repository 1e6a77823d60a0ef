#pragma once
// The process-wide multi-channel diagnostic logger. Level methods write to the application
// channel; API, analytics, antivirus-application, restricted, tunnel, DNS-proxy and debug
// events to channels of their own. Which channels exist depends on the running component:
//   antivirus extension  the application channel only, in the engine folder's parent (kind
//                        `antivirus`); it appears, moves or goes away as the
//                        "avSysEx_updateFolderPath" setting does;
//   WireGuard tunnel     wireguard only;   Velqor tunnel  velqor only;
//   DNS-proxy tunnel     dnsProxy only;    anything else  all nine.
//
// A write call only takes the time and queues one job on the line's channel; the job composes
// the line (redacted), asks isFileWritingAllowedClosure and writes. Jobs of one channel run in
// call order. Lines for a missing channel, refused by the closure, or queued by an instance
// that has been destroyed since are dropped. Nothing is reported to callers.
//
// The public operations are virtual so a component's tests can install a fake as shared().

#include "OVLog/DiagChannel.hpp"
#include "OVLog/DiagChannelFiles.hpp"
#include "OVLog/DiagLogTypes.hpp"
#include "OVLog/DiagValue.hpp"
#include "OVLog/OVLogFilterProtocol.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVLog {

class DiagLog {
public:
    using FileWritingAllowedClosure = std::function<bool()>;

    // Channels of the running component (DiagLogEnvironment::current()).
    DiagLog();
    explicit DiagLog(DiagLogEnvironment environment);
    virtual ~DiagLog();
    DiagLog(const DiagLog&) = delete;
    DiagLog& operator=(const DiagLog&) = delete;

    // Created on first use; replacing it lets the old instance's pending lines drop.
    static std::shared_ptr<DiagLog> shared();
    static void setShared(std::shared_ptr<DiagLog> instance);

    // Held for callers; channel lines are not filtered by it.
    std::shared_ptr<OVLogFilterProtocol> logFilter() const;
    void setLogFilter(std::shared_ptr<OVLogFilterProtocol> filter);

    // Asked for every line, inside its job; an empty function means no closure.
    FileWritingAllowedClosure isFileWritingAllowedClosure() const;
    void setIsFileWritingAllowedClosure(FileWritingAllowedClosure closure);
    // The closure's answer, or true without one.
    virtual bool isFileWritingAllowed() const;

    // The channel of `type`; null when the component has none.
    virtual std::shared_ptr<DiagChannel> channel(DiagnosticsLogType type) const;

    // ---- Folders and files ----
    // The parent of the application channel's folder.
    virtual std::optional<std::filesystem::path> logsDirectory() const;
    // The direct build: "<system logs of Orvanta>//wireguard", where the WireGuard tunnel
    // writes; otherwise logsDirectory().
    virtual std::optional<std::filesystem::path> wireGuardLogsDirectory() const;
    // The ".log" entries of that wireguard folder (direct build) or of "<base>/wireguard".
    virtual std::vector<std::filesystem::path> wireguardLogFilePaths() const;
    // A channel's files, newest first.
    virtual std::vector<std::filesystem::path> dnsProxyLogFilePaths() const;
    virtual std::vector<std::filesystem::path> applicationLogFilePaths() const;
    virtual std::vector<std::filesystem::path> apiLogFilePaths() const;
    virtual std::vector<std::filesystem::path> appAntivirusFilePaths() const;
    virtual std::vector<std::filesystem::path> velqorLogFilePaths() const;
    virtual std::vector<std::filesystem::path> debugLogFilePaths() const;
    // A channel's newest file.
    virtual std::optional<std::filesystem::path> restrictedLogUrl() const;
    virtual std::optional<std::filesystem::path> applicationLogUrl() const;
    virtual std::optional<std::filesystem::path> apiLogUrl() const;
    virtual std::optional<std::filesystem::path> appAntivirusLogUrl() const;
    virtual std::optional<std::filesystem::path> googleAnalyticsLogUrl() const;
    virtual std::optional<std::filesystem::path> wireguardLogUrl() const;
    virtual std::optional<std::filesystem::path> velqorLogUrl() const;
    virtual std::optional<std::filesystem::path> dnsProxyLogUrl() const;
    virtual std::optional<std::filesystem::path> debugLogUrl() const;
    virtual std::vector<std::filesystem::path> logFileURLs(DiagnosticsLogType type) const;
    virtual std::optional<std::filesystem::path> newestLogFileURL(DiagnosticsLogType type) const;

    // ---- Writing ----
    // Level methods (application channel). The error forms append ". Code: <code>. Error:
    // <description>" to the message when an error is given, and carry no value.
    virtual void logAppAction(std::string message, std::optional<DiagValue> value = std::nullopt, DiagSource source = {});
    virtual void logAppAction(std::string message, const std::optional<DiagError>& error, DiagSource source = {});
    virtual void logInfo(std::string message, std::optional<DiagValue> value = std::nullopt, DiagSource source = {});
    virtual void logInfo(std::string message, const std::optional<DiagError>& error, DiagSource source = {});
    virtual void logWarning(std::string message, std::optional<DiagValue> value = std::nullopt, DiagSource source = {});
    virtual void logWarning(std::string message, const std::optional<DiagError>& error, DiagSource source = {});
    virtual void logError(std::string message, std::optional<DiagValue> value = std::nullopt, DiagSource source = {});
    virtual void logError(std::string message, const std::optional<DiagError>& error, DiagSource source = {});
    virtual void logParameter(std::string message, std::optional<DiagValue> value = std::nullopt, DiagSource source = {});
    virtual void logParameter(std::string message, const std::optional<DiagError>& error, DiagSource source = {});
    // Application channel with a flag of the caller's.
    virtual void logEvent(std::string message, DiagLogFlag flag, std::optional<DiagValue> value = std::nullopt,
                          const std::optional<DiagError>& error = std::nullopt, DiagSource source = {});
    virtual void logApiEvent(std::string message, std::optional<std::string> value = std::nullopt, DiagSource source = {});
    virtual void logAppAntivirusEvent(std::string message, DiagLogFlag flag, std::optional<std::string> value = std::nullopt,
                                      const std::optional<DiagError>& error = std::nullopt, DiagSource source = {});
    virtual void logAnalyticsEvent(std::string message, std::optional<std::string> value = std::nullopt,
                                   DiagSource source = {});
    // Restricted channel, flag info.
    virtual void logRestrictedEvent(std::string message, std::optional<std::string> value = std::nullopt,
                                    DiagSource source = {});
    // wireguard in the WireGuard tunnel, velqor in the Velqor tunnel, dnsProxy in the DNS-proxy
    // tunnel, application elsewhere.
    virtual void logTunnelEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag,
                                DiagSource source = {});
    virtual void logWireguardEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag,
                                   DiagSource source = {});
    virtual void logVelqorEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag,
                                DiagSource source = {});
    virtual void logDNSProxyEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag,
                                  DiagSource source = {});
    virtual void logDebugEvent(std::string message, std::optional<std::string> value, DiagLogFlag flag,
                               DiagSource source = {});
    virtual void log(DiagnosticsLogType type, std::string message, DiagLogFlag flag,
                     std::optional<std::string> value = std::nullopt, DiagSource source = {});

    // Queues a finished message on the channel of `type` (dropped without one).
    virtual void write(DiagnosticsLogMessage message, DiagnosticsLogType type);

    // ---- Removal and flush ----
    virtual void removeGoogleAnalyticsLogFile();
    // Every channel's files, then the ".log" files of "<base>/wireguard".
    virtual void removeAllLogFiles();
    virtual void removeLogFiles(DiagnosticsLogType type);
    // Waits for the lines queued on the application, api, appAntivirus, googleAnalytics and
    // restricted channels.
    virtual void flushLogFiles();

private:
    struct State;

    void submit(DiagnosticsLogType type, DiagLogFlag flag, std::string message, std::optional<DiagValue> value,
                DiagSource source);
    std::vector<std::filesystem::path> logFiles(const std::string& folder) const;
    void removeLogFile(const std::string& path) const;

    std::shared_ptr<State> state_;
};

} // namespace OVLog
