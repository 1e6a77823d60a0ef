// The antivirus program serves the main application for whichever user runs it, and judges each
// request by that user: the application stand-in, installed setgid to the group the program
// requires, is run by an unprivileged user, by a member of the administrators' group and by root.
// The user learns no name in a folder it cannot read, cannot touch root's quarantined item and
// cannot switch anything for the whole machine; its own file it finds and manages itself; root and
// the administrator can do all of it.
//
// Each run has a mount namespace of its own in which /run is the test root's, so the installed
// socket path reaches the test's program.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ProgramServiceTestSupport.hpp"

#include "tests/support/MountNamespaceRun.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <random>
#include <regex>

namespace {

using namespace ProgramServiceTesting;
using TestSupport::TrustSandbox;

// A group and a user who is its member, uniquely named, removed again.
class AdministratorAccount {
public:
    AdministratorAccount()
    {
        std::random_device random;
        const std::string tag = std::to_string(random() % 100000000);
        group_ = "ovta" + tag;
        user_ = "ovtv" + tag;
        if (!TrustSandbox::command({"/usr/sbin/groupadd", "--system", group_})) {
            throw std::runtime_error("groupadd failed");
        }
        if (!TrustSandbox::command({"/usr/sbin/useradd", "--system", "-M", "-N", "-g", "nogroup", "-G", group_, "-s",
                                    "/usr/sbin/nologin", user_})) {
            TrustSandbox::command({"/usr/sbin/groupdel", group_});
            throw std::runtime_error("useradd failed");
        }
        const passwd* account = ::getpwnam(user_.c_str());
        const group* admins = ::getgrnam(group_.c_str());
        uid_ = account ? account->pw_uid : 0;
        gid_ = admins ? admins->gr_gid : 0;
    }
    ~AdministratorAccount()
    {
        TrustSandbox::command({"/usr/sbin/userdel", user_});
        TrustSandbox::command({"/usr/sbin/groupdel", group_});
    }
    AdministratorAccount(const AdministratorAccount&) = delete;
    AdministratorAccount& operator=(const AdministratorAccount&) = delete;

    const std::string& groupName() const { return group_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string group_, user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

class CallerRightsTest : public ProgramServiceTest {
protected:
    void SetUp() override
    {
        if (!TrustSandbox::available()) {
            GTEST_SKIP() << "needs root and the shadow tools";
        }
        ProgramServiceTest::SetUp();
        sandbox_ = std::make_unique<TrustSandbox>(APP_PEER_PROGRAM, APP_PEER_PROGRAM);
        admin_ = std::make_unique<AdministratorAccount>();
        ASSERT_NE(admin_->uid(), 0u);
        ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);

        const auto digest = Platform::CodeSigning::sha256OfFile(sandbox_->app());
        ASSERT_TRUE(digest);
        std::ofstream(requirement()) << Payload{{"path", sandbox_->app().string()},
                                                {"sha256", Platform::CodeSigning::toHex(*digest)},
                                                {"group", sandbox_->groupName()}}
                                            .dump();
        startProgram({"--administrators-group", admin_->groupName()});
        // The socket folder as installed: the group may enter it.
        const auto runFolder = root_.path() / "run";
        ASSERT_EQ(::chmod(runFolder.c_str(), 0755), 0);
        ASSERT_EQ(::chown((runFolder / "orvanta").c_str(), 0, sandbox_->groupId()), 0);
        ASSERT_EQ(::chmod((runFolder / "orvanta").c_str(), 0750), 0);
    }

    void TearDown() override
    {
        ProgramServiceTest::TearDown();
        admin_.reset();
        sandbox_.reset();
    }

    // The application stand-in, run by `user` with `groups`, through the setgid copy.
    TestSupport::NamespaceRun app(uid_t user, std::vector<std::string> steps, std::vector<gid_t> groups = {})
    {
        std::vector<std::string> argv{sandbox_->app().string(), "--service", kService,
                                      "--update-folder", engine_.string(),
                                      "--realm-file", (product_ / "AntivirusExtension/orvanta.antivirusSysEx.realm").string(),
                                      "--clq-folder", clq_.string(), "--scan-timeout", "60"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return TestSupport::runAsUserInMountNamespace(user, {TestSupport::bindMount((root_.path() / "run").string(), "/run")},
                                                      std::move(argv), {"PATH=/usr/bin:/bin"}, std::move(groups));
    }
    TestSupport::NamespaceRun asUser(std::vector<std::string> steps) { return app(sandbox_->userId(), std::move(steps)); }
    TestSupport::NamespaceRun asAdministrator(std::vector<std::string> steps)
    {
        return app(admin_->uid(), std::move(steps), {admin_->gid()});
    }
    TestSupport::NamespaceRun asRoot(std::vector<std::string> steps) { return app(0, std::move(steps)); }

    // The ids the quarantine step listed.
    static std::vector<std::string> listedIds(const std::string& output)
    {
        std::vector<std::string> ids;
        const std::regex line("(^|\n)quarantined ([0-9A-Fa-f-]{36}) ");
        for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
            ids.push_back((*it)[2]);
        }
        return ids;
    }

    // A switch as the program stored it in the extension's suite; none when it is not there.
    std::optional<bool> storedSwitch(const std::string& key) const
    {
        const auto file = root_.path() / "var/lib/orvanta/group-containers/Q4XW8ZT2RB.com.orvanta.vpn.direct/Library"
                          / "Preferences/Q4XW8ZT2RB.com.orvanta.vpn.direct.json";
        std::ifstream in(file);
        const auto suite = Payload::parse(in, nullptr, false);
        if (suite.is_discarded() || !suite.contains("values") || !suite["values"].contains(key)) {
            return std::nullopt;
        }
        const auto& value = suite["values"][key]["v"];
        return value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
    }

    std::unique_ptr<TrustSandbox> sandbox_;
    std::unique_ptr<AdministratorAccount> admin_;
};

const std::string kNotPermitted = "Antivirus.CallerRights 1";

TEST_F(CallerRightsTest, AUserActsOnlyWithItsOwnRightsWhileRootAndAnAdministratorActForTheMachine)
{
    // Root's folder, closed to others, with a name to keep and root's infected copy.
    const auto secret = root_.path() / "secret";
    fs::create_directories(secret);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    std::ofstream(secret / "hidden-name.txt") << "private";
    std::ofstream(secret / "roots-eicar.com") << kEicar;
    // The user's own folder with its own infected copy.
    const auto mine = root_.path() / "mine";
    fs::create_directories(mine);
    std::ofstream(mine / "own-eicar.com") << kEicar;
    ASSERT_EQ(::chown(mine.c_str(), sandbox_->userId(), 0), 0);
    ASSERT_EQ(::chown((mine / "own-eicar.com").c_str(), sandbox_->userId(), 0), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);

    // Root sets up, turns external scanning on and has its copy quarantined.
    const auto byRoot = asRoot({"setup", "features=0,0,0,1", "scan=" + secret.string(), "quarantine"});
    ASSERT_EQ(byRoot.exitStatus, 0) << byRoot.output;
    const auto rootItems = listedIds(byRoot.output);
    ASSERT_EQ(rootItems.size(), 1u) << byRoot.output;
    const auto rootItem = rootItems.front();

    // The user, asking for root's folder, gets a refusal for the folder and no name inside it.
    const auto looked = asUser({"scan=" + secret.string()});
    EXPECT_NE(looked.output.find("callback providedPathScanFailed " + Payload(secret.string()).dump() + " " + kNotPermitted),
              std::string::npos)
        << looked.output;
    EXPECT_EQ(looked.output.find("hidden-name"), std::string::npos) << looked.output;
    EXPECT_EQ(looked.output.find("willScanFileAt"), std::string::npos) << looked.output;

    // Root's item: not listed to the user, and neither deleted nor restored by it.
    const auto listed = asUser({"quarantine"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.output;
    EXPECT_TRUE(listedIds(listed.output).empty()) << listed.output;
    for (const auto& step : std::vector<std::string>{"delete=" + rootItem, "restore=" + rootItem}) {
        const auto refused = asUser({step});
        EXPECT_EQ(refused.exitStatus, 1) << refused.output;
        EXPECT_NE(refused.output.find("error " + kNotPermitted), std::string::npos) << step << "\n" << refused.output;
    }
    EXPECT_EQ(listedIds(asRoot({"quarantine"}).output), rootItems);
    EXPECT_FALSE(fs::exists(secret / "roots-eicar.com"));

    // The machine's switches are not the user's; nothing changes.
    const std::vector<std::string> switches{"features=0,0,0,0", "exclusions=/dev/null"};
    for (const auto& step : switches) {
        const auto refused = asUser({step});
        EXPECT_EQ(refused.exitStatus, 1) << refused.output;
        EXPECT_NE(refused.output.find("error " + kNotPermitted), std::string::npos) << step << "\n" << refused.output;
    }
    EXPECT_EQ(storedSwitch("avSysEx_externalScanEnabled"), true);

    // Its own file it scans, finds, sees and deletes.
    const auto own = asUser({"scan=" + mine.string(), "quarantine"});
    EXPECT_EQ(own.exitStatus, 0) << own.output;
    const auto ownItems = listedIds(own.output);
    ASSERT_EQ(ownItems.size(), 1u) << own.output;
    EXPECT_EQ(asUser({"delete=" + ownItems.front()}).exitStatus, 0);

    // The administrator switches for the machine and manages root's item.
    const auto byAdministrator = asAdministrator({"features=0,0,0,0", "quarantine", "delete=" + rootItem});
    EXPECT_EQ(byAdministrator.exitStatus, 0) << byAdministrator.output;
    EXPECT_EQ(listedIds(byAdministrator.output), rootItems);
    EXPECT_EQ(storedSwitch("avSysEx_externalScanEnabled"), false);
    EXPECT_TRUE(listedIds(asRoot({"quarantine"}).output).empty());
}

} // namespace
