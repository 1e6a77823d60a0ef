// The privileged firewall helper: reads its configuration, serves the main application on its
// service socket and ends once the last application connection has gone.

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

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>

int main(int argc, char** argv)
{
    CLI::App app{"Firewall helper: switches the packet filter for the main application"};
    std::string configurationFile = PrivilegedHelper::HelperConfiguration::defaultPath().string();
    app.add_option("-c,--config", configurationFile, "configuration file (root's, JSON)");
    CLI11_PARSE(app, argc, argv);

    std::signal(SIGPIPE, SIG_IGN);
    try {
        const auto configuration = PrivilegedHelper::HelperConfiguration::load(configurationFile);
        auto runner = Platform::CommandRunner::system();
        Platform::NftPacketFilterOptions filterOptions;
        filterOptions.nft = configuration.nft;
        filterOptions.tableName = configuration.table;
        auto filter = std::make_shared<Platform::NftPacketFilter>(runner, filterOptions);
        PrivilegedHelper::FirewallOperationsOptions firewallOptions;
        firewallOptions.unloadCommand = configuration.unloadCommand;
        auto firewall = std::make_shared<PrivilegedHelper::FirewallOperations>(filter, runner, firewallOptions);
        auto authorization = std::make_shared<PrivilegedHelper::HelperAuthorization>(
            std::make_shared<Platform::CodeSigning::ProcCodeSigningChecker>(), configuration.application);
        auto helper = PrivilegedHelper::Helper::make(authorization, firewall, Platform::Bundle::main());
        return helper->run(*Platform::RunLoop::current());
    } catch (const std::exception& error) {
        std::cerr << "helper: " << error.what() << '\n';
        return 1;
    }
}
