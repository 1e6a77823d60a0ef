#pragma once
// What the helper is told at start: the main application's requirement (who may connect) and
// where its packet filter lives. Read from a trusted file (root's, writable by root alone), as
// one JSON object, strictly:
//
//   {"application": {"path": ..., "sha256": ... | "publicKey": ..., "signature": ...},
//    "nft": "/usr/sbin/nft", "table": "orvanta_firewall", "rulesFolder": "/etc/orvanta/firewall",
//    "unloadCommand": ["/usr/bin/systemctl", "disable", "--now", "<unit>"]}
//
// "application" is required; the rest have these defaults. Unknown keys are refused.

#include "Platform/CodeSigning/Requirement.hpp"
#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/PacketFilter/TrustedFile.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace PrivilegedHelper {

class HelperConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HelperConfiguration {
    Platform::CodeSigning::Requirement application;
    std::filesystem::path nft = "/usr/sbin/nft";
    std::string table = "orvanta_firewall";
    // The one folder rules files are read from: root's, writable by root alone.
    std::filesystem::path rulesFolder = defaultRulesFolder();
    Platform::Command unloadCommand;

    // /etc/orvanta/<service name>.json under the file-system root (OV_ROOT).
    static std::filesystem::path defaultPath();
    // /etc/orvanta/firewall under the file-system root (OV_ROOT).
    static std::filesystem::path defaultRulesFolder();
    // HelperConfigurationError naming the file and the offending key.
    static HelperConfiguration fromJSON(const nlohmann::json& value);
    static HelperConfiguration load(const std::filesystem::path& file, const Platform::TrustedFilePolicy& policy = {});
};

} // namespace PrivilegedHelper
