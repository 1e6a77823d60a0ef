/*
 * Builds the helper's start-up settings from a JSON file, or throws HelperConfigurationError. load
 * reads the file under the given policy, parses it and passes the value to fromJSON, which starts
 * from the defaults and overwrites them key by key. The two default paths are both placed under
 * the file-system root, so changing that root moves them together.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperConfiguration.hpp"

#include "com_orvanta_vuraviziz_macos_direct_helper/FirewallOperations.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperProtocol.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Support/Coding/JSON.hpp"

namespace PrivilegedHelper {

std::filesystem::path HelperConfiguration::defaultPath()
{
    return Platform::FileSystemLayout::root() / "etc" / "orvanta" / (std::string(machServiceName) + ".json");
}

std::filesystem::path HelperConfiguration::defaultRulesFolder()
{
    return Platform::FileSystemLayout::root() / "etc" / "orvanta" / "firewall";
}

HelperConfiguration HelperConfiguration::fromJSON(const nlohmann::json& value)
{
    if (!value.is_object()) {
        throw HelperConfigurationError("the helper configuration is not a JSON object");
    }
    HelperConfiguration configuration;
    // The other optional members get their defaults in the struct; this one has none there and
    // must be set before the keys are read.
    configuration.unloadCommand = FirewallOperationsOptions::defaultUnloadCommand();
    // A default-constructed requirement does not show whether the key was present, so that is
    // tracked separately.
    bool hasApplication = false;
    for (const auto& [key, member] : value.items()) {
        if (key == "application") {
            try {
                configuration.application = Platform::CodeSigning::Requirement::fromJSON(member);
            } catch (const std::exception& error) {
                throw HelperConfigurationError(std::string("\"application\": ") + error.what());
            }
            hasApplication = true;
        } else if (key == "nft") {
            // The type test comes first because get<std::string>() throws the JSON library's own
            // error on any other type. A relative path such as "nft" is refused.
            if (!member.is_string() || !std::filesystem::path(member.get<std::string>()).is_absolute()) {
                throw HelperConfigurationError("\"nft\" must be an absolute path");
            }
            configuration.nft = member.get<std::string>();
        } else if (key == "rulesFolder") {
            if (!member.is_string() || !std::filesystem::path(member.get<std::string>()).is_absolute()) {
                throw HelperConfigurationError("\"rulesFolder\" must be an absolute path");
            }
            // Normalised as text only, without looking at the disk: "/etc/orvanta/x/../firewall"
            // becomes "/etc/orvanta/firewall".
            configuration.rulesFolder = std::filesystem::path(member.get<std::string>()).lexically_normal();
        } else if (key == "table") {
            if (!member.is_string()) {
                throw HelperConfigurationError("\"table\" must be a text");
            }
            configuration.table = member.get<std::string>();
        } else if (key == "unloadCommand") {
            if (!member.is_array() || member.empty()) {
                throw HelperConfigurationError("\"unloadCommand\" must be a non-empty list of texts");
            }
            // Collected and checked in full before the default command is touched. The list is
            // known not to be empty, so front() below is valid.
            std::vector<std::string> argv;
            for (const auto& item : member) {
                if (!item.is_string()) {
                    throw HelperConfigurationError("\"unloadCommand\" must be a non-empty list of texts");
                }
                argv.push_back(item.get<std::string>());
            }
            if (!std::filesystem::path(argv.front()).is_absolute()) {
                throw HelperConfigurationError("\"unloadCommand\" must start with an absolute path");
            }
            // The first text is the program and the rest its arguments: ["/usr/bin/systemctl",
            // "disable", "--now"] gives that executable and two arguments. An omitted argument is
            // not filled in from the default.
            configuration.unloadCommand.executable = argv.front();
            configuration.unloadCommand.arguments.assign(argv.begin() + 1, argv.end());
        } else {
            // A misspelt key such as "rulesfolder" ends here instead of silently leaving the
            // default in force.
            throw HelperConfigurationError("unknown key \"" + key + "\" in the helper configuration");
        }
    }
    if (!hasApplication) {
        throw HelperConfigurationError("the helper configuration names no \"application\"");
    }
    return configuration;
}

HelperConfiguration HelperConfiguration::load(const std::filesystem::path& file, const Platform::TrustedFilePolicy& policy)
{
    const auto read = Platform::readTrustedFile(file, policy);
    // The reason is passed on as the reader worded it; the two later failures get the file name
    // put in front.
    if (!read.ok()) {
        throw HelperConfigurationError(read.reason);
    }
    nlohmann::json value;
    try {
        // The strict parser: a repeated key is an error, not a silent override.
        value = Support::Coding::parseJSON(read.contents);
    } catch (const std::exception& error) {
        throw HelperConfigurationError("\"" + file.string() + "\" is not JSON: " + error.what());
    }
    try {
        return fromJSON(value);
    } catch (const HelperConfigurationError& error) {
        throw HelperConfigurationError("\"" + file.string() + "\": " + error.what());
    }
}

} // namespace PrivilegedHelper
