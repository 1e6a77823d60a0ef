#pragma once
// The packet-filter and self-unload work behind HelperProtocol.
//
// Packet-filter work runs one request at a time on the serial queue "firewall". Enabling and
// disabling share one throttle window (130 ms opened by an enable, 100 ms by a disable): the
// first request runs at once, a request inside the window waits for its end and replaces the
// one waiting before it, which is answered -1111 and never runs.
//
// Status lines and results go to the application's log proxy taken when the request arrived;
// the text of each line is what the application shows in its diagnostics.

#include "com_orvanta_vuraviziz_macos_direct_helper/HelperProtocol.hpp"

#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTimeInterval.hpp"
#include "Platform/PacketFilter/PacketFilter.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace PrivilegedHelper {

struct FirewallOperationsOptions {
    Platform::DispatchTimeInterval enableThrottleInterval = Platform::DispatchTimeInterval::milliseconds(130);
    Platform::DispatchTimeInterval disableThrottleInterval = Platform::DispatchTimeInterval::milliseconds(100);
    // What unloading the helper's job runs; its exit status is the reply.
    Platform::Command unloadCommand = defaultUnloadCommand();
    // Where refusals of a rules file are written (the helper's own log); stderr when empty.
    std::function<void(const std::string&)> systemLog;

    static Platform::Command defaultUnloadCommand();
};

class FirewallOperations {
public:
    // std::invalid_argument for a null filter or runner.
    FirewallOperations(std::shared_ptr<Platform::PacketFilter> filter, std::shared_ptr<Platform::CommandRunner> runner,
                       FirewallOperationsOptions options = {});
    FirewallOperations(const FirewallOperations&) = delete;
    FirewallOperations& operator=(const FirewallOperations&) = delete;

    // On a global queue: the unload command's exit status, -1 when it could not be run.
    void unloadHelperJob(NumberReply reply);

    // On the firewall queue: the filter's status (0 enabled, 1 not, 2 error) after its status
    // text went to `log`, or none (nothing logged) when nft could not be run.
    void queryFirewallEnabled(std::shared_ptr<AppProtocol> log, std::function<void(std::optional<int>)> continuation);
    // Logs "Any firewall enabled result: <n>\n" and replies n; -1 when the query could not run.
    void anyFirewallEnabled(std::shared_ptr<AppProtocol> log, NumberReply reply);
    // 0 when the filter is enabled and `text` is in our rules, else the first failing status;
    // logs as the application expects (see the source).
    void firewallEnabledMatchingString(std::string text, std::shared_ptr<AppProtocol> log, NumberReply reply);
    // Our rules' listing, "" when none are loaded, on failure or when it is not UTF-8.
    void readFirewallRules(TextReply reply);
    // Throttled: replaces our rules with those of the file URL's file (status 0), or answers
    // why not. A text that is not a local file URL is answered at once (66) and takes no part
    // in throttling.
    void enableFirewall(const std::string& rulesFileURL, NumberReply reply);
    // Throttled: removes our rules (0 also when none were loaded).
    void disableFirewall(NumberReply reply);

    const Platform::DispatchQueue& firewallQueue() const noexcept { return firewallQueue_; }

    // The path of a local file URL ("file:///a%20b" or "file://localhost/a%20b"); none for any
    // other text.
    static std::optional<std::filesystem::path> rulesFilePath(const std::string& fileURL);

private:
    void throttled(Platform::DispatchTimeInterval interval, const NumberReply& reply, std::function<void()> action);
    std::function<void(const std::string&)> systemLog() const;

    std::shared_ptr<Platform::PacketFilter> filter_;
    std::shared_ptr<Platform::CommandRunner> runner_;
    FirewallOperationsOptions options_;
    Platform::DispatchQueue firewallQueue_;
    // The throttle's key: the queue's label, made unique per instance so that instances (tests)
    // never share a window.
    std::string throttleKey_;
};

} // namespace PrivilegedHelper
