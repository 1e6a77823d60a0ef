#pragma once
// The host's packet filter as the firewall helper drives it: one table of ours, replaced or
// removed as a whole, never the rest of the ruleset (other components keep tables of their own).
//
// Every operation answers a status in the helper's numbering: 0 or a tool's exit status, -1 when
// the tool could not be started or did not end by itself. A rules file refused before any tool
// ran answers one of the sysexits-style codes below, so a caller can tell the reasons apart
// from nft's own 1.

#include <filesystem>
#include <string>
#include <string_view>

namespace Platform {

struct PacketFilterResult {
    int status = 0;
    // What the operation reports: the status line, the rule listing, or why it failed.
    std::string output;

    bool succeeded() const noexcept { return status == 0; }
};

class PacketFilter {
public:
    static constexpr int toolNotStarted = -1;
    // The rules file is missing or cannot be read.
    static constexpr int rulesFileUnreadable = 66;
    // The rules file is not a regular file owned by the trusted owner and writable by it alone,
    // is reached through a symbolic link, or is too large.
    static constexpr int rulesFileUnsafe = 77;
    // The rules are not a table body of ours (they would close our table or pull other files in).
    static constexpr int rulesInvalid = 65;

    virtual ~PacketFilter() = default;

    // Reads the rules (the body of our table) from `rulesFile`, checks the replacement, then
    // replaces our table with it in one transaction. Whatever fails, the table in force before
    // stays in force.
    virtual PacketFilterResult enable(const std::filesystem::path& rulesFile) = 0;
    // Removes our table; 0 also when it was not loaded.
    virtual PacketFilterResult disable() = 0;
    // 0 when our table is loaded, 1 when it is not, 2 when the ruleset could not be listed;
    // output: "Status: Enabled\n" or "Status: Disabled\n" (empty on failure).
    virtual PacketFilterResult queryEnabled() = 0;
    // 0 with our table's listing; otherwise nft's status (1 also when the table is not loaded)
    // or -1, with "".
    virtual PacketFilterResult rules() = 0;
    // 0 when `text` occurs in our table's listing as whole words (NftText::ruleListingContains),
    // 1 when it does not; 2 when the table could not be listed (it is not loaded), -1 when nft
    // could not be run. output: the listing that was searched.
    virtual PacketFilterResult rulesContain(std::string_view text) = 0;
};

} // namespace Platform
