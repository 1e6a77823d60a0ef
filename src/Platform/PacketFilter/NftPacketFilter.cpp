/*
 * Loads, removes and inspects one nftables table by running the nft tool and turning each run into
 * a status and a text. enable passes a rules file through a chain of checks, each ending the call
 * with its own status, before nft first checks and then loads the resulting script. disable feeds
 * nft a removal script, and the query methods work from nft's listings. All of them go through
 * runNft, using the runner and options the constructor has checked.
 */
#include "Platform/PacketFilter/NftPacketFilter.hpp"

#include "Platform/PacketFilter/NftText.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Platform {

namespace {

// True when nft ended by itself, whatever its exit status. After a failed start, a timeout or a
// signal there is no exit status to go by.
bool nftRan(const CommandResult& result)
{
    return result.termination == CommandResult::Termination::exited;
}

// Status of a run that did not succeed: nft's own exit status, or -1 when it never ended by itself.
int nftFailureStatus(const CommandResult& result)
{
    return nftRan(result) ? result.exitStatus : PacketFilter::toolNotStarted;
}

// Lines our table wrapper puts before the rules' own (see NftText::tableReplacement).
constexpr long scriptHeaderLines = 3;

// The line of the first "<input>:<line>:<columns>: Error" nft reports.
std::optional<long> nftErrorLine(std::string_view errors)
{
    std::size_t start = 0;
    while (start < errors.size()) {
        // Without a final newline find gives npos, which the minimum turns into the end of the
        // text, so the last line is read too.
        const auto end = std::min(errors.find('\n', start), errors.size());
        const std::string_view line = errors.substr(start, end - start);
        if (line.find(": Error") != std::string_view::npos) {
            const auto first = line.find(':');
            if (first != std::string_view::npos) {
                std::size_t i = first + 1;
                long number = 0;
                std::size_t digits = 0;
                // Nine digits at most keep the number inside a 32-bit long. A tenth digit then
                // stands where the colon is expected, and the line is passed over.
                while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 9) {
                    number = number * 10 + (line[i] - '0');
                    ++i;
                    ++digits;
                }
                // For "/dev/stdin:7:3-9: Error: ..." the digits after the first colon give 7 and
                // the next colon confirms it. A line that does not fit this form is skipped and
                // the search goes on.
                if (digits > 0 && i < line.size() && line[i] == ':') {
                    return number;
                }
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string nftFailureText(const CommandResult& result)
{
    switch (result.termination) {
    case CommandResult::Termination::failedToStart:
        return "nft could not be started (errno " + std::to_string(result.startError) + ")";
    case CommandResult::Termination::timedOut:
        return "nft did not finish in time";
    case CommandResult::Termination::signaled:
        return "nft ended by signal " + std::to_string(result.signal);
    case CommandResult::Termination::exited:
        break;
    }
    // nft quotes the offending lines of its input; that input may be a root-only file, so only
    // the status and the first line number it names leave this function.
    std::string text = "nft exited with status " + std::to_string(result.exitStatus);
    if (const auto line = nftErrorLine(result.standardError); line && *line > scriptHeaderLines) {
        text += " at line " + std::to_string(*line - scriptHeaderLines) + " of the rules";
    }
    return text;
}

} // namespace

// Refuses bad options up front, so the other methods use the runner, the nft path and the table
// name without checking them again.
NftPacketFilter::NftPacketFilter(std::shared_ptr<CommandRunner> runner, NftPacketFilterOptions options)
    : runner_(std::move(runner)), options_(std::move(options))
{
    if (!runner_) {
        throw std::invalid_argument("NftPacketFilter: the command runner is null");
    }
    if (!options_.nft.is_absolute()) {
        throw std::invalid_argument("NftPacketFilter: the nft path must be absolute");
    }
    if (!NftText::isValidTableReference(options_.family, options_.tableName)) {
        throw std::invalid_argument("NftPacketFilter: \"" + options_.family + " " + options_.tableName
                                    + "\" is not a table nft takes as a plain name");
    }
}

CommandResult NftPacketFilter::runNft(std::vector<std::string> arguments, std::optional<std::string> input) const
{
    Command command;
    command.executable = options_.nft;
    command.arguments = std::move(arguments);
    command.standardInput = std::move(input);
    // The limit applies to each run by itself, so enable, which runs nft twice, can wait for up to
    // two of them.
    command.timeout = options_.timeout;
    return runner_->run(command);
}

PacketFilterResult NftPacketFilter::enable(const std::filesystem::path& rulesFile)
{
    if (options_.rulesFilePolicy.folder.empty()) {
        return {rulesFileUnsafe, "\"" + rulesFile.string() + "\" refused: no folder of rules files is configured"};
    }
    const auto file = readTrustedFile(rulesFile, options_.rulesFilePolicy);
    if (!file.ok()) {
        // Every outcome other than unsafe is reported as unreadable.
        const int status = file.outcome == TrustedFileRead::Outcome::unsafe ? rulesFileUnsafe : rulesFileUnreadable;
        return {status, file.reason};
    }
    // Done before the contents are wrapped into the table script, so a text that cannot serve as a
    // table body never reaches nft.
    if (const auto problem = NftText::tableBodyProblem(file.contents)) {
        return {rulesInvalid, "\"" + rulesFile.string() + "\": " + *problem};
    }
    // Built once from the contents already read and used for both runs, so a change to the file in
    // between cannot make the loaded rules differ from the checked ones.
    const std::string script = NftText::tableReplacement(options_.family, options_.tableName, file.contents);
    // The check first: nft answers a bad script before the kernel sees any of it.
    const auto checked = runNft({"-c", "-f", "-"}, script);
    if (!checked.succeeded()) {
        return {nftFailureStatus(checked), nftFailureText(checked)};
    }
    // A script that passed the check can still fail to load, so this result is judged as well. nft
    // applies a file as one transaction, so a failed load leaves the earlier rules in place.
    const auto loaded = runNft({"-f", "-"}, script);
    if (!loaded.succeeded()) {
        return {nftFailureStatus(loaded), nftFailureText(loaded)};
    }
    return {0, {}};
}

PacketFilterResult NftPacketFilter::disable()
{
    const auto removed = runNft({"-f", "-"}, NftText::tableRemoval(options_.family, options_.tableName));
    if (!removed.succeeded()) {
        return {nftFailureStatus(removed), nftFailureText(removed)};
    }
    return {0, {}};
}

// Status 0 means the table is there, 1 that it is not, 2 that nft failed, and toolNotStarted that
// it did not end by itself. Listing all tables succeeds even when ours is absent, which keeps
// "disabled" apart from an error.
PacketFilterResult NftPacketFilter::queryEnabled()
{
    const auto listed = runNft({"list", "tables"});
    if (!nftRan(listed)) {
        return {toolNotStarted, {}};
    }
    if (listed.exitStatus != 0) {
        return {2, {}};
    }
    if (NftText::tablesListingNames(listed.standardOutput, options_.family, options_.tableName)) {
        return {0, "Status: Enabled\n"};
    }
    return {1, "Status: Disabled\n"};
}

// nft fails when asked to list a table that does not exist, so a missing table comes back as nft's
// failure status with an empty text, not as an empty rule set.
PacketFilterResult NftPacketFilter::rules()
{
    const auto listed = runNft({"list", "table", options_.family, options_.tableName});
    if (!listed.succeeded()) {
        return {nftFailureStatus(listed), {}};
    }
    return {0, listed.standardOutput};
}

PacketFilterResult NftPacketFilter::rulesContain(std::string_view text)
{
    const auto listed = runNft({"list", "table", options_.family, options_.tableName});
    if (!nftRan(listed)) {
        return {toolNotStarted, {}};
    }
    // nft's own exit status is replaced by 2, because a plain 1, as for a missing table, would
    // read as "text not found". The listing is returned with both 0 and 1.
    if (listed.exitStatus != 0) {
        return {2, {}};
    }
    return {NftText::ruleListingContains(listed.standardOutput, text) ? 0 : 1, listed.standardOutput};
}

} // namespace Platform
