// Real-time protection end to end on a tmpfs of the test's own: the fanotify source, the router, the
// scan guard with the real scanner over the stand-in engine, quarantine, and the camera guard holding
// an open for the application's answer. The openers are child processes (our own process is muted).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ShimEngineTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClientManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanReportHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamTrustedAppListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusExportedObject.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ArchiveTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ScanGuardTestSupport.hpp"

#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/FanotifySandbox.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <fstream>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
namespace fs = std::filesystem;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Whether one of our fanotify groups holds an inode mark on `path` (a remembered verdict), as the
// kernel lists the marks in the group's fdinfo.
bool holdsInodeMark(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    char inode[32];
    std::snprintf(inode, sizeof inode, "fanotify ino:%lx ", static_cast<unsigned long>(info.st_ino));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", error)) {
        std::ifstream fdinfo(entry.path());
        std::string line;
        while (std::getline(fdinfo, line)) {
            if (line.rfind(inode, 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

// A child process that runs `body` and exits with its result (an errno, 0 for success). Only
// async-signal-safe calls in the body: the test process has threads.
pid_t spawn(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A child that opens `path` (as the user `as` names, when given) and exits with the open's errno.
pid_t spawnOpen(const std::string& path, std::optional<std::pair<uid_t, gid_t>> as = std::nullopt)
{
    return spawn([&path, as] {
        if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->second) != 0 || ::setuid(as->first) != 0)) {
            return 100;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        ::close(fd);
        return 0;
    });
}

int openInChild(const std::string& path)
{
    return waitFor(spawnOpen(path));
}

int execInChild(const std::string& path)
{
    return waitFor(spawn([&path] {
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        char* const envp[] = {nullptr};
        ::execve(path.c_str(), argv, envp);
        return errno;
    }));
}

// Runs `body` in a child that then stays until `until` holds (5 s at most), so an event read after
// the fact still finds its process. True when `until` held and the body succeeded.
bool heldInChild(const std::function<int()>& body, const std::function<bool()>& until)
{
    int release[2];
    if (::pipe2(release, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = spawn([&] {
        const int result = body();
        ::close(release[1]);
        char byte = 0;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        return result;
    });
    ::close(release[0]);
    const bool held = TestSupport::eventually(until, std::chrono::seconds(5));
    ::close(release[1]);
    return waitFor(pid) == 0 && held;
}

// A system user of the test's own (name with the pid), removed again with the object.
class TestUser {
public:
    TestUser() : name_("ovrt" + std::to_string(::getpid()))
    {
        if (::access("/usr/sbin/useradd", X_OK) != 0) {
            return;
        }
        run({"/usr/sbin/userdel", name_});
        if (!run({"/usr/sbin/useradd", "--system", "-M", "-N", "-g", "nogroup", "-s", "/usr/sbin/nologin", name_})) {
            return;
        }
        made_ = true;
        if (const passwd* account = ::getpwnam(name_.c_str())) {
            uid_ = account->pw_uid;
            gid_ = account->pw_gid;
        }
    }
    ~TestUser()
    {
        if (made_) {
            run({"/usr/sbin/userdel", name_});
        }
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool available() const { return made_ && uid_ != 0; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    static bool run(const std::vector<std::string>& argv) { return TestSupport::runCommand(argv).exitCode == 0; }

    std::string name_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// One protected folder.
class OneProtectedFolder final : public RansomwareProtectedFoldersManagerProtocol {
public:
    explicit OneProtectedFolder(fs::path folder) : folder_(std::move(folder)) {}
    void reloadProtectedFolders(std::optional<std::vector<OVAVModels::RansomwareProtectedFolderData>>,
                                std::function<void()> completion) override
    {
        if (completion) {
            completion();
        }
    }
    bool isProtectedPath(const std::string& path) const override
    {
        return path.rfind(folder_.string() + "/", 0) == 0;
    }

private:
    const fs::path folder_;
};

// The stand-in engine with a step of the test's own just before each scan, and a count of scans.
class HookedEngine final : public ShimEngine {
public:
    using ShimEngine::ShimEngine;
    std::int32_t scan(KELDRO_INSTANCE* instance, const std::string& path) override
    {
        std::function<std::string(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = beforeScan_;
        }
        ++scans;
        return ShimEngine::scan(instance, hook ? hook(path) : path);
    }
    // Runs before each scan; what it returns is the name the engine is given.
    void setBeforeScan(std::function<std::string(const std::string&)> hook)
    {
        std::lock_guard lock(mutex_);
        beforeScan_ = std::move(hook);
    }
    std::atomic<int> scans{0};

private:
    std::mutex mutex_;
    std::function<std::string(const std::string&)> beforeScan_;
};

class PrivilegedRealTimeProtectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::FanotifySandbox::available() || !Platform::FanotifyEndpointSecurity::available()) {
            GTEST_SKIP() << "needs root and fanotify permission events";
        }
        sandbox = std::make_unique<TestSupport::FanotifySandbox>();
        const auto engine = root.path() / "engine";
        makeStandInEngineFolder(engine);

        quarantineFolder = root.path() / "Quarantine";
        auto records = ScanGuardTest::makeRecords(root.path() / "av.realm", quarantineFolder);
        store = records.store;
        quarantine = records.quarantine;
        exclusions = records.exclusions;
        shim = std::make_shared<HookedEngine>(AntivirusSetupConfiguration{
            "7", engine.string(), (root.path() / "av.realm").string(), engine.string(), "/Applications/Orvanta.app/"});
        service = AntivirusService::make(shim, AntivirusService::Lists{exclusions, nullptr, nullptr, nullptr, nullptr});

        settings = std::make_shared<OVModels::OVSettingsAntivirusSystemExtension>(
            Platform::UserDefaults::suite("rtp-privileged"));
        realTime = ScanGuardTest::makeRealTime(app, service, exclusions, settings, [this] { return scanner(); });
        trusted = std::make_shared<WebcamTrustedAppListManager>(std::make_shared<FakeFileManager>());
        camera = WebcamProtectionManager::make({.settings = settings,
                                                .isAppConnected = [] { return true; },
                                                .trustedAppListManager = trusted,
                                                .cameraPaths = {(sandbox->root() / "video*").string()},
                                                .isSystemProcess = {},
                                                .findProcess = {},
                                                .unavailableReason = {}});
        camera->setDelegate(app);
        protectedFolder = sandbox->root() / "protected";
        fs::create_directories(protectedFolder);
        ransomware = RansomwareProtectionManager::make({.settings = settings,
                                                        .isAppConnected = [] { return true; },
                                                        .trustedAppListManager = nullptr,
                                                        .protectedFoldersManager =
                                                            std::make_shared<OneProtectedFolder>(protectedFolder),
                                                        .isSystemProcess = [](const ESEvent&) { return false; }});
        ransomware->setDelegate(app);

        router = ScanGuardTest::makeRouter(sandbox->root(), deadline, *settings, app, {realTime, camera, ransomware});
    }

    void TearDown() override
    {
        if (router) {
            router->configure(false, false, false, false, false);
            router->esClient()->drain();
        }
        if (service) {
            service->stopService();
            service->drainQueue();
        }
        // A quarantine move still running would make its folder again after the root is removed.
        ScanReportHandler::waitForQuarantineMoves();
    }

    std::shared_ptr<AVScannerProtocol> scanner()
    {
        if (!realTimeScanner) {
            realTimeScanner = AVScanner::make(AVScannerType::realtime, 2, realTime, shim, exclusions, nullptr, quarantine);
        }
        return realTimeScanner;
    }

    bool quarantined(const fs::path& original)
    {
        ScanReportHandler::waitForQuarantineMoves();
        quarantine->waitForNotifications();
        std::error_code error;
        std::size_t stored = 0;
        for (const auto& entry : fs::directory_iterator(quarantineFolder / "storage", error)) {
            stored += entry.path().extension() == ".infected";
        }
        return !fs::exists(original) && stored > 0;
    }

    // The source's own deadline for every authorisation; the router answers a tenth before it.
    std::chrono::nanoseconds deadline = std::chrono::seconds(10);
    TestSupport::TempRoot root;
    std::unique_ptr<TestSupport::FanotifySandbox> sandbox;
    std::shared_ptr<AntivirusFileManager> store;
    fs::path quarantineFolder;
    std::shared_ptr<QuarantineService> quarantine;
    std::shared_ptr<ExclusionListManager> exclusions;
    std::shared_ptr<HookedEngine> shim;
    std::shared_ptr<AntivirusService> service;
    std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
    std::shared_ptr<FakeAppMessages> app = std::make_shared<FakeAppMessages>();
    std::shared_ptr<RealTimeProtectionManager> realTime;
    std::shared_ptr<AVScannerProtocol> realTimeScanner;
    std::shared_ptr<WebcamTrustedAppListManager> trusted;
    std::shared_ptr<WebcamProtectionManager> camera;
    fs::path protectedFolder;
    std::shared_ptr<RansomwareProtectionManager> ransomware;
    std::shared_ptr<ESClientManager> router;
};

TEST_F(PrivilegedRealTimeProtectionTest, InfectedFilesAreRefusedAndQuarantinedWhileCleanOnesOpen)
{
    const auto clean = sandbox->write("clean.txt", "nothing to see here\n");
    const auto infected = sandbox->write("eicar.com", kEicar);
    const auto infectedProgram = sandbox->write("eicar-run", kEicar, 0755);
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());
    ASSERT_TRUE(realTime->realTimeEnabled());

    EXPECT_EQ(openInChild(clean), 0);
    EXPECT_EQ(openInChild(clean), 0); // answered from the verdict (or the inode mark)
    EXPECT_EQ(openInChild(infected), EPERM);
    EXPECT_TRUE(TestSupport::eventually([&] { return quarantined(infected); }, std::chrono::seconds(10)));
    EXPECT_EQ(execInChild(infectedProgram), EPERM);
    EXPECT_TRUE(TestSupport::eventually([&] { return quarantined(infectedProgram); }, std::chrono::seconds(10)));
}

TEST_F(PrivilegedRealTimeProtectionTest, AFileMadeCleanAfterARefusalOpens)
{
    const auto path = sandbox->write("doc.txt", kEicar);
    router->configure(true, false, false, false, false);
    EXPECT_EQ(openInChild(path.string()), EPERM);
    ASSERT_TRUE(TestSupport::eventually([&] { return quarantined(path); }, std::chrono::seconds(10)));

    sandbox->write("doc.txt", "the same name, clean content now\n");
    EXPECT_EQ(openInChild(path.string()), 0);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(PrivilegedRealTimeProtectionTest, TheOpenedFileIsJudgedEvenWhenItsNameIsTakenByAnotherDuringTheScan)
{
    // One infected file with two names; while the open through the first is held, a clean file is
    // renamed over that name.
    const auto first = sandbox->write("first.com", kEicar);
    const auto second = sandbox->root() / "second.com";
    fs::create_hard_link(first, second);
    const auto clean = sandbox->write("clean.txt", "nothing to see here\n");
    std::atomic<bool> renamed{false};
    shim->setBeforeScan([&](const std::string& path) {
        if (path == first.string() && !renamed.exchange(true)) {
            fs::rename(clean, first);
        }
        return path;
    });
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    EXPECT_EQ(openInChild(first.string()), EPERM);
    ASSERT_TRUE(renamed.load());
    // Nothing was remembered for the infected file: its other name is asked about and refused.
    EXPECT_EQ(openInChild(second.string()), EPERM);
    // The clean file that took the first name is neither quarantined nor refused.
    ScanReportHandler::waitForQuarantineMoves();
    EXPECT_EQ(openInChild(first.string()), 0);
}

TEST_F(PrivilegedRealTimeProtectionTest, AFileTheEngineCouldNotReadIsScannedAgainAtItsNextOpen)
{
    const auto path = sandbox->write("unread.txt", "nothing to see here\n");
    // The engine is pointed at a name that does not exist: it opens nothing and reports "finished".
    shim->setBeforeScan([&](const std::string&) { return (sandbox->root() / "absent").string(); });
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    EXPECT_EQ(openInChild(path.string()), 0);
    EXPECT_EQ(openInChild(path.string()), 0);
    EXPECT_EQ(shim->scans.load(), 2);

    // Read for real, the same file is remembered.
    shim->setBeforeScan({});
    EXPECT_EQ(openInChild(path.string()), 0);
    EXPECT_EQ(openInChild(path.string()), 0);
    EXPECT_EQ(shim->scans.load(), 3);
}

TEST_F(PrivilegedRealTimeProtectionTest, AFileChangedThroughASharedMappingIsScannedAgainAtItsNextOpen)
{
    // Clean content of the test file's length, so the mapping can take it whole.
    const auto path = sandbox->write("mapped.txt", std::string(kEicar.size(), ' '));
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());
    EXPECT_EQ(openInChild(path.string()), 0);
    EXPECT_EQ(openInChild(path.string()), 0); // remembered now
    EXPECT_TRUE(holdsInodeMark(path));
    const auto scansBefore = shim->scans.load();

    // A write through a mapping calls no write(): nothing but the close tells of the change.
    const int written = waitFor(spawn([&path] {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        void* map = ::mmap(nullptr, kEicar.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            return errno;
        }
        std::memcpy(map, kEicar.data(), kEicar.size());
        ::munmap(map, kEicar.size());
        ::close(fd);
        return 0;
    }));
    ASSERT_EQ(written, 0);
    // The kernel drops no mark for a mapped write: ours goes once the reader has read the close.
    // An open that comes before that still passes; this one waits for it.
    EXPECT_TRUE(TestSupport::eventually([&] { return !holdsInodeMark(path); }, std::chrono::seconds(20)));
    EXPECT_EQ(openInChild(path.string()), EPERM);
    EXPECT_GT(shim->scans.load(), scansBefore);
}

TEST_F(PrivilegedRealTimeProtectionTest, AGuardSwitchedOnAsksAboutAFileOpenedBefore)
{
    const auto device = sandbox->write("video0", "a frame\n");
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());
    EXPECT_EQ(openInChild(device.string()), 0);
    EXPECT_EQ(openInChild(device.string()), 0); // remembered for everyone while only scans decide

    router->configure(true, true, false, false, false);
    const pid_t opener = spawnOpen(device.string());
    ASSERT_GT(opener, 0);
    const bool asked = TestSupport::eventually([&] { return app->questions().size() == 1; }, std::chrono::seconds(5));
    if (asked) {
        const auto question = app->questions()[0];
        EXPECT_EQ(question.pid, opener);
        EXPECT_TRUE(camera->resolvePendingEvent(question.app, question.pid, true));
    }
    EXPECT_TRUE(asked) << "the camera guard was never asked";
    EXPECT_EQ(waitFor(opener), 0);
}

TEST_F(PrivilegedRealTimeProtectionTest, ProgramsAUserStartsAreAskedAboutTheCameraWhateverFolderTheyLieIn)
{
    const auto device = sandbox->write("video0", "");
    router->configure(false, true, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());
    const std::string node = device.string();
    const std::string script = "open('" + node + "').close()";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
    };
    // All are installed files of the system; none runs here as a service of the system.
    const std::vector<Case> cases{
        {"dynamic loader", {"/lib64/ld-linux-x86-64.so.2", "/usr/bin/head", "-c", "0", node}},
        {"python3", {"/usr/bin/python3", "-c", script}},
        // Installed tools, started by a user: no service the system runs for itself.
        {"dd", {"/usr/bin/dd", "if=" + node, "of=/dev/null", "status=none"}},
        {"cat", {"/usr/bin/cat", node}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->clearQuestions();
        std::vector<char*> argv;
        for (const auto& argument : c.argv) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const pid_t opener = spawn([&argv] {
            char* const envp[] = {nullptr};
            ::execve(argv[0], argv.data(), envp);
            return 127;
        });
        ASSERT_GT(opener, 0);
        const bool asked = TestSupport::eventually([&] { return app->questions().size() == 1; }, std::chrono::seconds(5));
        if (asked) {
            const auto question = app->questions()[0];
            EXPECT_EQ(question.pid, opener);
            EXPECT_TRUE(camera->resolvePendingEvent(question.app, question.pid, true));
        }
        EXPECT_TRUE(asked) << "opened without a question";
        EXPECT_EQ(waitFor(opener), 0);
    }
}

TEST_F(PrivilegedRealTimeProtectionTest, ACameraOpenByAnUntrustedProgramIsHeldForTheApplicationsAnswer)
{
    const auto device = sandbox->write("video0", "");
    router->configure(false, true, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    const pid_t opener = spawnOpen(device.string());
    ASSERT_GT(opener, 0);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 1; }, std::chrono::seconds(5)));
    const auto question = app->questions()[0];
    EXPECT_EQ(question.pid, opener);
    EXPECT_EQ(question.app, fs::read_symlink("/proc/self/exe").string());
    int status = 0;
    EXPECT_EQ(::waitpid(opener, &status, WNOHANG), 0) << "the open went through before the answer";

    EXPECT_TRUE(camera->resolvePendingEvent(question.app, question.pid, true));
    EXPECT_EQ(waitFor(opener), 0);
}

// A real character node named like a camera: where the kernel reports opens of device nodes the
// open is held for the application's answer; where it does not, the probe says so, the open indeed
// goes through unasked, and the guard built with that finding tells the application when it is on.
TEST_F(PrivilegedRealTimeProtectionTest, ACameraCharacterNodeIsHeldOrTheGuardSaysItIsUnavailable)
{
    // The sandbox is the test's own tmpfs; device nodes on it open once it allows them.
    ASSERT_EQ(::mount(nullptr, sandbox->root().c_str(), nullptr, MS_REMOUNT | MS_NOSUID, "size=64m,mode=0755"), 0)
        << std::strerror(errno);
    const auto device = sandbox->root() / "video1";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
    const auto reason = Platform::FanotifyEndpointSecurity::deviceOpenPermissionUnavailable();
    router->configure(false, true, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    const pid_t opener = spawnOpen(device.string());
    ASSERT_GT(opener, 0);
    if (reason.empty()) {
        ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 1; }, std::chrono::seconds(5)))
            << "the probe found device opens reported, yet the guard was not asked";
        int status = 0;
        EXPECT_EQ(::waitpid(opener, &status, WNOHANG), 0) << "the open went through before the answer";
        EXPECT_TRUE(camera->resolvePendingEvent(app->questions()[0].app, opener, false));
        EXPECT_EQ(waitFor(opener), EPERM);
        return;
    }
    EXPECT_EQ(waitFor(opener), 0);
    EXPECT_TRUE(app->questions().empty()) << "the kernel reported the open the probe said it would not";

    auto unavailable = WebcamProtectionManager::make({.settings = settings,
                                                      .isAppConnected = [] { return true; },
                                                      .trustedAppListManager = trusted,
                                                      .cameraPaths = {(sandbox->root() / "video*").string()},
                                                      .isSystemProcess = {},
                                                      .findProcess = {},
                                                      .unavailableReason = reason});
    unavailable->setDelegate(app);
    EXPECT_FALSE(unavailable->available());
    unavailable->setWebcamProtectionEnabled(true, false, 2.0, 1.0);
    const auto errors = app->webcamErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, WebcamProtectionManager::unavailableErrorDomain);
    EXPECT_EQ(errors[0].second, WebcamProtectionManager::unavailableErrorCode);
    unavailable->setWebcamProtectionEnabled(false, false, 2.0, 1.0);
    EXPECT_EQ(app->webcamErrors().size(), 1u) << "switching off is no error";
}

TEST_F(PrivilegedRealTimeProtectionTest, ARenameAndADeletionInAProtectedFolderReachTheApplication)
{
    // Moved out of the folder, so only the name that went concerns it.
    const auto before = sandbox->write("protected/before.txt", "kept\n");
    const auto movedOut = sandbox->root() / "moved-out.txt";
    const auto doomed = sandbox->write("protected/doomed.txt", "deleted\n");
    const auto outside = sandbox->write("outside.txt", "not protected\n");
    router->configure(false, false, true, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    const auto askedAbout = [this](const fs::path& path) {
        return [this, path] {
            for (const auto& question : app->questions()) {
                if (question.path == path.string()) {
                    return true;
                }
            }
            return false;
        };
    };
    EXPECT_TRUE(heldInChild([&] { return ::unlink(outside.c_str()) == 0 ? 0 : errno; }, [] { return true; }));
    EXPECT_TRUE(heldInChild([&] { return ::rename(before.c_str(), movedOut.c_str()) == 0 ? 0 : errno; },
                            askedAbout(before)))
        << "the rename was not told";
    EXPECT_TRUE(heldInChild([&] { return ::unlink(doomed.c_str()) == 0 ? 0 : errno; }, askedAbout(doomed)))
        << "the deletion was not told";
    EXPECT_FALSE(askedAbout(outside)());
    EXPECT_FALSE(askedAbout(movedOut)());
}


TEST_F(PrivilegedRealTimeProtectionTest, AUserCreatingAndRemovingManyFilesStallsNothingAndInfectedFilesStayRefused)
{
    TestUser user;
    if (!user.available()) {
        GTEST_SKIP() << "needs useradd";
    }
    const auto folder = sandbox->root() / "work";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), user.uid(), user.gid()), 0);
    // Tens of thousands of removals: each was a deadline miss once, and 201 of them stalled scanning.
    constexpr std::size_t files = 20000;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files; ++i) {
        names.push_back((folder / ("f" + std::to_string(i))).string());
    }
    std::vector<const char*> paths;
    for (const auto& name : names) {
        paths.push_back(name.c_str());
    }
    // With the folder guard on too (its folder is elsewhere), so the creations and removals reach
    // the router.
    router->configure(true, false, true, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    const uid_t uid = user.uid();
    const gid_t gid = user.gid();
    const int worked = waitFor(spawn([&paths, uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            return 100;
        }
        for (const char* path : paths) {
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                return errno;
            }
            ::close(fd);
        }
        for (const char* path : paths) {
            if (::unlink(path) != 0) {
                return errno;
            }
        }
        return 0;
    }));
    ASSERT_EQ(worked, 0);
    // Whatever deadline work the removals caused has run by now.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto infected = sandbox->write("work-eicar.com", kEicar);
    const auto infectedProgram = sandbox->write("work-eicar-run", kEicar, 0755);
    EXPECT_EQ(openInChild(infected), EPERM);
    EXPECT_EQ(execInChild(infectedProgram), EPERM);
    EXPECT_TRUE(app->realtimeErrors().empty()) << "a stall was reported";
    EXPECT_FALSE(realTime->isWaitingForEngineRestart());
    EXPECT_EQ(realTime->deadlineCount(), 0);
}

TEST_F(PrivilegedRealTimeProtectionTest, HugeSparseFilesOfOneUserAreJudgedByTheirDataAndLeaveOthersProtected)
{
    TestUser user;
    if (!user.available()) {
        GTEST_SKIP() << "needs useradd";
    }
    const auto folder = sandbox->root() / "sparse";
    fs::create_directories(folder);
    // Terabytes each, a page on disk: the EICAR test file at the very end of a hole.
    constexpr int files = 6;
    constexpr off_t size = off_t{4} << 40;
    std::vector<std::string> sparse;
    for (int i = 0; i < files; ++i) {
        const auto path = (folder / ("huge" + std::to_string(i) + ".bin")).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, kEicar.data(), kEicar.size(), size - static_cast<off_t>(kEicar.size())),
                  static_cast<ssize_t>(kEicar.size()));
        ::close(fd);
        ASSERT_EQ(::chown(path.c_str(), user.uid(), user.gid()), 0);
        sparse.push_back(path);
    }
    const auto infected = sandbox->write("other-user-eicar.com", kEicar);
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    std::vector<pid_t> openers;
    for (const auto& path : sparse) {
        openers.push_back(spawnOpen(path, std::pair{user.uid(), user.gid()}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Another user's open is still scanned, and soon: well before any deadline.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(openInChild(infected), EPERM);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    for (const auto opener : openers) {
        EXPECT_EQ(waitFor(opener), EPERM) << "a sparse file's end was not read";
    }
    EXPECT_TRUE(app->realtimeErrors().empty()) << "a stall was reported";
    EXPECT_FALSE(realTime->isWaitingForEngineRestart());
}

TEST_F(PrivilegedRealTimeProtectionTest, OneUsersSlowFilesLeaveAnInstanceForEverybodyElse)
{
    TestUser user;
    if (!user.available()) {
        GTEST_SKIP() << "needs useradd";
    }
    // The stand-in engine spends 3 s on each of these: together they would hold every instance.
    std::vector<std::string> slow;
    for (int i = 0; i < 2; ++i) {
        const auto path = sandbox->write("slow-" + std::to_string(i) + ".bin", "ZVTEST-SLOW-OBJECT " + std::to_string(i));
        ASSERT_EQ(::chown(path.c_str(), user.uid(), user.gid()), 0);
        slow.push_back(path.string());
    }
    const auto infected = sandbox->write("others-eicar.com", kEicar);
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    std::vector<pid_t> openers;
    for (const auto& path : slow) {
        openers.push_back(spawnOpen(path));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(openInChild(infected), EPERM);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    for (const auto opener : openers) {
        EXPECT_EQ(waitFor(opener), 0);
    }
    EXPECT_TRUE(app->realtimeErrors().empty()) << "a stall was reported";
    EXPECT_EQ(realTime->deadlineCount(), 0);
}

// A short deadline, so scans held past it pile up quickly.
class PrivilegedRealTimeStallTest : public PrivilegedRealTimeProtectionTest {
protected:
    PrivilegedRealTimeStallTest() { deadline = std::chrono::seconds(1); }
};

TEST_F(PrivilegedRealTimeStallTest, AStallIsReportedAndTheEnginesRestartSwitchesProtectionBackOn)
{
    constexpr std::size_t held = RealTimeProtectionManager::stallThreshold + 9;
    std::vector<std::string> heldFiles;
    for (std::size_t i = 0; i < held; ++i) {
        heldFiles.push_back(sandbox->write("held-" + std::to_string(i) + ".txt", "held " + std::to_string(i) + "\n").string());
    }
    const auto trigger = sandbox->write("trigger.txt", "the open that finds the stall\n");
    const auto infected = sandbox->write("eicar.com", kEicar);
    // The engine hangs on every held file until released.
    std::mutex gate;
    std::condition_variable opened;
    bool released = false;
    shim->setBeforeScan([&](const std::string& path) {
        if (path.find("/held-") != std::string::npos || path == trigger.string()) {
            std::unique_lock lock(gate);
            opened.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        }
        return path;
    });
    const auto release = [&] {
        {
            std::lock_guard lock(gate);
            released = true;
        }
        opened.notify_all();
    };
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    // Every open of a held file is answered by the router's deadline work: a real miss each.
    std::vector<pid_t> openers;
    for (const auto& path : heldFiles) {
        openers.push_back(spawn([&path] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return errno;
            }
            ::close(fd);
            return 0;
        }));
    }
    int allowed = 0;
    for (const pid_t opener : openers) {
        allowed += waitFor(opener) == 0 ? 1 : 0;
    }
    EXPECT_EQ(allowed, static_cast<int>(held));
    EXPECT_TRUE(TestSupport::eventually([&] { return realTime->deadlineCount() >= RealTimeProtectionManager::stallThreshold; },
                                        std::chrono::seconds(10)))
        << "misses counted: " << realTime->deadlineCount();

    // The next open finds the stall: the application is told, and files pass unscanned from then on.
    EXPECT_EQ(openInChild(trigger), 0);
    ASSERT_TRUE(TestSupport::eventually([&] { return !app->realtimeErrors().empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(app->realtimeErrors()[0],
              std::make_pair(std::string(OVModels::Constants::Antivirus::realTimeDidStuckErrorDomain), std::int64_t{1}));
    EXPECT_TRUE(realTime->isWaitingForEngineRestart());
    EXPECT_EQ(openInChild(infected), 0) << "scanned while stalled";

    // The application asks for the engine's restart (the service interface's call its message
    // lands in); once restarted, protection is back on.
    release();
    // Asked once the engine has worked off what it held: an engine still scanning cannot be let go.
    ASSERT_TRUE(TestSupport::eventually([&] { return scanner()->scansRunningCount() == 0; }, std::chrono::seconds(20)));
    SysExAntivirusExportedObject::Collaborators collaborators;
    collaborators.antivirusService = service;
    const auto serviceInterface = SysExAntivirusExportedObject::make(std::move(collaborators));
    std::atomic<bool> acknowledged{false};
    serviceInterface->reloadAntivirusService([&acknowledged] { acknowledged = true; });
    EXPECT_TRUE(acknowledged.load());
    ASSERT_TRUE(TestSupport::eventually([&] { return !realTime->isWaitingForEngineRestart(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(realTime->realTimeEnabled());
    EXPECT_TRUE(TestSupport::eventually([&] { return openInChild(infected) == EPERM; }, std::chrono::seconds(10)))
        << "the infected file still opens after the restart";
    EXPECT_EQ(app->realtimeErrors().size(), 1u);
}


TEST_F(PrivilegedRealTimeProtectionTest, OnlyARealArchiveAbove50MiBPassesUnscanned)
{
    // The EICAR test file followed by zeros (sparse) past the limit, named as an archive.
    const auto bigEicar = [this](const std::string& name, mode_t mode) {
        const auto path = sandbox->write(name, kEicar, mode);
        fs::resize_file(path, RealTimeProtectionManager::archiveSizeLimit + 3 * 1024 * 1024);
        return path;
    };
    const auto fakeZip = bigEicar("big.zip", 0644);
    const auto fakeZipProgram = bigEicar("big-run.zip", 0755);
    const auto fakeImage = bigEicar("big.dmg", 0644);
    // A real 60 MiB zip archive (one stored member), written before protection is on.
    const auto realZip = sandbox->root() / "real.zip";
    const std::string script = "import zipfile, sys\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                               "    z.writestr('data.bin', bytes(60 * 1024 * 1024))\n";
    ASSERT_EQ(waitFor(spawn([&] {
                  char* const argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"),
                                        const_cast<char*>(script.c_str()), const_cast<char*>(realZip.c_str()), nullptr};
                  char* const envp[] = {nullptr};
                  ::execve(argv[0], argv, envp);
                  return 127;
              })),
              0);
    ASSERT_GT(fs::file_size(realZip), RealTimeProtectionManager::archiveSizeLimit);
    router->configure(true, false, false, false, false);
    ASSERT_TRUE(router->esClient()->isConnected());

    EXPECT_EQ(openInChild(fakeZip), EPERM);
    EXPECT_EQ(execInChild(fakeZipProgram), EPERM);
    EXPECT_EQ(openInChild(fakeImage), EPERM);
    const auto scans = shim->scans.load();
    EXPECT_EQ(openInChild(realZip), 0);
    EXPECT_EQ(shim->scans.load(), scans) << "the real archive was scanned";

    // A zip's first bytes and a program after them, written out to 60 MiB: no archive all the same.
    // (The file system holds one of the two at a time.)
    router->configure(false, false, false, false, false);
    fs::remove(realZip);
    const auto headedZip = sandbox->root() / "headed.zip";
    ArchiveTest::write(headedZip, ArchiveTest::Format::zip, 60 * 1024 * 1024, false, ArchiveTest::Fault::directoryOutside,
                       "\n" + kEicar + "\n");
    router->configure(true, false, false, false, false);
    EXPECT_EQ(openInChild(headedZip.string()), EPERM);
}

} // namespace
