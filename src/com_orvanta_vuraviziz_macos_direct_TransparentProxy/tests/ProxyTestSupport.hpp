/*
 * Replaces the surroundings of a proxy session with in-memory or on-disk fakes that tests can
 * inspect. A scoped object installs a logger whose proxy stores each message as text, and tests
 * then search those lines by level and exact wording. Interface lists and process entries are
 * built in the binary and text layouts of the system they imitate. The relay starter notes the
 * configuration of each session it is given and by default lets the session go. Both recorders
 * lock their lists, since sessions may use them from other threads than the test's.
 */
#pragma once
// Shared by the proxy's tests: a logger that keeps its lines, interface lists, a fake /proc
// and a relay step that records the sessions it is given.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"

#include "TransparentProxyShared/InterfaceAddresses.hpp"

#include "OVLog/OVDDLogProxyProtocol.hpp"
#include "OVLog/OVLogger.hpp"

#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ProxyTestSupport {

struct LoggedLine {
    OVLog::LogFlag flag;
    std::string message;
    std::string file;
    std::string function;
};

class RecordingLogProxy : public OVLog::OVDDLogProxyProtocol {
public:
    std::optional<std::string> currentLogFilePath() override { return std::nullopt; }
    std::vector<std::string> sortedLogFilePaths() override { return {}; }
    void log(const OVLog::DeferredMessage& message, OVLog::LogFlag flag, long, const char* file, const char* function, long,
             std::any, std::optional<TimePoint>, const OVLog::OVLogger&, bool) override
    {
        // The deferred message is built here and kept as text, so later reads do not depend on
        // what it refers to. It is built under the lock, so building it must not log through this
        // proxy again. The file and function pointers must not be null, as strings are made from
        // them.
        std::lock_guard lock(mutex_);
        lines_.push_back({flag, message(), file, function});
    }
    void flush() override {}

    std::vector<LoggedLine> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(OVLog::LogFlag flag, const std::string& message) const
    {
        // Searches a copy, so the lock is not held while comparing. Level and whole message must
        // both be equal; a prefix or a part of a line does not match.
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const LoggedLine& line) { return line.flag == flag && line.message == message; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

// Installs a debug-level proxy logger for one test.
class ScopedProxyLog {
public:
    // The proxy is shared between this object and the logger, so its lines stay readable here
    // while sessions write to it.
    ScopedProxyLog() : proxy_(std::make_shared<RecordingLogProxy>())
    {
        auto bundle = std::make_shared<const Platform::Bundle>(std::filesystem::temp_directory_path(), nlohmann::json{});
        TransparentProxy::setProxyLogger(OVLog::OVLogger::make(bundle, proxy_, OVLog::LogLevel::debug, OVLog::LogLevel::debug));
    }
    // Leaves no logger installed rather than the previous one, so two of these must not overlap
    // within a test.
    ~ScopedProxyLog() { TransparentProxy::setProxyLogger(nullptr); }
    // A copy would remove the logger as soon as either of the two was destroyed.
    ScopedProxyLog(const ScopedProxyLog&) = delete;
    ScopedProxyLog& operator=(const ScopedProxyLog&) = delete;

    RecordingLogProxy& proxy() { return *proxy_; }

private:
    std::shared_ptr<RecordingLogProxy> proxy_;
};

inline TransparentProxyShared::InterfaceAddress ipv4InterfaceAddress(const std::string& name, const std::string& address)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr);
    std::vector<std::uint8_t> bytes(sizeof socketAddress);
    std::memcpy(bytes.data(), &socketAddress, sizeof socketAddress);
    return {name, bytes};
}

inline TransparentProxyShared::InterfaceAddressSource fixedInterfaces(std::vector<TransparentProxyShared::InterfaceAddress> list)
{
    // The list is captured by value and copied out on each call. An empty list still comes back as
    // a present value, so this source can show "no interfaces" but not a failed lookup.
    return [list] { return std::optional(list); };
}

// /proc/<pid>/stat with a start time and /proc/<pid>/exe pointing at `executable`.
inline void addFakeProcess(const std::filesystem::path& procRoot, int pid, std::uint64_t startTime, const std::string& executable)
{
    const auto folder = procRoot / std::to_string(pid);
    std::filesystem::create_directories(folder);
    // The start time must stay the 22nd field, where Linux puts it: pid, name and state are
    // followed by 18 values before it. The temporary stream closes at the end of the statement, so
    // the file is complete when the function returns.
    std::ofstream(folder / "stat") << pid << " (app) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << startTime
                                   << " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    // The target need not exist, but an existing link makes this throw, so a pid can be added only
    // once per root.
    std::filesystem::create_symlink(executable, folder / "exe");
}

// The relay step of the sessions under test: records each started session.
class RecordingRelayStarter : public TransparentProxy::ProxyRelayStarter {
public:
    void startTCP(const std::shared_ptr<TransparentProxy::ProxySession>& session,
                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow>&) override
    {
        record(session);
    }
    void startUDP(const std::shared_ptr<TransparentProxy::ProxySession>& session,
                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow>&) override
    {
        record(session);
    }
    std::vector<TransparentProxy::ProxySessionConfig> sessions() const
    {
        std::lock_guard lock(mutex_);
        return sessions_;
    }
    // Keeps the sessions alive as a relay would (off by default: tests watch them go).
    void holdSessions() { hold_ = true; }

private:
    void record(const std::shared_ptr<TransparentProxy::ProxySession>& session)
    {
        std::lock_guard lock(mutex_);
        // Copies the configuration, so it can still be checked after the session is gone.
        sessions_.push_back(session->config());
        // Only sessions started after holdSessions() are kept; they then live as long as this
        // starter.
        if (hold_) {
            held_.push_back(session);
        }
    }
    mutable std::mutex mutex_;
    std::vector<TransparentProxy::ProxySessionConfig> sessions_;
    std::atomic<bool> hold_{false};
    std::vector<std::shared_ptr<TransparentProxy::ProxySession>> held_;
};

} // namespace ProxyTestSupport
