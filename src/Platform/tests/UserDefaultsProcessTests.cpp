// Two processes on one suite. The second process is this test binary run again with a filter
// that selects one UserDefaultsPeer test and OV_USERDEFAULTS_PEER set; without that variable
// the peer tests skip, so a normal run does nothing with them.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/tests/UserDefaultsTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Platform::PropertyListArray;
using Platform::PropertyListData;
using Platform::PropertyListDate;
using Platform::PropertyListDictionary;
using Platform::PropertyListValue;
using Platform::UserDefaults;
using TestSupport::eventually;
using UserDefaultsTesting::Recorder;

constexpr const char* peerVariable = "OV_USERDEFAULTS_PEER";
constexpr int incrementsPerProcess = 100;

bool isPeer()
{
    return std::getenv(peerVariable) != nullptr;
}

std::filesystem::path peerRoot()
{
    return std::getenv("OV_ROOT");
}

std::optional<PropertyListValue> increment(std::optional<PropertyListValue> current)
{
    return (current ? *current->asInteger() : 0) + 1;
}

// One of each kind, with the look-alikes that plain JSON would merge.
const PropertyListDictionary& peerValues()
{
    static const PropertyListDictionary values = {
        {"flag", true},
        {"count", 1},
        {"ratio", 1.0},
        {"title", "from the peer"},
        {"when", PropertyListDate{700000000.25}},
        {"blob", PropertyListData{0, 1, 254, 255}},
        {"list", PropertyListArray{1, 1.0, true}},
        {"table", PropertyListDictionary{{"nested", PropertyListDate{1}}}},
    };
    return values;
}

// The peer's process: its output goes to a log file shown when it fails; a peer still
// running when the test ends is killed.
class Peer {
public:
    Peer(const std::string& test, std::filesystem::path log) : log_(std::move(log))
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        environment.push_back(std::string(peerVariable) + "=1");
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe";
        std::string filter = "--gtest_filter=UserDefaultsPeer." + test;
        char* argv[] = {exe.data(), filter.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int error = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start the peer: " << std::strerror(error);
        }
    }

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    ~Peer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The wait status, once the peer has ended; a peer that does not end in time is killed.
    int wait()
    {
        int status = 0;
        if (pid_ <= 0) {
            return -1;
        }
        if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 60s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            ADD_FAILURE() << "the peer did not finish:\n" << output();
        }
        pid_ = -1;
        return status;
    }

    void expectSuccess()
    {
        const int status = wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer status " << status << ":\n" << output();
    }

    void kill() const { ::kill(pid_, SIGKILL); }
    std::string output() const { return UserDefaultsTesting::TemporaryRoot::readFile(log_); }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

class UserDefaultsTwoProcessTest : public UserDefaultsTesting::TemporaryRoot {};

TEST_F(UserDefaultsTwoProcessTest, ConcurrentUpdatesFromTwoProcessesLoseNothing)
{
    const auto suite = UserDefaults::suite("com.example.counter");
    Peer peer("IncrementCounter", root() / "peer.log");
    // Both start together: the peer says it is ready and waits for "go".
    ASSERT_TRUE(eventually([&] { return suite->boolean("peerReady") == true; }, 30s)) << peer.output();
    suite->set("go", true);
    for (int i = 0; i < incrementsPerProcess; ++i) {
        suite->update("counter", increment);
    }
    peer.expectSuccess();
    EXPECT_EQ(suite->integer("counter"), 2 * incrementsPerProcess);
}

TEST(UserDefaultsPeer, IncrementCounter)
{
    if (!isPeer()) {
        GTEST_SKIP() << "runs only as the peer of a two-process test";
    }
    const auto suite = UserDefaults::suite("com.example.counter");
    suite->set("peerReady", true);
    ASSERT_TRUE(eventually([&] { return suite->boolean("go") == true; }, 30s));
    for (int i = 0; i < incrementsPerProcess; ++i) {
        suite->update("counter", increment);
    }
}

TEST_F(UserDefaultsTwoProcessTest, AWriteInOneProcessIsReadAndNotifiedInTheOther)
{
    const auto suite = UserDefaults::suite("com.example.shared");
    suite->set("count", 0); // changes to 1 in the peer; the rest is new
    suite->set("untouched", "same");
    Recorder recorder;
    recorder.observe(suite, std::nullopt);

    Peer peer("WriteValues", root() / "peer.log");
    peer.expectSuccess();

    for (const auto& [key, value] : peerValues()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(suite->object(key), value); // same kind, same value
    }
    ASSERT_TRUE(eventually([&] { return recorder.keys().size() >= peerValues().size(); }));
    auto keys = recorder.keys();
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected;
    for (const auto& [key, value] : peerValues()) {
        expected.push_back(key);
    }
    EXPECT_EQ(keys, expected); // each changed key once, "untouched" never
    for (const auto& id : recorder.threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(UserDefaultsPeer, WriteValues)
{
    if (!isPeer()) {
        GTEST_SKIP() << "runs only as the peer of a two-process test";
    }
    const auto suite = UserDefaults::suite("com.example.shared");
    EXPECT_EQ(suite->integer("count"), 0);
    for (const auto& [key, value] : peerValues()) {
        suite->set(key, value);
    }
}

TEST_F(UserDefaultsTwoProcessTest, KillingAWriterMidWriteLeavesThePreviousSuiteIntact)
{
    const auto suite = UserDefaults::suite("com.example.killed");
    suite->set("value", "before");
    suite->set("other", 1);
    const auto committed = readFile(suite->filePath());

    Peer peer("BlockInsideWrite", root() / "peer.log");
    const auto marker = root() / "peer-blocked";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, 30s)) << peer.output();
    const std::filesystem::path temporary = readFile(marker);
    EXPECT_TRUE(std::filesystem::exists(temporary)) << temporary;
    EXPECT_GT(std::filesystem::file_size(temporary), committed.size());

    peer.kill();
    const int status = peer.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(readFile(suite->filePath()), committed);
    EXPECT_EQ(suite->string("value"), "before");
    EXPECT_EQ(suite->integer("other"), 1);

    // The dead writer's lock went with it, and the next write clears its temporary.
    suite->set("value", "after");
    EXPECT_EQ(suite->string("value"), "after");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(UserDefaultsPeer, BlockInsideWrite)
{
    if (!isPeer()) {
        GTEST_SKIP() << "runs only as the peer of a two-process test";
    }
    const auto suite = UserDefaults::suite("com.example.killed");
    UserDefaults::setBeforeCommitHookForTesting([](const std::filesystem::path& temporary) {
        // Renamed into place so the other side never reads half a path.
        const auto marker = peerRoot() / "peer-blocked";
        UserDefaultsTesting::TemporaryRoot::writeFile(marker.string() + ".new", temporary.string());
        std::filesystem::rename(marker.string() + ".new", marker);
        for (;;) {
            ::pause(); // until killed
        }
    });
    suite->set("value", std::string(1 << 20, 'x'));
    ADD_FAILURE() << "the write went through instead of blocking";
}

} // namespace
