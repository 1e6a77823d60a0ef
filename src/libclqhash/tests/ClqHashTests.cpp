// The file-hash library through its C interface, against sha256sum on real files.

#include "clqhash.h"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a shell command and returns what it writes to standard output. The shell splits the text,
// so callers put paths in single quotes. If the command cannot be started the result is empty,
// which fails the comparisons made with it.
std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    return output;
}

class ClqHashTest : public ::testing::Test {
protected:
    // The size seeds the generator, so a given size has the same bytes on every run. A second call
    // with the same name replaces the file.
    std::filesystem::path makeFile(const std::string& name, std::size_t size)
    {
        const auto path = root.path() / name;
        std::vector<char> bytes(size);
        std::mt19937 generator(static_cast<unsigned>(size));
        for (auto& byte : bytes) {
            byte = static_cast<char>(generator());
        }
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before anyone gets the path.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    TestSupport::TempRoot root;
};

struct SizeCase {
    const char* name;
    std::size_t size;
};

TEST_F(ClqHashTest, DigestsEqualSha256sumAcrossReadBoundaries)
{
    // The library reads 65535 bytes at a time. 65535 fills one read exactly, while 65536 and 65537
    // leave one and two bytes for a second. 64 MiB is 67108864 bytes: 1024 full reads and 1024
    // bytes more.
    const std::vector<SizeCase> cases{{"empty", 0},         {"one byte", 1},          {"one buffer", 65535},
                                      {"buffer + 1", 65536}, {"buffer + 2", 65537}, {"64 MiB", 64u << 20}};
    for (const auto& [name, size] : cases) {
        SCOPED_TRACE(name);
        const auto path = makeFile("file", size);
        char* digest = nullptr;
        ASSERT_EQ(CLQ_hash_file_compute(path.c_str(), &digest), 0);
        ASSERT_NE(digest, nullptr);
        // sha256sum prints the digest first and then the file name; the first 64 characters are
        // the digest.
        const std::string expected = commandOutput("sha256sum '" + path.string() + "'").substr(0, 64);
        EXPECT_EQ(std::string(digest), expected);
        EXPECT_EQ(std::string(digest).size(), 64u);
        CLQ_hash_free(&digest);
        EXPECT_EQ(digest, nullptr);
    }
}

TEST_F(ClqHashTest, RefusesWhatIsNotARegularFileWithoutBlocking)
{
    const auto fifo = root.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto link = root.path() / "link";
    // The target is a readable regular file, so only the link itself can be the reason for the
    // refusal.
    std::filesystem::create_symlink(makeFile("target", 10), link);
    // Its address serves as a marker: the checks compare pointers, so they show that a failure
    // leaves the caller's variable alone. It is not heap memory and must not be passed to
    // CLQ_hash_free.
    char untouched[] = "caller's";
    struct Case {
        std::string path;
        int32_t result;
    };
    const std::vector<Case> cases{
        {(root.path() / "missing").string(), ENOENT},
        {root.path().string(), EISDIR},
        {fifo.string(), EINVAL}, // no writer: a blocking open would never return
        {"/dev/null", EINVAL},
        {link.string(), ELOOP}, // a link is not followed to whatever it names
    };
    for (const auto& [path, result] : cases) {
        char* digest = untouched;
        EXPECT_EQ(CLQ_hash_file_compute(path.c_str(), &digest), result) << path;
        EXPECT_EQ(digest, untouched) << path;
    }
    char* digest = untouched;
    EXPECT_EQ(CLQ_hash_file_compute(nullptr, &digest), -1);
    EXPECT_EQ(digest, untouched);
    // With a usable digest pointer this path gives EINVAL, so -1 shows that the arguments are
    // checked before the file.
    EXPECT_EQ(CLQ_hash_file_compute("/dev/null", nullptr), -1);
}

TEST_F(ClqHashTest, AnUnreadableFileGivesItsErrorNumber)
{
    const auto path = makeFile("secret", 10);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Root reads anything: the check runs in a child that gives up root first.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Status 100 tells a failed change of user from a wrong hash result, which is 1. Without
        // root there is nothing to give up.
        if (geteuid() == 0 && setuid(65534) != 0) {
            _exit(100);
        }
        char* digest = nullptr;
        // _exit skips destructors and exit handlers, so the child does not run the cleanup that
        // belongs to the parent.
        _exit(CLQ_hash_file_compute(path.c_str(), &digest) == EACCES && digest == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ClqHashTest, FreeClearsThePointerAndIgnoresNothing)
{
    // Both forms of nothing are accepted: no pointer at all, and a pointer to NULL.
    CLQ_hash_free(nullptr);
    char* nothing = nullptr;
    CLQ_hash_free(&nothing);
    EXPECT_EQ(nothing, nullptr);
}

TEST(ClqHashLibraryTest, ExportsOnlyItsTwoFunctionsAndCarriesItsBuildInformation)
{
    std::istringstream symbols(commandOutput("nm -D --defined-only '" CLQHASH_LIBRARY_PATH "'"));
    std::set<std::string> exported;
    // nm prints an address, a kind and a name for each defined symbol, so the words are read in
    // threes.
    for (std::string address, kind, name; symbols >> address >> kind >> name;) {
        exported.insert(name);
    }
    // The sets must be equal: an additional export fails the test just as a lost one does.
    EXPECT_EQ(exported, (std::set<std::string>{"CLQ_hash_file_compute", "CLQ_hash_free"}));
    const auto information = commandOutput("readelf -p __fib '" CLQHASH_LIBRARY_PATH "'");
    // Only fixed lines are checked; revision, date, time and host change with the build.
    for (const auto* line : {"<FIB_SHARED_LIBRARY>", "FNAME=libclqhash.so", "VERSION=1.0.0.9", "LIBDEPS=",
                             "</FIB_SHARED_LIBRARY>"}) {
        EXPECT_NE(information.find(line), std::string::npos) << line;
    }
}

} // namespace

namespace {

// Carries the path into the thread and the result and digest back out, as a thread function takes
// only one pointer.
struct SmallStackRun {
    const char* path;
    int32_t result;
    char* digest;
};

void* hashOnThisThread(void* argument)
{
    auto* run = static_cast<SmallStackRun*>(argument);
    run->result = CLQ_hash_file_compute(run->path, &run->digest);
    return nullptr;
}

// Callers may hash on threads with small stacks (64 KiB here): the read buffer must not live there.
TEST_F(ClqHashTest, WorksOnAThreadWithA64KiBStack)
{
    // 200000 bytes take three full reads and one of 3395, so the whole buffer is used.
    const auto path = makeFile("file", 200000);
    const std::string expected = commandOutput("sha256sum '" + path.string() + "'").substr(0, 64);
    // -2 is not among the library's documented results, so it would show that the hash never ran.
    SmallStackRun run{path.c_str(), -2, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 65536 bytes: a read buffer of 65535 on this stack would leave a single byte for everything
    // else.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, hashOnThisThread, &run), 0);
    // The thread writes into run, which lives on this stack, so it has to end before run is read.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(run.result, 0);
    ASSERT_NE(run.digest, nullptr);
    EXPECT_EQ(std::string(run.digest), expected);
    CLQ_hash_free(&run.digest);
}

} // namespace
