// The transparent proxy program: parses its arguments, assembles the provider over the
// configuration file, serves provider messages on its socket and runs the main queue until
// SIGINT or SIGTERM.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/AppMessageServer.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ConfigurationFileProviderHost.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/OVTransparentProxyProvider.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyFactory.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/OVDDLogProxy.hpp"
#include "OVLog/OVLogger.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/DirectBuild.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NetworkExtension/TransparentProxyFlowSource.hpp"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <string>
#include <vector>
#include <thread>

namespace {

// Null when the logger cannot be built: the program then runs without a log, and the reason goes
// to standard error.
std::shared_ptr<OVLog::OVLogger> makeProxyLogger(OVLog::LogLevel level)
{
    try {
        auto bundle = Platform::Bundle::main();
        auto proxy = OVLog::OVDDLogProxy::shared(OVModels::Constants::mainFileManagerApplicationGroupID(), bundle);
        return OVLog::OVLogger::make(bundle, proxy, level, level);
    } catch (const std::exception& error) {
        std::cerr << "TransparentProxy: logging unavailable: " << error.what() << '\n';
        return nullptr;
    }
}

// Set by the first SIGINT or SIGTERM: whatever the start is doing gives up.
std::atomic<bool> stopRequested{false};

// SIGINT and SIGTERM end the main queue (or a start still under way); blocked before any
// thread starts, so only this waiter takes them.
void stopMainOnTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Waits for one signal and ends. The flag is set before the main queue is stopped, so a start
    // still under way sees the request. Nobody joins the thread, hence the detach.
    std::thread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        stopRequested.store(true);
        Platform::stopMain();
    }).detach();
}

// "host:port" or "[v6 host]:port".
std::optional<Platform::NetworkExtension::NWHostEndpoint> parseResolverEndpoint(const std::string& text)
{
    // Splits at the last colon, since a v6 host has colons of its own: "[::1]:53" gives the host
    // "::1" and the port "53". An empty host or an empty port is refused; the port stays text.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return Platform::NetworkExtension::NWHostEndpoint{host, text.substr(colon + 1)};
}

// "value" or "value/mask", each decimal or 0x-hexadecimal; a value alone has the full mask.
std::optional<Platform::NetworkExtension::TransparentProxyMark> parseMark(const std::string& text)
{
    const auto number = [](const std::string& part) -> std::optional<std::uint32_t> {
        if (part.empty()) {
            return std::nullopt;
        }
        try {
            // Base 0 goes by the prefix: "0x10" is 16, "10" is 10 and "010" is octal 8.
            std::size_t used = 0;
            const unsigned long long value = std::stoull(part, &used, 0);
            // stoull stops at the first character it cannot use, so "12ab" would pass as 12
            // without the length check. It also accepts a minus sign and wraps the value around,
            // which is why signs are refused. Marks have 32 bits, so larger values are refused
            // too.
            if (used != part.size() || value > 0xffffffffull || part.front() == '-' || part.front() == '+') {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(value);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto slash = text.find('/');
    // Without a slash, substr takes the whole text. "0x10/0xff" gives value 16 and mask 255, "16"
    // gets the full mask, and "16/" is refused because its mask is empty.
    const auto value = number(text.substr(0, slash));
    const auto mask = slash == std::string::npos ? std::optional<std::uint32_t>(0xffffffffu) : number(text.substr(slash + 1));
    if (!value || !mask) {
        return std::nullopt;
    }
    return Platform::NetworkExtension::TransparentProxyMark{*value, *mask};
}

// Every relayed flow holds descriptors; the soft limit's usual 1024 is far below what the
// service may use, so it takes what the hard limit allows.
void raiseDescriptorLimit()
{
    rlimit limit{};
    // Nothing to do when the soft limit already equals the hard one. A failure is only reported;
    // the program goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::cerr << "TransparentProxy: cannot raise the descriptor limit: " << std::strerror(errno) << '\n';
        }
    }
}

} // namespace

// Checks the arguments first, before anything has been started, then builds logger, host, optional
// flow source and provider, and finally waits in the main queue. Returns 2 for a bad argument or
// configuration and 1 when interception, the provider or the message socket cannot start. An
// orderly stop by signal gives 0.
int main(int argc, char** argv)
{
    CLI::App app{"Transparent proxy: relays the flows that leave the VPN tunnel"};
    std::string configurationFile;
    std::string socketPath = TransparentProxy::AppMessageServer::defaultSocketPath().string();
    OVLog::LogLevel logLevel = OVLog::LogLevel::off;
    const std::map<std::string, OVLog::LogLevel> levels{{"off", OVLog::LogLevel::off},
                                                        {"error", OVLog::LogLevel::error},
                                                        {"warning", OVLog::LogLevel::warning},
                                                        {"info", OVLog::LogLevel::info},
                                                        {"debug", OVLog::LogLevel::debug}};
    // Checked when it is read, through the descriptor read from.
    app.add_option("-c,--config", configurationFile, "provider configuration file: {\"proxyConfig\": {...}} (required)");
    app.add_option("--socket", socketPath, "Unix socket for provider messages");
    std::string requirementFile = TransparentProxy::AppMessageServer::defaultRequirementPath().string();
    app.add_option("--app-requirement", requirementFile, "the application's requirement: who may send provider messages");
    // The transformer replaces the given name by its enum value while parsing.
    app.add_option("--log-level", logLevel, "off, error, warning, info or debug")->transform(CLI::CheckedTransformer(levels));
    std::string dnsRedirect;
    app.add_option("--dns-redirect", dnsRedirect, "where queries for bypassed names go (host:port; default 1.1.1.1:53)");
    bool intercept = false;
    app.add_flag("--intercept", intercept, "take this network namespace's traffic (nftables, TPROXY; needs root)");
    std::vector<std::string> exemptMarks;
    app.add_option("--exempt-mark", exemptMarks, "the VPN's own packets, never taken: mark or mark/mask (repeatable)");
    std::vector<std::string> exemptCgroups;
    app.add_option("--exempt-cgroup", exemptCgroups, "the VPN's own processes, never taken: cgroup v2 path (repeatable)");
    std::vector<std::string> exemptExecutables;
    app.add_option("--exempt-executable", exemptExecutables, "the VPN's own processes, never taken: executable path (repeatable)");
    bool cleanup = false;
    app.add_flag("--cleanup", cleanup, "remove what interception left behind (table, routing rule) and exit: the service's stop hook");
    // Returns from main by itself on a parse error or a request for help.
    CLI11_PARSE(app, argc, argv);

    Platform::NetworkExtension::TransparentProxyFlowSourceOptions sourceOptions;
    for (const auto& text : exemptMarks) {
        const auto mark = parseMark(text);
        if (!mark) {
            std::cerr << "TransparentProxy: --exempt-mark wants mark or mark/mask, not " << text << '\n';
            return 2;
        }
        sourceOptions.table.exemptMarks.push_back(*mark);
    }
    sourceOptions.table.exemptCgroups = exemptCgroups;
    // Looks the logger up at each call, because this function is made before the logger is set and
    // there may be none at all. Standard error gets the text in either case.
    sourceOptions.warning = [](const std::string& text) {
        std::cerr << "TransparentProxy: " << text << '\n';
        if (auto log = TransparentProxy::proxyLogger()) {
            log->warning(text, 0, "TransparentProxyFlowSource", "setTunnelNetworkSettings(_:completionHandler:)");
        }
    };
    sourceOptions.exemptExecutables = exemptExecutables;
    // Comes before the check for --config, so the stop hook needs no configuration file. It also
    // comes before the signal, logger and provider setup, none of which the removal waits for.
    if (cleanup) {
        Platform::NetworkExtension::TransparentProxyFlowSource::removeLeftovers(sourceOptions);
        return 0;
    }
    // Checked by hand, not declared as a required option, because the parser would then refuse
    // --cleanup on its own.
    if (configurationFile.empty()) {
        std::cerr << "TransparentProxy: --config is required\n";
        return 2;
    }

    TransparentProxy::ProxyFlowHandlerEnvironment environment;
    // Left out, the environment keeps the resolver it was constructed with.
    if (!dnsRedirect.empty()) {
        const auto endpoint = parseResolverEndpoint(dnsRedirect);
        if (!endpoint) {
            std::cerr << "TransparentProxy: --dns-redirect wants host:port, not " << dnsRedirect << '\n';
            return 2;
        }
        environment.redirectResolver = *endpoint;
    }
    // Put in place before the provider is made and started.
    TransparentProxy::TransparentProxyFactory::setFlowHandlerEnvironment(std::move(environment));

    // A new thread inherits the signal mask of the one that creates it, so this has to precede the
    // logger, host, source and provider, any of which may start threads.
    stopMainOnTerminationSignals();
    raiseDescriptorLimit();

    TransparentProxy::setProxyLogger(makeProxyLogger(logLevel));
    // The two libraries keep a flag each; both are set before the host and the provider exist.
    OVModels::kDIRECT.store(true);
    OVLog::kDIRECT.store(true);

    std::shared_ptr<TransparentProxy::ConfigurationFileProviderHost> host;
    try {
        // The host gets the address of the stop flag, which has static storage and so outlives it.
        // A configuration it cannot accept ends the program here.
        host = std::make_shared<TransparentProxy::ConfigurationFileProviderHost>(configurationFile, &stopRequested);
    } catch (const std::exception& error) {
        std::cerr << "TransparentProxy: " << error.what() << '\n';
        return 2;
    }
    auto provider = std::make_shared<TransparentProxy::OVTransparentProxyProvider>();
    std::shared_ptr<Platform::NetworkExtension::TransparentProxyFlowSource> source;
    // With interception the source stands between provider and host: it wraps the host, and the
    // provider is attached to the source instead. It starts before the provider does, so a kernel
    // setup that fails ends the program before any proxy start.
    if (intercept) {
        // The source carries the settings to the kernel and hands the provider its flows.
        source = std::make_shared<Platform::NetworkExtension::TransparentProxyFlowSource>(host, sourceOptions);
        provider->attachHost(source);
        if (auto error = source->start(provider)) {
            std::cerr << "TransparentProxy: cannot intercept: " << error->localizedDescription() << '\n';
            return 1;
        }
    } else {
        provider->attachHost(host);
    }

    // Declared out here because the start's completion fills them in by reference. Both are
    // touched only on the main queue and after it has ended, so they need no lock.
    std::unique_ptr<TransparentProxy::AppMessageServer> server;
    int exitCode = 0;
    provider->startProxyWithOptions(std::nullopt, [&](std::optional<Platform::Error> error) {
        // Moves to the main queue whatever thread the completion came on. The error is copied,
        // since the outer call has returned by the time this runs.
        Platform::DispatchQueue::main().async([&, error] {
            if (error) {
                std::cerr << "TransparentProxy: start failed: " << error->localizedDescription() << '\n';
                exitCode = 1;
                Platform::stopMain();
                return;
            }
            try {
                // The server's handler must not keep the provider alive. If the provider is gone,
                // the sender still gets an empty reply instead of waiting for one.
                std::weak_ptr<TransparentProxy::OVTransparentProxyProvider> weakProvider = provider;
                // Made only after a successful start, so no message can reach a provider that is
                // not yet running.
                server = std::make_unique<TransparentProxy::AppMessageServer>(
                    socketPath, [weakProvider](TransparentProxy::AppMessageServer::Data message,
                                               TransparentProxy::AppMessageServer::Reply reply) {
                        if (auto strong = weakProvider.lock()) {
                            strong->handleAppMessage(std::move(message), std::move(reply));
                        } else {
                            reply(std::nullopt);
                        }
                    },
                    TransparentProxy::AppMessageServerAccess::fromRequirementFile(requirementFile));
                // endl flushes, so whoever reads the output through a pipe learns at once that the
                // socket is ready.
                std::cout << "TransparentProxy: listening on " << server->socketPath().string() << std::endl;
            } catch (const std::exception& error) {
                // Without its message socket the program does not stay up: it takes the same way
                // out as a failed start.
                std::cerr << "TransparentProxy: cannot listen on " << socketPath << ": " << error.what() << '\n';
                exitCode = 1;
                Platform::stopMain();
            }
        });
    });

    // Blocks until stopMain is called, by the signal waiter or by one of the failures above.
    Platform::dispatchMain();
    // The server goes first, so that no new message reaches a provider being stopped. The source,
    // present only with --intercept, is stopped after the provider that takes its flows.
    server.reset();
    provider->stopProxyWithReason(Platform::NetworkExtension::NEProviderStopReason::userInitiated, [] {});
    if (source) {
        source->stop();
    }
    return exitCode;
}
