// The extension installed setgid to a group the test makes, run by an unprivileged user with an
// environment of the user's making: it works only in the installed group container, opens none
// of the paths the environment names, starts only the installed opener and that opener runs
// without the group.
//
// The child gets a mount namespace of its own in which /var/lib is a folder of the test (holding
// the installed container) and /usr/bin/xdg-open a probe that records its ids, so the installed
// locations are the real ones and nothing of the machine's is touched.

#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Settings/DeclaredKeys.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/MountNamespaceRun.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace finder_secure_mode_tests {

namespace fs = std::filesystem;
using TestSupport::TrustSandbox;

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeScript(const fs::path& path, const std::string& interpreter, const std::string& body)
{
    std::ofstream(path) << "#!" << interpreter << "\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

class FinderExtensionSecureMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TrustSandbox::available()) {
            GTEST_SKIP() << "needs root and the shadow tools";
        }
        const fs::path program = FINDER_EXTENSION_PROGRAM;
        sandbox_.emplace(program, program);
        // The bundle beside the setgid copy, as installed.
        fs::copy_file(program.parent_path() / "Info.json", sandbox_->folder() / "Info.json");
        fs::copy(program.parent_path() / "Resources", sandbox_->folder() / "Resources", fs::copy_options::recursive);

        work_ = fs::temp_directory_path() / ("ov-finder-secure-" + std::to_string(::getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        ::chmod(work_.c_str(), 0755);
        varLib_ = work_ / "var/lib";
        user_ = work_ / "user";
        hostile_ = user_ / "hostile";

        // The installed layout (tmpfiles.d): root's folders, the group's setgid container.
        const gid_t group = sandbox_->groupId();
        makeFolder(varLib_ / "orvanta", 0755, 0);
        makeFolder(varLib_ / "orvanta/group-containers", 0750, group);
        for (const char* part : {"", "/Library", "/Library/Preferences", "/Library/Caches"}) {
            makeFolder(container() / ("." + std::string(part)), 02770, group);
        }

        // The installed opener's stand-in: the link it got and its ids.
        fs::create_directories(work_ / "usr-bin/upper");
        fs::create_directories(work_ / "usr-bin/work");
        const auto opened = user_ / "opened.txt";
        // Python, not sh: dash itself gives up an effective group it did not start with.
        writeScript(work_ / "usr-bin/upper/xdg-open", "/usr/bin/python3",
                    "import os, sys\n"
                    "out = '" + opened.string() + "'\n"
                    "ids = [l for l in open('/proc/self/status') if l.startswith(('Gid:', 'Groups:'))]\n"
                    "open(out + '.tmp', 'w').write(sys.argv[1] + '\\n' + ''.join(ids))\n"
                    "os.rename(out + '.tmp', out)\n");

        // The user's own folders: a selection, and every place its environment names.
        fs::create_directories(user_ / "picked");
        std::ofstream(user_ / "picked.txt") << "x";
        for (const char* name : {"root", "home", "config", "cache", "data", "state", "runtime"}) {
            fs::create_directories(hostile_ / name);
        }
        // A root the variables name, laid out as a faulty program would use it.
        fs::create_directories(hostile_ / "root/var/lib/orvanta/group-containers");
        writeScript(hostile_ / "opener", "/bin/sh", "touch '" + (user_ / "hostile-opener-ran").string() + "'\n");
        for (const auto& entry : fs::recursive_directory_iterator(user_)) {
            ::lchown(entry.path().c_str(), sandbox_->userId(), static_cast<gid_t>(-1));
        }
        ::chown(user_.c_str(), sandbox_->userId(), static_cast<gid_t>(-1));
    }

    void TearDown() override
    {
        std::error_code ignored;
        if (!work_.empty()) {
            fs::remove_all(work_, ignored);
        }
    }

    static void makeFolder(const fs::path& path, mode_t mode, gid_t group)
    {
        fs::create_directories(path);
        // chown clears the setgid bit, so the mode comes after it.
        ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    fs::path container() const { return varLib_ / "orvanta/group-containers" / OVModels::Constants::mainSecurityApplicationGroupID(); }
    fs::path installedContainer() const
    {
        return fs::path("/var/lib/orvanta/group-containers") / OVModels::Constants::mainSecurityApplicationGroupID();
    }

    std::vector<std::string> hostileEnvironment() const
    {
        const nlohmann::json opener{(hostile_ / "opener").string(), "{url}"};
        return {"PATH=/usr/bin:/bin",
                "OV_ROOT=" + (hostile_ / "root").string(),
                "HOME=" + (hostile_ / "home").string(),
                "XDG_CONFIG_HOME=" + (hostile_ / "config").string(),
                "XDG_CACHE_HOME=" + (hostile_ / "cache").string(),
                "XDG_DATA_HOME=" + (hostile_ / "data").string(),
                "XDG_STATE_HOME=" + (hostile_ / "state").string(),
                "XDG_RUNTIME_DIR=" + (hostile_ / "runtime").string(),
                "OV_WORKSPACE_OPEN_URL=" + opener.dump(),
                "OV_WORKSPACE_LAUNCH_APPLICATION=" + opener.dump()};
    }

    using Run = TestSupport::NamespaceRun;

    // Runs the setgid copy as the user in a mount namespace of the installed view.
    Run runInstalledView(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
    {
        std::vector<std::string> argvText{sandbox_->app().string()};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        const std::string overlay = "lowerdir=/usr/bin,upperdir=" + (work_ / "usr-bin/upper").string() +
                                    ",workdir=" + (work_ / "usr-bin/work").string();
        return TestSupport::runAsUserInMountNamespace(
            sandbox_->userId(),
            {TestSupport::bindMount(varLib_.string(), "/var/lib", 122),
             TestSupport::fileSystemMount("overlay", "/usr/bin", "overlay", overlay, 123)},
            std::move(argvText), environment);
    }

    std::optional<TrustSandbox> sandbox_;
    fs::path work_;
    // Bound over /var/lib in the child's view; work_ is the root it lies in.
    fs::path varLib_;
    // The user's own folder, and in it the places its environment names.
    fs::path user_;
    fs::path hostile_;
};

// Watches folders for any open, read, creation or change inside them.
class FolderWatch {
public:
    explicit FolderWatch(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const auto& folder : folders) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (entry.is_directory()) {
                    add(entry.path());
                }
            }
            add(folder);
        }
        // Walking the folders to watch them was seen too.
        events();
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The folders something happened in, with what happened.
    std::vector<std::string> events() const
    {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const auto folder = folders_.find(event->wd);
                seen.push_back((folder != folders_.end() ? folder->second : "?") + "/" +
                               (event->len > 0 ? event->name : "") + " mask " + std::to_string(event->mask));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    void add(const fs::path& folder)
    {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS & ~(IN_CLOSE_NOWRITE));
        if (wd >= 0) {
            folders_[wd] = folder.string();
        }
    }

    int fd_;
    std::map<int, std::string> folders_;
};

TEST_F(FinderExtensionSecureMode, WorksOnlyInTheInstalledContainerAndWhatItStartsHasNoGroup)
{
    // The user's own folder, its file, and a folder only the group may enter.
    const auto groupOnly = installedContainer() / "Library";
    const std::vector<std::string> selection{(user_ / "picked").string(), (user_ / "picked.txt").string(),
                                             groupOnly.string()};
    std::vector<std::string> arguments{"--"};
    arguments.insert(arguments.end(), selection.begin(), selection.end());

    const FolderWatch watch({hostile_});
    const auto run = runInstalledView(arguments, hostileEnvironment());
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    // The installed opener got the link and runs as the user alone.
    const auto opened = user_ / "opened.txt";
    ASSERT_TRUE(TestSupport::eventually([&] { return fs::exists(opened); })) << run.output;
    const auto report = readText(opened);
    EXPECT_EQ(report.substr(0, report.find('\n')), "orvanta://findersync?scan");
    const std::string group = std::to_string(sandbox_->groupId());
    for (const char* line : {"\nGid:", "\nGroups:"}) {
        const auto at = report.find(line);
        ASSERT_NE(at, std::string::npos) << report;
        std::stringstream ids(report.substr(at + std::string(line).size(),
                                            report.find('\n', at + 1) - at - std::string(line).size()));
        for (std::string id; ids >> id;) {
            EXPECT_NE(id, group) << "the opener holds the group: " << report;
        }
    }

    // The selection went into the installed container's suite, a file of the group; the folder
    // only the group may enter was looked at with the user's rights and is no folder to it.
    const auto suite = container() / "Library/Preferences" / (OVModels::Constants::mainSecurityApplicationGroupID() + ".json");
    ASSERT_TRUE(fs::exists(suite)) << run.output;
    struct stat status {};
    ASSERT_EQ(::stat(suite.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, sandbox_->groupId());
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    // Read back here through the test's own root, which holds the same folder.
    TestSupport::TempRoot reader;
    ::setenv("OV_ROOT", work_.c_str(), 1);
    const auto stored = Platform::UserDefaults::suite(OVModels::Constants::mainSecurityApplicationGroupID());
    EXPECT_EQ(OVModels::DeclaredKeys::api_finderSyncUrlsForScan().read(*stored),
              (std::vector<std::string>{"file://" + (user_ / "picked").string() + "/",
                                        "file://" + (user_ / "picked.txt").string(), "file://" + groupOnly.string()}));

    // Nothing the environment names was opened, made or started.
    EXPECT_EQ(watch.events(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(user_ / "hostile-opener-ran"));
    for (const auto& entry : fs::recursive_directory_iterator(varLib_ / "orvanta/group-containers")) {
        EXPECT_TRUE(entry.path().string().starts_with(container().string())) << entry.path();
    }
}

TEST_F(FinderExtensionSecureMode, TheMenuReadsTheInstalledSuiteAndStartsNothing)
{
    const FolderWatch watch({hostile_});
    const auto run = runInstalledView({"--is-enabled"}, hostileEnvironment());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output, "true\n");
    EXPECT_EQ(watch.events(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(user_ / "opened.txt"));
    EXPECT_FALSE(fs::exists(user_ / "hostile-opener-ran"));
}

} // namespace finder_secure_mode_tests
