#pragma once
// PacketFilter on nftables: our table, by default "inet orvanta_firewall", is loaded, listed
// and removed through `nft`, started by a CommandRunner with argument vectors only; the scripts
// travel on nft's standard input, so no file path of ours reaches it.
//
// Enabling reads the rules file once (a trusted file: see TrustedFile.hpp), wraps its text as
// the body of our table, has `nft -c` check the replacement and only then loads it; the load
// is one transaction, so a failure at any step leaves the table that was in force.

#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/PacketFilter/PacketFilter.hpp"
#include "Platform/PacketFilter/TrustedFile.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace Platform {

struct NftPacketFilterOptions {
    std::filesystem::path nft = "/usr/sbin/nft";
    std::string family = "inet";
    std::string tableName = "orvanta_firewall";
    // Rules files are read only from the policy's folder; without one, every file is refused.
    TrustedFilePolicy rulesFilePolicy;
    // nft is killed and the operation answers -1 when it takes longer.
    Clock::Duration timeout = std::chrono::seconds(10);
};

class NftPacketFilter final : public PacketFilter {
public:
    // std::invalid_argument for a null runner, a relative nft path or a family or table name
    // that is not a plain identifier.
    explicit NftPacketFilter(std::shared_ptr<CommandRunner> runner, NftPacketFilterOptions options = {});

    PacketFilterResult enable(const std::filesystem::path& rulesFile) override;
    PacketFilterResult disable() override;
    PacketFilterResult queryEnabled() override;
    PacketFilterResult rules() override;
    PacketFilterResult rulesContain(std::string_view text) override;

    const NftPacketFilterOptions& options() const noexcept { return options_; }

private:
    CommandResult runNft(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) const;

    std::shared_ptr<CommandRunner> runner_;
    NftPacketFilterOptions options_;
};

} // namespace Platform
