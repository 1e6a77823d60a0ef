/*
 * Tests the nftables packet filter from its text helpers up to the whole filter object, without
 * running nft. The text tests fix which table bodies are accepted, what scripts are built and how
 * listings are searched. The file tests create real files under a temporary root and read them
 * back through a policy that trusts the current user. The filter tests join both parts: a scripted
 * runner stands in for nft, a test queues each expected command before the call that issues it,
 * and the recorded runs show what went to standard input.
 */
#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"
#include "Platform/PacketFilter/NftPacketFilter.hpp"
#include "Platform/PacketFilter/NftText.hpp"
#include "Platform/PacketFilter/TrustedFile.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Platform::CommandResult;
using Platform::NftPacketFilter;
using Platform::PacketFilter;
using Platform::ScriptedCommandRunner;
namespace NftText = Platform::NftText;

// The options test at the end shows that a relative path is refused, so the expected command lines
// start with this absolute one.
constexpr const char* kPacketFilterNft = "/usr/sbin/nft";

// A listing as `nft list table` prints it.
const std::string kPacketFilterListing = "table inet orvanta_firewall {\n"
                             "\tset blocked {\n"
                             "\t\ttype ipv4_addr\n"
                             "\t\telements = { 10.0.0.1, 10.0.0.12,\n"
                             "\t\t\t     192.168.4.0/24 }\n"
                             "\t}\n"
                             "\tchain output {\n"
                             "\t\ttype filter hook output priority filter; policy accept;\n"
                             "\t\tip daddr @blocked drop comment \"block list\"\n"
                             "\t}\n"
                             "}\n";

// tableReplacement() pastes a body between the braces of our table, so a body must balance its own
// braces. One closing brace too many would end the table and let the rest act on the whole
// ruleset.
TEST(PacketFilterText, TableBodiesThatStayInsideOurTable)
{
    struct Case {
        const char* body;
        bool accepted;
    };
    // The first refused body has one closing and one opening brace, so a mere count would balance;
    // it fails because the depth drops below zero at its first character. The include rows have no
    // brace out of place: nft would replace that line with the text of another file, which a check
    // of this body cannot see.
    const std::vector<Case> cases = {
        {"", true},
        {"chain output { type filter hook output priority 0; policy accept; }", true},
        {"set s { type ipv4_addr; elements = { 10.0.0.1 } }\nchain c { ip daddr @s drop; }", true},
        // Braces in strings and comments do not count.
        {"chain c { ip daddr 10.0.0.1 drop comment \"} table ip other {\"; }", true},
        {"# } delete table ip other\nchain c { }", true},
        {"chain c { }\n# a trailing comment without a line end", true},
        // Closing our table early to act on the rest of the ruleset.
        {"}\ndelete table ip other\ntable inet orvanta_firewall {", false},
        {"chain c { } }", false},
        {"chain c {", false},
        {"chain c { comment \"unterminated }", false},
        {"include \"/etc/other.nft\"", false},
        {"chain c { }\n  include \"/tmp/x\"", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.body);
        // An accepted body yields an empty optional, hence the negation before the comparison.
        EXPECT_EQ(!NftText::tableBodyProblem(testCase.body).has_value(), testCase.accepted);
    }
    // The length of 12 takes in the eleven visible characters and the zero byte after them.
    // Without it the string would stop before the NUL and the check would see an ordinary body.
    EXPECT_TRUE(NftText::tableBodyProblem(std::string("chain c { }\0", 12)).has_value());
}

// The scripts are compared as whole texts, because the family and the name must stand on each line
// that acts on the ruleset and the body must sit between the braces unchanged.
TEST(PacketFilterText, ReplacementAndRemovalAreSingleTransactionsOnOurTableOnly)
{
    const auto script = NftText::tableReplacement("inet", "ovfw", "chain c { }");
    // Created (if missing) and deleted before the new one is added, all in one nft -f run.
    EXPECT_EQ(script, "table inet ovfw\ndelete table inet ovfw\ntable inet ovfw {\nchain c { }\n}\n");
    // Declaring the table first lets the delete succeed when the table is not loaded, so the
    // removal needs no query beforehand.
    EXPECT_EQ(NftText::tableRemoval("inet", "ovfw"), "table inet ovfw\ndelete table inet ovfw\n");
}

TEST(PacketFilterText, MembershipIsExactWordsNeverAPattern)
{
    struct Case {
        const char* text;
        bool found;
    };
    const std::vector<Case> cases = {
        {"10.0.0.1", true},
        {"10.0.0.12", true},
        {"192.168.4.0/24", true},
        {"ip daddr @blocked", true},
        {"ip   daddr\t@blocked", true},
        {"block list", true},
        // Parts of a word, or a pattern that grep would have matched.
        {"10.0.0", false},
        {"0.0.1", false},
        {"10.0.0.1.", false},
        {"10.0.0.?", false},
        {"10\\.0\\.0\\.1", false},
        {".*", false},
        {"^table", false},
        {"-e", false},
        // Words that are in the listing, but not next to each other on one line.
        {"10.0.0.12 192.168.4.0/24", false},
        {"drop ip", false},
        {"", false},
        {" \t", false},
        {"10.0.0.1\n", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(NftText::ruleListingContains(kPacketFilterListing, testCase.text), testCase.found);
    }
    // The "-e" refused above is found here because this listing has it as a word, so it is treated
    // as text to look for and not as an option.
    EXPECT_TRUE(NftText::ruleListingContains("tcp dport 22 -e accept", "-e"));
}

TEST(PacketFilterText, TablesListingNamesOnlyTheWholeLine)
{
    // Each line is a near miss for inet orvanta_firewall: another name, our name with one more
    // character, and our name under the family ip. A substring search would wrongly accept the
    // second line.
    const std::string listing = "table ip nat\ntable inet orvanta_firewall2\ntable ip orvanta_firewall\n";
    EXPECT_FALSE(NftText::tablesListingNames(listing, "inet", "orvanta_firewall"));
    EXPECT_TRUE(NftText::tablesListingNames(listing + "table inet orvanta_firewall\n", "inet", "orvanta_firewall"));
    // With no tables the listing is empty, which must read as absent.
    EXPECT_FALSE(NftText::tablesListingNames("", "inet", "orvanta_firewall"));
}

// Files of the current user, so the owner check can pass without root.
class PacketFilterFiles : public ::testing::Test {
protected:
    // The temporary stream closes at the end of its statement, so the contents are on file before
    // the mode is set. The mode is set by chmod() because the umask could strip bits, such as
    // group write, that a test depends on.
    std::filesystem::path write(const std::string& name, const std::string& contents, mode_t mode = 0600)
    {
        const auto path = root_.path() / name;
        std::ofstream(path) << contents;
        chmod(path.c_str(), mode);
        return path;
    }
    // The values are the trusted owner, the largest accepted size in bytes and the folder, which
    // is left empty and then restricts nothing in readTrustedFile().
    Platform::TrustedFilePolicy policy() const { return {geteuid(), 64, {}}; }

    TestSupport::TempRoot root_;
};

TEST_F(PacketFilterFiles, OnlySafeRegularFilesOfTheOwnerAreRead)
{
    using Outcome = Platform::TrustedFileRead::Outcome;
    const auto good = write("rules.nft", "chain c { }");
    const auto linkedDirectory = root_.path() / "linked";
    // The link points to the root itself, so linked/rules.nft reaches the good file by a path with
    // a link in the middle. It must be refused although its last component is a regular file.
    std::filesystem::create_directory_symlink(root_.path(), linkedDirectory);
    std::filesystem::create_symlink(good, root_.path() / "link.nft");
    std::filesystem::create_directory(root_.path() / "folder");
    // Owner and mode would pass, which leaves the file type as the ground for refusing the FIFO.
    ASSERT_EQ(mkfifo((root_.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        std::filesystem::path path;
        Outcome outcome;
    };
    // The files are created while this table is built. Modes 0620 and 0602 each give one write bit
    // to someone other than the owner, while 0644 adds only reading and is accepted. The large
    // file has 65 bytes, one more than the policy allows.
    const std::vector<Case> cases = {
        {good, Outcome::read},
        {write("readable.nft", "x", 0644), Outcome::read},
        {write("group-writable.nft", "x", 0620), Outcome::unsafe},
        {write("world-writable.nft", "x", 0602), Outcome::unsafe},
        {write("large.nft", std::string(65, 'x')), Outcome::unsafe},
        {root_.path() / "link.nft", Outcome::unsafe},
        {linkedDirectory / "rules.nft", Outcome::unsafe},
        {root_.path() / "folder", Outcome::unsafe},
        // A FIFO must not hold the open (it would wait for a writer).
        {root_.path() / "fifo", Outcome::unsafe},
        {"relative/rules.nft", Outcome::unsafe},
        {root_.path() / "missing.nft", Outcome::unreadable},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        const auto read = Platform::readTrustedFile(testCase.path, policy());
        EXPECT_EQ(read.outcome, testCase.outcome) << read.reason;
        // A reason is present exactly when the read did not succeed.
        EXPECT_EQ(read.ok(), read.reason.empty());
    }
    EXPECT_EQ(Platform::readTrustedFile(good, policy()).contents, "chain c { }");
    // Another owner than the one trusted.
    const auto foreign = Platform::readTrustedFile(good, {geteuid() + 1, 64, {}});
    EXPECT_EQ(foreign.outcome, Outcome::unsafe);
    // The same file was read just above under the right owner, and the reason must speak of
    // ownership, so no other check can account for this refusal.
    EXPECT_NE(foreign.reason.find("owned by"), std::string::npos) << foreign.reason;
}

TEST_F(PacketFilterFiles, AFolderPolicyTakesOnlyFilesDirectlyInThatFolder)
{
    using Outcome = Platform::TrustedFileRead::Outcome;
    const auto folder = root_.path() / "rules";
    std::filesystem::create_directory(folder);
    // Set explicitly so that the umask of the test run has no say in who may write to the folder.
    chmod(folder.c_str(), 0755);
    std::ofstream(folder / "ok.nft") << "chain c { }";
    std::filesystem::create_directory(folder / "sub");
    std::ofstream(folder / "sub" / "deep.nft") << "chain c { }";
    // This file would be read under policy() as it stands, so in the rows below only the folder
    // rule can turn it away.
    const auto outside = write("outside.nft", "chain c { }");
    std::filesystem::create_symlink(outside, folder / "escape.nft");
    std::filesystem::create_directory_symlink(folder, root_.path() / "alias");
    const auto shared = root_.path() / "shared";
    std::filesystem::create_directory(shared);
    // The umask would normally take these write bits from a new directory, and then the row for a
    // shared folder would test nothing.
    chmod(shared.c_str(), 0777);
    std::ofstream(shared / "planted.nft") << "chain c { }";

    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::filesystem::path path;
        Outcome outcome;
    };
    // In the dot-dot row the path begins with the folder's own text, so comparing prefixes would
    // let it in. The alias row fails although the link leads to the very folder of the first row.
    const std::vector<Case> cases = {
        {"in the folder", folder, folder / "ok.nft", Outcome::read},
        {"a subfolder", folder, folder / "sub" / "deep.nft", Outcome::unsafe},
        {"dot-dot out of it", folder, folder / ".." / "outside.nft", Outcome::unsafe},
        {"outside", folder, outside, Outcome::unsafe},
        {"a link in the folder", folder, folder / "escape.nft", Outcome::unsafe},
        {"the folder through a link", root_.path() / "alias", root_.path() / "alias" / "ok.nft", Outcome::unsafe},
        {"a folder others may write", shared, shared / "planted.nft", Outcome::unsafe},
        {"the folder itself", folder, folder, Outcome::unsafe},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh copy of the policy, so only the folder differs between
        // them.
        auto rules = policy();
        rules.folder = c.folder;
        const auto read = Platform::readTrustedFile(c.path, rules);
        EXPECT_EQ(read.outcome, c.outcome) << c.name << ": " << read.reason;
    }
}

// Adds a filter and its scripted runner to the file fixture. The base class is built first, so
// root_ and policy() are ready when the constructor fills in the options.
class NftPacketFilterTest : public PacketFilterFiles {
protected:
    NftPacketFilterTest()
    {
        Platform::NftPacketFilterOptions options;
        options.nft = kPacketFilterNft;
        options.tableName = "ovfw";
        options.rulesFilePolicy = policy();
        // write() puts its files directly in this folder, as the policy demands; with the folder
        // left empty enable() would refuse them.
        options.rulesFilePolicy.folder = root_.path();
        filter_ = std::make_unique<NftPacketFilter>(runner_, options);
    }

    // Initialised before the constructor body, which passes it to filter_. It is shared so that a
    // test can queue steps before a call and read the runs after it.
    std::shared_ptr<ScriptedCommandRunner> runner_ = std::make_shared<ScriptedCommandRunner>();
    std::unique_ptr<NftPacketFilter> filter_;
};

TEST_F(NftPacketFilterTest, EnableChecksTheReplacementThenLoadsTheSameScript)
{
    // The name has spaces, but it does not appear in either command: the contents travel on
    // standard input.
    const auto rules = write("rules with spaces.nft", "chain c { }");
    // With -c nft only checks the script and changes nothing, so the load comes second and depends
    // on this step.
    runner_->expect({kPacketFilterNft, "-c", "-f", "-"}, CommandResult::exited(0));
    runner_->expect({kPacketFilterNft, "-f", "-"}, CommandResult::exited(0));

    const auto result = filter_->enable(rules);

    EXPECT_EQ(result.status, 0) << result.output;
    const auto runs = runner_->runs();
    // A fatal assertion, since the lines below index both runs.
    ASSERT_EQ(runs.size(), 2u);
    // Both runs must carry the same text, so that what nft loads is exactly what it checked, even
    // if the file changes in between.
    const std::string expected = NftText::tableReplacement("inet", "ovfw", "chain c { }");
    EXPECT_EQ(runs[0].standardInput, expected);
    EXPECT_EQ(runs[1].standardInput, expected);
    // Without a time limit a hanging nft would hold up the caller of enable() as well.
    EXPECT_TRUE(runs[1].timeout.has_value());
}

TEST_F(NftPacketFilterTest, EnableFailuresNeverReachTheLoad)
{
    const auto rules = write("rules.nft", "chain c { }");
    struct Case {
        const char* name;
        CommandResult check;
        int status;
    };
    // A check that exits passes its own status on, here 1. A tool that could not be started and
    // one stopped at its time limit both end as toolNotStarted, since neither gave a verdict on
    // the rules.
    const std::vector<Case> cases = {
        {"check refuses", CommandResult::exited(1, "", "Error: syntax error"), 1},
        {"nft missing", CommandResult::failedToStart(ENOENT), PacketFilter::toolNotStarted},
        {"check hangs", [] {
             CommandResult timedOut;
             timedOut.termination = CommandResult::Termination::timedOut;
             timedOut.signal = 9;
             return timedOut;
         }(),
         PacketFilter::toolNotStarted},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each row gets its own runner, so its count of runs starts at zero; filter_ only lends
        // its options.
        auto runner = std::make_shared<ScriptedCommandRunner>();
        runner->expect({kPacketFilterNft, "-c", "-f", "-"}, testCase.check);
        NftPacketFilter filter(runner, filter_->options());
        const auto result = filter.enable(rules);
        EXPECT_EQ(result.status, testCase.status);
        EXPECT_FALSE(result.output.empty());
        // One run means that the check was tried and no load followed.
        EXPECT_EQ(runner->runs().size(), 1u);
    }
}

TEST_F(NftPacketFilterTest, RefusedRulesFilesRunNothing)
{
    struct Case {
        std::filesystem::path file;
        int status;
    };
    // The first two rows fail when the file is read, the last two on its text. In escape.nft the
    // braces match in number, but the first would close our table before "flush ruleset".
    const std::vector<Case> cases = {
        {root_.path() / "missing.nft", PacketFilter::rulesFileUnreadable},
        {write("shared.nft", "chain c { }", 0666), PacketFilter::rulesFileUnsafe},
        {write("escape.nft", "}\nflush ruleset\ntable inet ovfw {"), PacketFilter::rulesInvalid},
        {write("include.nft", "include \"/etc/nftables.conf\""), PacketFilter::rulesInvalid},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.file);
        const auto result = filter_->enable(testCase.file);
        EXPECT_EQ(result.status, testCase.status);
        // The message must tell which file was refused; its name is enough, the full path is not
        // required.
        EXPECT_NE(result.output.find(testCase.file.filename().string()), std::string::npos) << result.output;
    }
    // Not even the dry run may have been started for these files.
    EXPECT_TRUE(runner_->runs().empty());
}

TEST_F(NftPacketFilterTest, WithoutARulesFolderNoFileIsRead)
{
    auto options = filter_->options();
    // readTrustedFile() takes an empty folder as no restriction, but the filter refuses it, so a
    // setting left out does not widen what may be loaded.
    options.rulesFilePolicy.folder.clear();
    NftPacketFilter filter(runner_, options);
    EXPECT_EQ(filter.enable(write("rules.nft", "chain c { }")).status, PacketFilter::rulesFileUnsafe);
    EXPECT_TRUE(runner_->runs().empty());
}

TEST_F(NftPacketFilterTest, NftErrorsNeverQuoteTheRulesFile)
{
    // nft echoes the offending line of its input; a root-only file must not reach a log that way.
    const auto rules = write("secret.nft", "chain c {\n root:$6$s3cr3tHash:19000:0:99999:7:::\n}\n");
    const std::string quoted = "/dev/stdin:5:2-6: Error: syntax error, unexpected string\n"
                               " root:$6$s3cr3tHash:19000:0:99999:7:::\n ^^^^^\n";
    struct Case {
        const char* name;
        std::string errors;
        std::string expected;
    };
    // Without a position in the error there is no line to report, and the exit status alone
    // remains.
    const std::vector<Case> cases = {
        {"a line in the rules", quoted, "nft exited with status 1 at line 2 of the rules"},
        {"no line named", "Error: Could not process rule: root:$6$s3cr3tHash\n", "nft exited with status 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<ScriptedCommandRunner>();
        runner->expect({kPacketFilterNft, "-c", "-f", "-"}, CommandResult::exited(1, "", c.errors));
        NftPacketFilter filter(runner, filter_->options());
        const auto result = filter.enable(rules);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, c.expected);
        EXPECT_EQ(result.output.find("s3cr3t"), std::string::npos);
    }
}

TEST_F(NftPacketFilterTest, DisableRemovesOnlyOurTableAndIsIdempotent)
{
    // Both steps expect the same command and are used in the order they were queued: the first
    // disable() succeeds, the second meets a failing nft.
    runner_->expect({kPacketFilterNft, "-f", "-"}, CommandResult::exited(0));
    runner_->expect({kPacketFilterNft, "-f", "-"}, CommandResult::exited(1, "", "Error: Could not process rule"));
    EXPECT_EQ(filter_->disable().status, 0);
    const auto failed = filter_->disable();
    EXPECT_EQ(failed.status, 1);
    // nft's own error text is left out here too; only its status is passed on.
    EXPECT_EQ(failed.output, "nft exited with status 1");
    for (const auto& run : runner_->runs()) {
        EXPECT_EQ(run.standardInput, NftText::tableRemoval("inet", "ovfw"));
    }
}

TEST_F(NftPacketFilterTest, StatusListingAndMembershipQueries)
{
    const std::vector<std::string> listTables{kPacketFilterNft, "list", "tables"};
    const std::vector<std::string> listTable{kPacketFilterNft, "list", "table", "inet", "ovfw"};
    struct Case {
        const char* name;
        CommandResult tables;
        int status;
        const char* output;
    };
    // The name ovfw_old begins with ours, so the second row passes only if the whole line is
    // compared. A failing nft gives 2 and not 1, which keeps an error apart from a filter that is
    // simply not loaded.
    const std::vector<Case> statusCases = {
        {"loaded", CommandResult::exited(0, "table ip nat\ntable inet ovfw\n"), 0, "Status: Enabled\n"},
        {"absent", CommandResult::exited(0, "table ip nat\ntable inet ovfw_old\n"), 1, "Status: Disabled\n"},
        {"nft fails", CommandResult::exited(1), 2, ""},
        {"nft missing", CommandResult::failedToStart(ENOENT), -1, ""},
    };
    for (const auto& testCase : statusCases) {
        SCOPED_TRACE(testCase.name);
        runner_->expect(listTables, testCase.tables);
        const auto result = filter_->queryEnabled();
        EXPECT_EQ(result.status, testCase.status);
        EXPECT_EQ(result.output, testCase.output);
    }

    runner_->expect(listTable, CommandResult::exited(0, kPacketFilterListing));
    EXPECT_EQ(filter_->rules().output, kPacketFilterListing);
    runner_->expect(listTable, CommandResult::exited(1, "", "Error: No such file or directory"));
    const auto none = filter_->rules();
    // A failed listing keeps nft's status but brings neither its output nor its error text.
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "");

    // rulesContain() lists the table anew for each question, so one listing is queued per call.
    runner_->expect(listTable, CommandResult::exited(0, kPacketFilterListing));
    EXPECT_EQ(filter_->rulesContain("10.0.0.1").status, 0);
    runner_->expect(listTable, CommandResult::exited(0, kPacketFilterListing));
    const auto absent = filter_->rulesContain("10.0.0.2");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.output, kPacketFilterListing);
    runner_->expect(listTable, CommandResult::exited(1));
    // When the table cannot be listed the status is 2, so this is not mistaken for an absent word.
    EXPECT_EQ(filter_->rulesContain("10.0.0.1").status, 2);
    // Zero pending steps proves that each queued command was really asked for.
    EXPECT_EQ(runner_->pendingSteps(), 0u);
}

TEST(NftPacketFilterOptionsTest, RefusesWhatNftWouldReadAsMoreThanATableName)
{
    auto runner = std::make_shared<ScriptedCommandRunner>();
    // The name goes into the scripts unquoted, so a space, a semicolon or a brace in it would add
    // words or whole commands. The last entry is 65 letters long and fails on its length alone.
    const std::vector<std::string> names{"", "1table", "our table", "t;flush ruleset", "t}", std::string(65, 'a')};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        Platform::NftPacketFilterOptions options;
        options.tableName = name;
        EXPECT_THROW(NftPacketFilter(runner, options), std::invalid_argument);
    }
    // The two objects below change one field each and leave the others at their defaults.
    Platform::NftPacketFilterOptions family;
    family.family = "inet flush";
    EXPECT_THROW(NftPacketFilter(runner, family), std::invalid_argument);
    Platform::NftPacketFilterOptions relative;
    // A bare program name leaves open which file would be run.
    relative.nft = "nft";
    EXPECT_THROW(NftPacketFilter(runner, relative), std::invalid_argument);
    // A missing runner is refused on construction, not at the first command.
    EXPECT_THROW(NftPacketFilter(nullptr), std::invalid_argument);
}

} // namespace
