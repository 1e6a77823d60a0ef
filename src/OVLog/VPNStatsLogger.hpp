#pragma once
// The process-wide VPN statistics channel: each text handed to log() becomes one bare line
// (no date, position or label) of the "vpnStats" channel in the application group's
// container, in every component. Files are named, rolled and kept as the diagnostic channels'
// are. Lines keep the order of the calls; secrets in them are redacted like every log text.

#include "OVLog/DiagChannel.hpp"
#include "OVLog/DiagChannelFiles.hpp"
#include "OVLog/DiagValue.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVLog {

class VPNStatsLogger {
public:
    using FileWritingAllowedClosure = std::function<bool()>;

    // The channel of the running component's group container.
    VPNStatsLogger();
    // The channel in `groupContainer`/logs/vpnStats; none without a container.
    explicit VPNStatsLogger(std::optional<std::filesystem::path> groupContainer,
                            std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());
    virtual ~VPNStatsLogger() = default;
    VPNStatsLogger(const VPNStatsLogger&) = delete;
    VPNStatsLogger& operator=(const VPNStatsLogger&) = delete;

    static std::shared_ptr<VPNStatsLogger> shared();
    static void setShared(std::shared_ptr<VPNStatsLogger> instance);

    // Asked for every line, inside its job; an empty function means no closure.
    FileWritingAllowedClosure isFileWritingAllowedClosure() const;
    void setIsFileWritingAllowedClosure(FileWritingAllowedClosure closure);
    virtual bool isFileWritingAllowed() const;

    // The container's "logs" folder (the parent of the channel's folder).
    virtual std::optional<std::filesystem::path> logsDirectory() const;
    // The channel's files, oldest first.
    virtual std::vector<std::filesystem::path> logFilePaths() const;

    virtual void log(std::string message, DiagSource source = {});
    // Removes the channel's files; failures are ignored.
    virtual void removeAllLogFiles();
    // Waits for the lines queued so far.
    virtual void flushLogFiles();

    const std::shared_ptr<DiagChannel>& channel() const noexcept { return channel_; }

private:
    struct State;

    std::shared_ptr<State> state_;
    std::shared_ptr<DiagChannel> channel_;
};

// The VPN statistics channel in a group container; none without one or with a path that cannot
// be percent-decoded.
std::shared_ptr<DiagChannel> makeVPNStatsLog(const std::optional<std::filesystem::path>& groupContainer,
                                             std::shared_ptr<Platform::Clock> clock);

} // namespace OVLog
