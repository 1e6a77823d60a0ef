// The privileged firewall helper: reads its configuration, serves the main application on its
// service socket and ends once the last application connection has gone. Started by its socket
// unit it serves the listening socket systemd passes (LISTEN_FDS); started by hand it binds its own.

#include "com_orvanta_vuraviziz_macos_direct_helper/FirewallOperations.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/Helper.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperAuthorization.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperConfiguration.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/PacketFilter/NftPacketFilter.hpp"
#include "Platform/RunLoop.hpp"

#include <CLI/CLI.hpp>
#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

// Builds the parts in order of dependency: configuration, packet filter, firewall operations,
// authorization, then the helper. The exit status is that of run, or 1 when a standard exception
// ends the set-up or the run.
int main(int argc, char** argv)
{
    CLI::App app{"Firewall helper: switches the packet filter for the main application"};
    std::string configurationFile = PrivilegedHelper::HelperConfiguration::defaultPath().string();
    app.add_option("-c,--config", configurationFile, "configuration file (root's, JSON)");
    // The macro returns from main by itself for --help and for bad options, so nothing below runs
    // in those cases.
    CLI11_PARSE(app, argc, argv);

    // Writing to a socket whose peer has closed would otherwise raise SIGPIPE and end the process;
    // ignored, the write fails with EPIPE instead. This has to be in place before the first
    // connection.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const auto configuration = PrivilegedHelper::HelperConfiguration::load(configurationFile);
        auto runner = Platform::CommandRunner::system();
        Platform::NftPacketFilterOptions filterOptions;
        filterOptions.nft = configuration.nft;
        filterOptions.tableName = configuration.table;
        filterOptions.rulesFilePolicy.folder = configuration.rulesFolder;
        // The filter and the firewall operations share one command runner.
        auto filter = std::make_shared<Platform::NftPacketFilter>(runner, filterOptions);
        PrivilegedHelper::FirewallOperationsOptions firewallOptions;
        firewallOptions.unloadCommand = configuration.unloadCommand;
        auto firewall = std::make_shared<PrivilegedHelper::FirewallOperations>(filter, runner, firewallOptions);
        auto authorization = std::make_shared<PrivilegedHelper::HelperAuthorization>(
            std::make_shared<Platform::CodeSigning::ProcCodeSigningChecker>(), configuration.application);
        PrivilegedHelper::HelperOptions helperOptions;
        // Also clears LISTEN_* so that no command the helper runs takes them for its own.
        const int passed = sd_listen_fds(1);
        // A negative result is an errno value with its sign turned, hence the minus in strerror.
        if (passed < 0) {
            throw std::runtime_error(std::string("cannot take the sockets the service manager passed: ") +
                                     std::strerror(-passed));
        }
        // The listener options take a single descriptor, so a second socket would go unserved; the
        // start fails instead.
        if (passed > 1) {
            throw std::runtime_error("the service manager passed " + std::to_string(passed) +
                                     " sockets; the helper serves one");
        }
        if (passed == 1) {
            // Passed descriptors are numbered upwards from SD_LISTEN_FDS_START, so a single one
            // has exactly that number. It must be set before make, which creates the listener from
            // these options. With none passed the field keeps its default.
            helperOptions.listenerOptions.adoptedDescriptor = SD_LISTEN_FDS_START;
        }
        auto helper = PrivilegedHelper::Helper::make(authorization, firewall, Platform::Bundle::main(),
                                                     std::move(helperOptions));
        // The local shared pointer keeps the helper alive while the loop runs, since the delegate,
        // the interface and the invalidation handlers hold it only weakly.
        return helper->run(*Platform::RunLoop::current());
    } catch (const std::exception& error) {
        // Configuration errors, a refused socket count and failures while creating the listener
        // all arrive here and leave one line on stderr.
        std::cerr << "helper: " << error.what() << '\n';
        return 1;
    }
}
