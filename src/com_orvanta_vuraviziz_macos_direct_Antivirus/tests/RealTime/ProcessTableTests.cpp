// What the guards read about processes: from a fake /proc laid out by the test, and the system-program
// test on real files.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProcessTable.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <filesystem>
#include <fstream>

namespace {

using namespace Antivirus;
namespace fs = std::filesystem;

// Lays out a fake /proc under a temporary folder, one numbered folder per process, and hands that
// folder to ProcessTable in place of the real one, so parents, start times and command lines are
// fixed by the test. The tests of isSystemProgram leave it unused and look at real files instead.
class ProcessTableTest : public ::testing::Test {
protected:
    // Creating the exe link throws if it already exists, so a pid can be laid out once per test.
    // The link's target need not exist.
    void process(int pid, int ppid, std::uint64_t start, const std::string& comm, const std::string& cmdline,
                 const std::string& exe)
    {
        const auto dir = proc / std::to_string(pid);
        fs::create_directories(dir);
        // The name stands in parentheses and may hold spaces, so splitting this line at blanks
        // would shift the later fields. The parent is field 4 and the start time field 22, as in
        // the kernel's own stat line.
        std::ofstream(dir / "stat") << pid << " (" << comm << ") S " << ppid
                                    << " 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " << start << " 0 0\n";
        std::ofstream(dir / "comm") << comm << "\n";
        std::ofstream(dir / "cmdline") << cmdline;
        fs::create_symlink(exe, dir / "exe");
    }

    TestSupport::TempRoot root;
    fs::path proc = root.path() / "proc";
};

TEST_F(ProcessTableTest, ReadsNamesParentsAndMatchingProcesses)
{
    // The explicit lengths keep the NUL bytes that end the arguments; a plain literal would stop
    // at the first one.
    process(10, 1, 100, "init", std::string("/sbin/init\0", 11), "/sbin/init");
    process(20, 10, 200, "FaceTime helper", std::string("/opt/Face/bin/face\0--camera\0", 28), "/opt/Face/bin/face");
    process(30, 20, 150, "young", std::string("x\0", 2), "/bin/x"); // started before its "parent"
    process(40, 20, 300, "child", std::string("/opt/Face2/bin/face\0", 20), "/opt/Face2/bin/face");

    EXPECT_EQ(ProcessTable::processName(20, proc), "FaceTime helper\n");
    EXPECT_EQ(ProcessTable::processName(99, proc), "");
    EXPECT_EQ(ProcessTable::parentPid(20, proc), 10);

    // Process 40 names 20 as its parent, and 20 started at 200, before 300, so the pair fits.
    // Process 30 names 20 as well but started at 150, so pid 20 must have been reused since, and
    // no parent is given.
    const auto parent = ProcessTable::parentOf(Platform::ProcessToken(40, 300), proc);
    EXPECT_EQ(parent, Platform::ProcessToken(20, 200));
    EXPECT_EQ(ProcessTable::parentOf(Platform::ProcessToken(30, 150), proc), std::nullopt);
    EXPECT_EQ(ProcessTable::parentOf(Platform::ProcessToken(40, 301), proc), std::nullopt); // not that process

    // Folders are compared as whole components: /opt/Face must not take in /opt/Face2, and
    // /opt/Fac below matches neither.
    EXPECT_EQ(ProcessTable::processMatching("face", "/opt/Face", proc), Platform::ProcessToken(20, 200));
    EXPECT_EQ(ProcessTable::processMatching("face", "/opt/Face2", proc), Platform::ProcessToken(40, 300));
    // Argument and folder must belong to the same process: 20 has --camera but lies in /opt/Face,
    // while 40 lies in /opt/Face2 without it.
    EXPECT_EQ(ProcessTable::processMatching("--camera", "/opt/Face2", proc), std::nullopt);
    EXPECT_EQ(ProcessTable::processMatching("face", "/opt/Fac", proc), std::nullopt);
}

TEST_F(ProcessTableTest, OnlyServicesTheServiceManagerStartedAsASystemUserAreSystemProcesses)
{
    // The start time is 1000 plus the pid, so process 10 is the token {10, 1010}. The ids are the
    // real, effective, saved and file-system user ids, in that order.
    const auto layout = [this](int pid, int ppid, const std::string& ids, const std::string& group, const std::string& exe) {
        process(pid, ppid, 1000 + static_cast<std::uint64_t>(pid), "p", std::string("p\0", 2), exe);
        const auto dir = proc / std::to_string(pid);
        std::ofstream(dir / "status") << "Name:\tp\nUid:\t" << ids << "\nGid:\t" << ids << "\n";
        std::ofstream(dir / "cgroup") << "0::" << group << "\n";
    };
    // Hides the fixture's root from here on; proc was already built from it.
    const std::string root = "0\t0\t0\t0";
    layout(1, 0, root, "/init.scope", "/usr/lib/systemd/systemd");
    layout(10, 1, root, "/system.slice/cron.service", "/usr/sbin/cron");
    layout(11, 1, "107\t107\t107\t107", "/system.slice/system-getty.slice/getty@tty1.service", "/usr/sbin/agetty");
    layout(20, 1, "1000\t1000\t1000\t1000", "/user.slice/user-1000.slice/session-2.scope", "/usr/bin/dd");
    layout(21, 500, root, "/system.slice/runner.service", "/usr/bin/dd");     // a tool a service's shell ran
    layout(22, 1, root, "/user.slice/user-1000.slice/session-2.scope", "/usr/bin/cat"); // detached from a session
    layout(23, 1, "1000\t0\t0\t0", "/system.slice/x.service", "/usr/bin/passwd");  // started by a user, setuid
    layout(24, 1, root, "/system.slice/opt.service", "/opt/tools/daemon");          // no system program
    layout(25, 1, root, "/system.slice", "/usr/sbin/cron");
    layout(26, 1, root, "/system.slice/var-lib.mount", "/usr/sbin/cron");
    // Replaces the test on real files, so none of these programs has to be installed. Only
    // /opt/tools/daemon fails it.
    const auto systemProgram = [](const std::string& path) { return path.rfind("/usr/", 0) == 0; };

    struct Case {
        const char* name;
        Platform::ProcessToken process;
        bool system;
    };
    // Processes 21 to 26 each miss one condition and meet the others: 21 the parent, 22 the group,
    // 23 the real user id, 24 the program, 25 and 26 a group that ends in a service unit.
    const std::vector<Case> cases{
        {"the service manager", {1, 1001}, true},
        {"a root service", {10, 1010}, true},
        {"a system user's service in a nested slice", {11, 1011}, true},
        {"a user's tool", {20, 1020}, false},
        {"a tool a service's shell started", {21, 1021}, false},
        {"a root process left by a login session", {22, 1022}, false},
        {"a setuid program a user started", {23, 1023}, false},
        {"a service running no system program", {24, 1024}, false},
        {"a slice, no service", {25, 1025}, false},
        {"a mount unit's group", {26, 1026}, false},
        {"a recycled pid", {10, 999}, false},
        {"no such process", {99, 1099}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessTable::isSystemProcess(c.process, proc, systemProgram), c.system) << c.name;
    }
}

TEST_F(ProcessTableTest, OnlyRootOwnedProgramsInSystemFoldersCountAsSystemPrograms)
{
    EXPECT_TRUE(ProcessTable::isSystemProgram("/usr/bin/env"));
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin"));
    // Names the same file as the first line, but a path with a .. step is refused rather than
    // resolved.
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin/../bin/env"));
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin/no-such-program"));
    EXPECT_FALSE(ProcessTable::isSystemProgram(fs::read_symlink("/proc/self/exe").string()));

    const auto folder = root.path() / "usr-like";
    fs::create_directories(folder / "bin");
    const auto program = folder / "bin" / "tool";
    std::ofstream(program) << "#!/bin/sh\n";
    // The program is executable and its folder is passed as the system folder, so neither the mode
    // nor the location explains the refusal.
    fs::permissions(program, fs::perms(0755));
    // Inside a folder everyone may write to (the temp folder): never a system program.
    EXPECT_FALSE(ProcessTable::isSystemProgram(program.string(), {folder.string()}));
}

TEST_F(ProcessTableTest, OnlyFilesOfInstalledPackagesThatRunNoGivenCodeAreSystemPrograms)
{
    // Installed by the system's packages; the loader and interpreters run whatever they are given.
    struct Case {
        const char* name;
        std::string path;
        bool system;
    };
    // canonical follows links such as /bin/sh to the real file and throws when there is none, so
    // these rows need the interpreters installed on an x86-64 system.
    const std::vector<Case> cases{
        {"packaged program", "/usr/bin/env", true},
        {"dynamic loader", fs::canonical("/lib64/ld-linux-x86-64.so.2").string(), false},
        {"python", fs::canonical("/usr/bin/python3").string(), false},
        {"shell", fs::canonical("/bin/sh").string(), false},
        {"perl", fs::canonical("/usr/bin/perl").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProcessTable::isSystemProgram(c.path), c.system);
    }
    // The test creates none of these files, so the name has to decide, version suffix included, as
    // in python3.11.
    for (const char* name : {"ld-linux-x86-64.so.2", "ld.so", "python3.11", "perl5.36.0", "bash", "node", "java", "gawk"}) {
        EXPECT_TRUE(ProcessTable::runsGivenCode(std::string("/usr/bin/") + name)) << name;
    }
    EXPECT_FALSE(ProcessTable::runsGivenCode("/usr/bin/env"));
}

TEST_F(ProcessTableTest, ARootOwnedProgramIsASystemProgramOnlyOnceAPackageListsIt)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the package lists must be root's";
    }
    const auto lists = root.path() / "info";
    fs::create_directories(lists);
    // Set outright so that the umask cannot leave the folder writable to others.
    fs::permissions(lists, fs::perms(0755));
    std::ofstream(lists / "other.list") << "/usr/bin/true\n";
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin/env", {"/usr"}, lists));
    std::ofstream(lists / "coreutils.list") << "/usr\n/usr/bin\n/usr/bin/env\n";
    // A package installed since: the lists are read again.
    struct timespec later[2] = {{0, UTIME_NOW}, {::time(nullptr) + 5, 0}};
    // Both lists may be written within one tick of the file system's clock. Moving the folder's
    // modification time five seconds ahead makes the change visible for certain.
    ASSERT_EQ(::utimensat(AT_FDCWD, lists.c_str(), later, 0), 0);
    EXPECT_TRUE(ProcessTable::isSystemProgram("/usr/bin/env", {"/usr"}, lists));
}

} // namespace
