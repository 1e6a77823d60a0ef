// The antivirus program serves the main application for whichever user runs it, and judges each
// request by that user: the application stand-in, installed setgid to the group the program
// requires, is run by an unprivileged user, by a member of the administrators' group and by root.
// The user learns no name in a folder it cannot read, cannot touch root's quarantined item and
// cannot switch anything for the whole machine; its own file it finds and manages itself; root and
// the administrator can do all of it.
//
// Each user's application hears the call-backs of that user's requests only, whichever set up
// last, and what no user asked for (real-time protection's findings) only an administrator's.
//
// Each run has a mount namespace of its own in which /run is the test root's, so the installed
// socket path reaches the test's program.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ProgramServiceTestSupport.hpp"

#include "tests/support/FanotifySandbox.hpp"
#include "tests/support/MountNamespaceRun.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <future>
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
        auto arguments = programArguments();
        arguments.insert(arguments.end(), {"--administrators-group", admin_->groupName()});
        startProgram(arguments);
        // The socket folder as installed: the group may enter it.
        const auto runFolder = root_.path() / "run";
        ASSERT_EQ(::chmod(runFolder.c_str(), 0755), 0);
        ASSERT_EQ(::chown((runFolder / "orvanta").c_str(), 0, sandbox_->groupId()), 0);
        ASSERT_EQ(::chmod((runFolder / "orvanta").c_str(), 0750), 0);
    }

    // What the program is started with besides the administrators' group.
    virtual std::vector<std::string> programArguments() const { return {}; }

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

    // Adds a test signature whose object keeps an instance busy for `milliseconds` (or until its
    // scan is stopped); the engine reads it when it is set up.
    void addSlowSignature(const std::string& name, const std::string& trigger, int milliseconds)
    {
        const auto file = engine_ / "signatures.vdf";
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        ASSERT_FALSE(lines.empty());
        lines.push_back(name + "\t" + trigger + "\tslow=" + std::to_string(milliseconds));
        in.close();
        std::ofstream out(file, std::ios::trunc);
        out << lines.front().substr(0, lines.front().rfind(' ') + 1) << lines.size() - 1 << "\n";
        for (std::size_t i = 1; i < lines.size(); ++i) {
            out << lines[i] << "\n";
        }
    }

    // The step that asks for an on-demand scan of `path` and goes on at once.
    static std::string scanWithoutWaiting(const fs::path& path)
    {
        return "raw=" + std::string(ServiceMethod::scan) + ":"
               + Payload{{"paths", {path.string()}}, {"scanType", 3}}.dump();
    }

    // Whether the program holds `path` open now (its scan of the file is running).
    bool programHolds(const fs::path& path) const
    {
        std::error_code error;
        const auto held = fs::weakly_canonical(path, error);
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            std::error_code unreadable;
            if (fs::read_symlink(entry.path(), unreadable) == held) {
                return true;
            }
        }
        return false;
    }

    // A file with `content`, owned by `owner`, mode 0644.
    static void writeOwned(const fs::path& path, const std::string& content, uid_t owner)
    {
        std::ofstream(path) << content;
        ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    static void makeFolder(const fs::path& path, uid_t owner, mode_t mode)
    {
        fs::create_directories(path);
        ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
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
    // Nor are the answers to the camera and folder questions, which let a program through for all.
    for (const std::string_view method : {ServiceMethod::sendWebcamResponse, ServiceMethod::sendRansomwareResponse}) {
        const auto refused = asUser(
            {"raw=" + std::string(method) + R"(:{"appPath": "/usr/bin/true", "pid": 1, "shouldAllow": true})"});
        EXPECT_NE(refused.output.find("Antivirus.CallerRights"), std::string::npos) << method << "\n" << refused.output;
    }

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

namespace {

const std::string kStuck = "ZVTEST-STUCK-UNTIL-STOPPED";
const std::string kSlow = "ZVTEST-SLOW-EIGHT-SECONDS";

// The manual scanner is shared by every user's requests: a user's stop ends the scans that user
// asked for and no other, while root's and an administrator's end everyone's.
TEST_F(CallerRightsTest, AUsersStopEndsOnlyItsOwnScansWhileAnAdministratorsEndsEveryones)
{
    addSlowSignature("ZvTest.Stuck", kStuck, 600000);
    addSlowSignature("ZvTest.EightSeconds", kSlow, 8000);
    ASSERT_EQ(asRoot({"setup"}).exitStatus, 0);

    const auto mine = root_.path() / "mine";
    makeFolder(mine, sandbox_->userId(), 0700);
    const auto usersStuck = mine / "stuck.bin";
    writeOwned(usersStuck, kStuck, sandbox_->userId());
    const auto roots = root_.path() / "roots";
    makeFolder(roots, 0, 0700);
    const auto rootsSlow = roots / "slow.bin";
    writeOwned(rootsSlow, kSlow, 0);
    writeOwned(roots / "eicar.com", kEicar, 0);
    const auto signals = root_.path() / "signals";
    makeFolder(signals, 0, 0755);
    const auto stopNow = signals / "stop-now";

    // The user's scan holds an instance until it is stopped; the user stays connected, and stops
    // once root's scan runs; the call-backs of root's scan go to root's own application.
    const auto userScan = scanWithoutWaiting(mine);
    auto user = std::async(std::launch::async,
                           [&] { return asUser({userScan, "until=" + stopNow.string(), "stop-scan"}); });
    ASSERT_TRUE(TestSupport::eventually([&] { return programHolds(usersStuck); }, std::chrono::seconds(60)));
    auto root = std::async(std::launch::async, [&] { return asRoot({"scan=" + roots.string()}); });
    ASSERT_TRUE(TestSupport::eventually([&] { return programHolds(rootsSlow); }, std::chrono::seconds(60)));
    std::ofstream(stopNow).flush();

    const auto stopped = user.get();
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.output;
    EXPECT_NE(stopped.output.find("reply stop-scan ok"), std::string::npos) << stopped.output;
    // The user's own scan ends at once, long before root's.
    EXPECT_TRUE(TestSupport::eventually([&] { return !programHolds(usersStuck); }, std::chrono::seconds(30)));

    // Root's runs to its end: the slow file scanned whole, the infected one found and quarantined.
    const auto byRoot = root.get();
    EXPECT_EQ(byRoot.exitStatus, 0) << byRoot.output;
    EXPECT_EQ(byRoot.output.find("providedPathScanFailed " + Payload(rootsSlow.string()).dump()), std::string::npos)
        << byRoot.output;
    EXPECT_NE(byRoot.output.find("callback scanDidFinishFor " + Payload(roots.string()).dump()), std::string::npos)
        << byRoot.output;
    EXPECT_FALSE(fs::exists(roots / "eicar.com"));

    // Both scans held by stuck files; the administrator's stop ends the two.
    const auto rootsStuck = roots / "stuck.bin";
    writeOwned(rootsStuck, kStuck, 0);
    fs::remove(rootsSlow);
    ASSERT_EQ(asUser({userScan}).exitStatus, 0);
    ASSERT_EQ(asRoot({scanWithoutWaiting(roots)}).exitStatus, 0);
    ASSERT_TRUE(TestSupport::eventually([&] { return programHolds(usersStuck) && programHolds(rootsStuck); },
                                        std::chrono::seconds(60)));
    const auto byAdministrator = asAdministrator({"stop-scan"});
    EXPECT_EQ(byAdministrator.exitStatus, 0) << byAdministrator.output;
    EXPECT_TRUE(TestSupport::eventually([&] { return !programHolds(usersStuck) && !programHolds(rootsStuck); },
                                        std::chrono::seconds(30)));
}

// A user's scan takes an infected file out of its place only where that user could have removed
// it: write and search permission on the folder and, in a sticky one, the file or the folder its
// own. Any other finding is reported as not quarantined and stays where it is.
TEST_F(CallerRightsTest, AUsersFindingIsQuarantinedOnlyWhereThatUserCouldRemoveIt)
{
    ASSERT_EQ(asRoot({"setup"}).exitStatus, 0);
    const uid_t user = sandbox_->userId();
    const uid_t other = admin_->uid();
    struct Case {
        const char* folder;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        bool quarantined;
    };
    const std::vector<Case> cases{
        {"roots-folder", 0, 0755, 0, false},
        {"own-folder", user, 0700, user, true},
        {"sticky-own-file", 0, 01777, user, true},
        {"sticky-others-file", 0, 01777, other, false},
        {"open-others-file", 0, 0777, other, true},
        {"sticky-own-folder", user, 01777, other, true},
    };
    std::string paths;
    for (const auto& c : cases) {
        const auto folder = root_.path() / c.folder;
        makeFolder(folder, c.folderOwner, c.folderMode);
        writeOwned(folder / "eicar.com", kEicar, c.fileOwner);
        paths += (paths.empty() ? "" : ",") + folder.string();
    }

    const auto scanned = asUser({"scan=" + paths});
    EXPECT_EQ(scanned.exitStatus, 0) << scanned.output;
    for (const auto& c : cases) {
        const auto file = root_.path() / c.folder / "eicar.com";
        const auto quoted = Payload(file.string()).dump();
        EXPECT_EQ(!fs::exists(file), c.quarantined) << c.folder;
        // A finding left in place is told as one the service could not quarantine, with why.
        EXPECT_EQ(scanned.output.find("callback providedPathScanFailed " + quoted + " Orvanta.QuarantineServiceError")
                      != std::string::npos,
                  !c.quarantined)
            << c.folder << "\n" << scanned.output;
    }
    // Root's scan of the same file still takes it.
    const auto byRoot = asRoot({"scan=" + (root_.path() / "roots-folder").string()});
    EXPECT_EQ(byRoot.exitStatus, 0) << byRoot.output;
    EXPECT_FALSE(fs::exists(root_.path() / "roots-folder/eicar.com"));
}

} // namespace

namespace {

const std::string kHeld = "ZVTEST-HELD-FOR-TEN-SECONDS";

using AppRun = std::function<TestSupport::NamespaceRun(std::vector<std::string>)>;

// Each user's application hears every call-back of that user's scan and its end, and none of
// another user's. The scan's files each hold one of the manual scanner's two instances for a
// while, so the last two files are scanned, and told of, only after the other user's application
// has set up last: with one application for all, they and the end would reach that one.
TEST_F(CallerRightsTest, EachUsersApplicationHearsItsOwnScanWhicheverSetsUpLastAndNoOtherUsers)
{
    addSlowSignature("ZvTest.Held", kHeld, 10000);
    ASSERT_EQ(asRoot({"setup"}).exitStatus, 0);
    const auto signals = root_.path() / "signals";
    makeFolder(signals, 0, 01777);
    const uid_t user = sandbox_->userId();
    const auto roots = root_.path() / "roots";
    const auto users = root_.path() / "users";
    const std::vector<std::string> names{"private-name-1.bin", "private-name-2.bin", "private-name-3.bin",
                                         "private-name-4.bin"};
    for (const auto& [folder, owner] : {std::pair{roots, uid_t{0}}, std::pair{users, user}}) {
        makeFolder(folder, owner, 0700);
        for (const auto& name : names) {
            writeOwned(folder / name, kHeld, owner);
        }
    }
    const AppRun root = [&](std::vector<std::string> steps) { return asRoot(std::move(steps)); };
    const AppRun plain = [&](std::vector<std::string> steps) { return asUser(std::move(steps)); };

    struct Case {
        const char* name;
        const AppRun& asker;
        fs::path folder;
        const AppRun& late;
    };
    const std::vector<Case> cases{{"roots-scan", root, roots, plain}, {"users-scan", plain, users, root}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ready = signals / (std::string(c.name) + "-ready");
        const auto done = signals / (std::string(c.name) + "-done");
        const auto held = [&] {
            std::vector<std::string> now;
            for (const auto& name : names) {
                if (programHolds(c.folder / name)) {
                    now.push_back(name);
                }
            }
            return now;
        };
        auto scan = std::async(std::launch::async, [&] { return c.asker({"scan=" + c.folder.string()}); });
        ASSERT_TRUE(TestSupport::eventually([&] { return held().size() == 2; }, std::chrono::seconds(60)));
        const auto first = held();
        auto late = std::async(std::launch::async,
                               [&] { return c.late({"signal=" + ready.string(), "until=" + done.string()}); });
        ASSERT_TRUE(TestSupport::eventually([&] { return fs::exists(ready); }, std::chrono::seconds(60)));
        // Set up while the first two files still held both instances: the others were not begun.
        EXPECT_EQ(held(), first);
        const auto asked = scan.get();
        std::ofstream(done).flush();
        const auto other = late.get();

        EXPECT_EQ(asked.exitStatus, 0) << asked.output;
        for (const auto& name : names) {
            EXPECT_NE(asked.output.find("callback willScanFileAt " + Payload((c.folder / name).string()).dump()),
                      std::string::npos)
                << name << "\n" << asked.output;
        }
        EXPECT_NE(asked.output.find("callback scanDidFinishFor " + Payload(c.folder.string()).dump()), std::string::npos)
            << asked.output;
        EXPECT_EQ(other.exitStatus, 0) << other.output;
        EXPECT_EQ(other.output.find(c.folder.string()), std::string::npos) << other.output;
        EXPECT_EQ(other.output.find("callback scanDidFinishFor"), std::string::npos) << other.output;
    }
}

// The program guards a tmpfs of the test's own.
class CallerRightsRealTimeTest : public CallerRightsTest {
protected:
    void SetUp() override
    {
        if (!TestSupport::FanotifySandbox::available()) {
            GTEST_SKIP() << "needs root";
        }
        guarded_ = std::make_unique<TestSupport::FanotifySandbox>();
        CallerRightsTest::SetUp();
    }
    void TearDown() override
    {
        CallerRightsTest::TearDown();
        guarded_.reset();
    }
    std::vector<std::string> programArguments() const override
    {
        return {"--protect-mount", guarded_->root().string()};
    }

    std::unique_ptr<TestSupport::FanotifySandbox> guarded_;
};

// Real-time protection's finding belongs to no user's request: an administrator's application
// hears of it, a plain user's application that set up after it hears nothing at all.
TEST_F(CallerRightsRealTimeTest, ARealTimeFindingReachesAnAdministratorsApplicationAndNoPlainUsers)
{
    const auto infected = guarded_->write("eicar.com", kEicar);
    ASSERT_EQ(asRoot({"setup", "features=1,0,0,0"}).exitStatus, 0);
    const auto signals = root_.path() / "signals";
    makeFolder(signals, 0, 01777);
    const auto administratorReady = signals / "administrator-ready";
    const auto userReady = signals / "user-ready";
    const auto done = signals / "done";

    auto administrator = std::async(std::launch::async, [&] {
        return asAdministrator({"signal=" + administratorReady.string(), "hear=newFileDidMoveToQuarantine"});
    });
    ASSERT_TRUE(TestSupport::eventually([&] { return fs::exists(administratorReady); }, std::chrono::seconds(60)));
    auto user = std::async(std::launch::async,
                           [&] { return asUser({"signal=" + userReady.string(), "until=" + done.string()}); });
    ASSERT_TRUE(TestSupport::eventually([&] { return fs::exists(userReady); }, std::chrono::seconds(60)));

    const int fd = ::open(infected.c_str(), O_RDONLY | O_CLOEXEC);
    const int openError = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_LT(fd, 0);
    EXPECT_EQ(openError, EPERM);
    const auto heard = administrator.get();
    std::ofstream(done).flush();
    const auto plain = user.get();

    EXPECT_EQ(heard.exitStatus, 0) << heard.output;
    const auto notice = heard.output.find("callback newFileDidMoveToQuarantine " + Payload(infected.string()).dump());
    ASSERT_NE(notice, std::string::npos) << heard.output;
    EXPECT_NE(heard.output.substr(notice, heard.output.find('\n', notice) - notice).find(" realtime"), std::string::npos)
        << heard.output;
    EXPECT_EQ(plain.exitStatus, 0) << plain.output;
    EXPECT_EQ(plain.output.find("callback "), std::string::npos) << plain.output;
}

// Only an administrator's application is let past real-time protection: a plain user's, set up
// last, opens an infected file no more than any other program of that user.
TEST_F(CallerRightsRealTimeTest, APlainUsersApplicationIsNotLetPastRealTimeProtection)
{
    const auto infected = guarded_->write("eicar.com", kEicar);
    ASSERT_EQ(asRoot({"setup", "features=1,0,0,0"}).exitStatus, 0);
    // The exclusion step opens the file it is given as the application's own process. The
    // administrator's application reads it (and is refused the list it is not); the user's, set
    // up after it, is refused the file.
    const auto byAdministrator = asAdministrator({"exclusions=" + infected.string()});
    EXPECT_EQ(byAdministrator.output.find("error cannot read"), std::string::npos) << byAdministrator.output;
    EXPECT_NE(byAdministrator.output.find("reply exclusions error Antivirus.ListUpdate"), std::string::npos)
        << byAdministrator.output;
    const auto plain = asUser({"exclusions=" + infected.string()});
    EXPECT_EQ(plain.exitStatus, 1) << plain.output;
    EXPECT_NE(plain.output.find("error cannot read " + infected.string()), std::string::npos) << plain.output;
}

} // namespace
