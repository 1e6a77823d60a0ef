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

class ProcessTableTest : public ::testing::Test {
protected:
    void process(int pid, int ppid, std::uint64_t start, const std::string& comm, const std::string& cmdline,
                 const std::string& exe)
    {
        const auto dir = proc / std::to_string(pid);
        fs::create_directories(dir);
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
    process(10, 1, 100, "init", std::string("/sbin/init\0", 11), "/sbin/init");
    process(20, 10, 200, "FaceTime helper", std::string("/opt/Face/bin/face\0--camera\0", 28), "/opt/Face/bin/face");
    process(30, 20, 150, "young", std::string("x\0", 2), "/bin/x"); // started before its "parent"
    process(40, 20, 300, "child", std::string("/opt/Face2/bin/face\0", 20), "/opt/Face2/bin/face");

    EXPECT_EQ(ProcessTable::processName(20, proc), "FaceTime helper\n");
    EXPECT_EQ(ProcessTable::processName(99, proc), "");
    EXPECT_EQ(ProcessTable::parentPid(20, proc), 10);

    const auto parent = ProcessTable::parentOf(Platform::ProcessToken(40, 300), proc);
    EXPECT_EQ(parent, Platform::ProcessToken(20, 200));
    EXPECT_EQ(ProcessTable::parentOf(Platform::ProcessToken(30, 150), proc), std::nullopt);
    EXPECT_EQ(ProcessTable::parentOf(Platform::ProcessToken(40, 301), proc), std::nullopt); // not that process

    EXPECT_EQ(ProcessTable::processMatching("face", "/opt/Face", proc), Platform::ProcessToken(20, 200));
    EXPECT_EQ(ProcessTable::processMatching("face", "/opt/Face2", proc), Platform::ProcessToken(40, 300));
    EXPECT_EQ(ProcessTable::processMatching("--camera", "/opt/Face2", proc), std::nullopt);
    EXPECT_EQ(ProcessTable::processMatching("face", "/opt/Fac", proc), std::nullopt);
}

TEST_F(ProcessTableTest, OnlyRootOwnedProgramsInSystemFoldersCountAsSystemPrograms)
{
    EXPECT_TRUE(ProcessTable::isSystemProgram("/usr/bin/env"));
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin"));
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin/../bin/env"));
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin/no-such-program"));
    EXPECT_FALSE(ProcessTable::isSystemProgram(fs::read_symlink("/proc/self/exe").string()));

    const auto folder = root.path() / "usr-like";
    fs::create_directories(folder / "bin");
    const auto program = folder / "bin" / "tool";
    std::ofstream(program) << "#!/bin/sh\n";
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
    fs::permissions(lists, fs::perms(0755));
    std::ofstream(lists / "other.list") << "/usr/bin/true\n";
    EXPECT_FALSE(ProcessTable::isSystemProgram("/usr/bin/env", {"/usr"}, lists));
    std::ofstream(lists / "coreutils.list") << "/usr\n/usr/bin\n/usr/bin/env\n";
    // A package installed since: the lists are read again.
    struct timespec later[2] = {{0, UTIME_NOW}, {::time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lists.c_str(), later, 0), 0);
    EXPECT_TRUE(ProcessTable::isSystemProgram("/usr/bin/env", {"/usr"}, lists));
}

} // namespace
