/*
 * Carries out packet-filter requests and the helper's own unload, each answered through a callback
 * instead of a return value. A status query and the rule search that depends on it run as one step
 * of the serial queue, so no enable or disable gets between them. Enabling and disabling pass a
 * common throttle first, while the unload command runs on a global queue and holds up no filter
 * work. Queued closures keep their own copies of the shared pointers and settings and never refer
 * to the object itself.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/FirewallOperations.hpp"

#include "AsyncPelko/DispatchBridges.hpp"
#include "OVModels/DeepLinks/URL.hpp"
#include "Platform/Text/Utf8.hpp"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace PrivilegedHelper {

namespace {

// The first call returns the label as it is, and later ones add a number: "firewall", then
// "firewall#1", then "firewall#2". The atomic counter keeps keys distinct when instances are built
// on several threads.
std::string uniqueThrottleKey(const std::string& label)
{
    static std::atomic<unsigned long> instances{0};
    const auto instance = instances.fetch_add(1);
    return instance == 0 ? label : label + "#" + std::to_string(instance);
}

} // namespace

// With --now systemctl stops the running unit as well as disabling it for later starts. The unit
// is named after the service name with ".service" added.
Platform::Command FirewallOperationsOptions::defaultUnloadCommand()
{
    Platform::Command command;
    command.executable = "/usr/bin/systemctl";
    command.arguments = {"disable", "--now", std::string(machServiceName) + ".service"};
    command.timeout = std::chrono::seconds(60);
    return command;
}

// The throttle key is built from the queue's label, so firewallQueue_ has to stay declared before
// throttleKey_.
FirewallOperations::FirewallOperations(std::shared_ptr<Platform::PacketFilter> filter,
                                       std::shared_ptr<Platform::CommandRunner> runner,
                                       FirewallOperationsOptions options)
    : filter_(std::move(filter)),
      runner_(std::move(runner)),
      options_(std::move(options)),
      firewallQueue_("firewall"),
      throttleKey_(uniqueThrottleKey(firewallQueue_.label()))
{
    // Checks the members, because the parameters have already been moved from.
    if (!filter_ || !runner_) {
        throw std::invalid_argument("FirewallOperations: the packet filter and the command runner are required");
    }
}

// Returns the function by value, so a queued action can keep it however long it waits. Lines come
// without a line break; the fallback adds one.
std::function<void(const std::string&)> FirewallOperations::systemLog() const
{
    if (options_.systemLog) {
        return options_.systemLog;
    }
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

void FirewallOperations::unloadHelperJob(NumberReply reply)
{
    // A global queue is used because the command may take up to its timeout, which would block
    // every filter request on the serial queue.
    Platform::DispatchQueue::global().async([runner = runner_, command = options_.unloadCommand, reply = std::move(reply)] {
        const auto result = runner->run(command);
        // Only a normal exit has a status to pass on; any other way of ending gets the same reply
        // as a tool that did not start.
        reply(result.termination == Platform::CommandResult::Termination::exited ? result.exitStatus
                                                                                : ReplyStatus::toolNotStarted);
    });
}

// The continuation runs on the firewall queue inside the same step as the query. Callers may
// therefore go on using the filter there without queueing again.
void FirewallOperations::queryFirewallEnabled(std::shared_ptr<AppProtocol> log,
                                              std::function<void(std::optional<int>)> continuation)
{
    firewallQueue_.async([filter = filter_, log = std::move(log), continuation = std::move(continuation)] {
        const auto status = filter->queryEnabled();
        if (status.status == Platform::PacketFilter::toolNotStarted) {
            continuation(std::nullopt);
            return;
        }
        // The log proxy may be null, and empty output would only add a blank entry.
        if (log && !status.output.empty()) {
            log->log(status.output);
        }
        continuation(status.status);
    });
}

void FirewallOperations::anyFirewallEnabled(std::shared_ptr<AppProtocol> log, NumberReply reply)
{
    // The log is needed twice: the query writes the filter's own text first, then the result line
    // follows from here.
    queryFirewallEnabled(log, [log, reply = std::move(reply)](std::optional<int> status) {
        if (!status) {
            reply(ReplyStatus::toolNotStarted);
            return;
        }
        if (log) {
            log->log("Any firewall enabled result: " + std::to_string(*status) + "\n");
        }
        reply(*status);
    });
}

void FirewallOperations::firewallEnabledMatchingString(std::string text, std::shared_ptr<AppProtocol> log,
                                                       NumberReply reply)
{
    auto continuation = [filter = filter_, text = std::move(text), log, reply = std::move(reply)](std::optional<int> status) {
        if (!status) {
            reply(ReplyStatus::toolNotStarted);
            return;
        }
        // Held back until the outcome is known. With the filter enabled and the text missing
        // (status 1), one entry holds "Firewall enabled result: 0", the search output and "Server
        // address present result: 1". When the text is found, this line is not logged at all.
        std::string pending = "Firewall enabled result: " + std::to_string(*status) + "\n";
        if (*status != 0) {
            if (log) {
                log->log(pending);
            }
            reply(*status);
            return;
        }
        // Still on the firewall queue: the rules are read by the same serial step.
        const auto found = filter->rulesContain(text);
        if (found.status == Platform::PacketFilter::toolNotStarted) {
            reply(ReplyStatus::toolNotStarted);
            return;
        }
        if (found.status != 0 && log) {
            pending += found.output;
            pending += "Server address present result: " + std::to_string(found.status);
            log->log(pending);
        }
        reply(found.status);
    };
    queryFirewallEnabled(log, std::move(continuation));
}

void FirewallOperations::readFirewallRules(TextReply reply)
{
    firewallQueue_.async([filter = filter_, reply = std::move(reply)] {
        auto listed = filter->rules();
        // A failed listing and one that is not valid UTF-8 both become an empty text, so the
        // caller cannot tell them from having no rules.
        if (listed.status != 0 || !Platform::Utf8::isValid(listed.output)) {
            reply("");
            return;
        }
        reply(std::move(listed.output));
    });
}

// A request that is replaced while waiting is answered through `reply`; one that runs must answer
// from within `action`. Both kinds of request use the same key, so an enable can replace a waiting
// disable and the other way round.
void FirewallOperations::throttled(Platform::DispatchTimeInterval interval, const NumberReply& reply,
                                   std::function<void()> action)
{
    AsyncPelko::throttle(firewallQueue_, interval, AsyncPelko::AnyHashable(throttleKey_),
                         [reply] { reply(ReplyStatus::throttled); }, std::move(action));
}

void FirewallOperations::enableFirewall(const std::string& rulesFileURL, NumberReply reply)
{
    // Checked before the throttle, so a URL that cannot be used does not push out a valid request
    // that is waiting.
    const auto path = rulesFilePath(rulesFileURL);
    if (!path) {
        systemLog()("Firewall rules refused: \"" + rulesFileURL + "\" is not a local file URL");
        reply(Platform::PacketFilter::rulesFileUnreadable);
        return;
    }
    throttled(options_.enableThrottleInterval, reply, [filter = filter_, log = systemLog(), path = *path, reply] {
        const auto result = filter->enable(path);
        // Only a failure that produced output is logged; the status is replied either way.
        if (!result.succeeded() && !result.output.empty()) {
            log("Firewall rules not loaded: " + result.output);
        }
        reply(result.status);
    });
}

void FirewallOperations::disableFirewall(NumberReply reply)
{
    throttled(options_.disableThrottleInterval, reply, [filter = filter_, reply] { reply(filter->disable().status); });
}

std::optional<std::filesystem::path> FirewallOperations::rulesFilePath(const std::string& fileURL)
{
    const auto url = OVModels::URL::fromString(fileURL);
    if (!url) {
        return std::nullopt;
    }
    const auto components = OVModels::URLComponents::fromURL(*url);
    // A port, query or fragment has no meaning for a local file, so such a URL is refused instead
    // of having that part ignored.
    if (!components || components->scheme != "file" || components->port || components->queryItems
        || components->fragment) {
        return std::nullopt;
    }
    if (!components->host || (!components->host->empty() && *components->host != "localhost")) {
        return std::nullopt;
    }
    const std::string path = components->path();
    // Only an absolute path is accepted, since a relative one would depend on the helper's working
    // directory. A NUL character would cut the path short wherever it is passed on as a C string.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return std::filesystem::path(path);
}

} // namespace PrivilegedHelper
