// Session and power notifications from logind, over a private bus (dbus-daemon) with a stand-in
// logind on it: each signal reaches the workspace's centre as its notification; signals from
// anyone else do not; without a bus nothing is posted and one line is logged.

#include "Platform/NotificationCenter.hpp"
#include "Platform/Workspace/LogindSessionEvents.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It is passed on so that the daemon inherits the
// test's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Platform::Workspace;

// Used both in the answer to GetSession and as the path of PropertiesChanged, so the signal comes
// from the very session that was looked up.
constexpr const char* kSession = "/org/freedesktop/login1/session/_7";

// Gives a started connection that the caller must release, or null on failure. Marking it as a bus
// client makes sd-bus send the Hello call that a message bus expects first. The release on failure
// also covers a failed sd_bus_new, because sd_bus_unref accepts null.
sd_bus* connect(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// A private dbus-daemon on a socket of the test's own.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder)
    {
        address_ = "unix:path=" + (folder / "bus").string();
        std::vector<std::string> args{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address=" + address_};
        // These pointers lead into the strings of args, so args must stay unchanged until the
        // spawn has returned. The closing null marks the end of the list.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns its error and leaves the pid unspecified on failure, so the field is
        // set back to the value that the destructor skips.
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        // The socket file appears when the daemon binds, a moment before it listens: ready once a
        // client gets through.
        TestSupport::eventually([&] {
            sd_bus* probe = connect(address_);
            // Accepts null as well, so a failed probe needs no branch. The comparison after it
            // looks only at the pointer's value.
            sd_bus_flush_close_unref(probe);
            return probe != nullptr;
        });
    }
    ~PrivateBus()
    {
        // The check matters: kill with -1 would signal every process the user may signal. Waiting
        // afterwards reaps the child, so the daemon has ended when the destructor returns.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Plays logind: owns its name, answers GetSession with its one session, sends the signals it is
// told to. Its connection lives on its own thread.
class FakeLogind {
public:
    // The stop descriptor is made before the thread that polls it. The constructor then waits for
    // ready_, which the thread sets after it has written bus_ and wakeFd_, so queue finds a
    // descriptor to write to.
    explicit FakeLogind(std::string address, const char* name = "org.freedesktop.login1")
        : address_(std::move(address)), name_(name)
    {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
        TestSupport::eventually([this] { return ready_.load(); });
    }
    ~FakeLogind()
    {
        // Writing to the eventfd makes it readable and ends the thread's poll. The descriptor is
        // closed only after the join, since the thread may still be polling it until then.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::close(stopFd_);
    }
    bool ready() const { return ready_.load() && bus_ != nullptr; }

    // Queued for the bus thread.
    void sleep(bool starting) { queue([starting](sd_bus* bus) {
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", starting);
    }); }
    void shutdown(bool starting) { queue([starting](sd_bus* bus) {
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown", "b",
                           starting);
    }); }
    void active(bool value)
    {
        queue([value](sd_bus* bus) {
            // The signature takes the interface name, a dictionary of two entries, each a name, a
            // variant type and a value, and last a list of invalidated names, empty here because
            // its count is 0.
            sd_bus_emit_signal(bus, kSession, "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                               "org.freedesktop.login1.Session", 2, "State", "s", value ? "active" : "online", "Active",
                               "b", value, 0);
        });
    }

private:
    // An sd-bus connection must not be used by two threads at once, so callers only store the
    // action and wake the thread that owns the connection. Actions run in the order they were
    // queued.
    void queue(std::function<void(sd_bus*)> action)
    {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }

    // A filter sees each incoming message before other handlers. Returning 1 marks it as handled,
    // while 0 passes it on, so everything but GetSession takes its usual way.
    static int answer(sd_bus_message* message, void*, sd_bus_error*)
    {
        if (sd_bus_message_is_method_call(message, "org.freedesktop.login1.Manager", "GetSession")) {
            sd_bus_reply_method_return(message, "o", kSession);
            return 1;
        }
        return 0;
    }

    void run()
    {
        bus_ = connect(address_);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (bus_ == nullptr || sd_bus_request_name(bus_, name_.c_str(), 0) < 0
            || sd_bus_add_filter(bus_, nullptr, &FakeLogind::answer, this) < 0) {
            // Set on failure too, so that the constructor doesn't wait out its whole time limit.
            ready_ = true;
            return;
        }
        ready_ = true;
        while (true) {
            // Works off what sd-bus has already read. Such messages no longer make the socket
            // readable, so polling too early could leave them lying.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::vector<std::function<void(sd_bus*)>> actions;
            {
                std::lock_guard lock(mutex_);
                // Takes the whole list at once, so the actions run without the lock and callers
                // can go on queuing.
                actions.swap(actions_);
            }
            for (auto& action : actions) {
                action(bus_);
            }
            sd_bus_flush(bus_);
            pollfd fds[3] = {{stopFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}};
            ::poll(fds, 3, 100);
            // Stopping goes before pending work: actions queued since the last swap are dropped.
            if (fds[0].revents != 0) {
                break;
            }
            std::uint64_t count = 0;
            // Resets the counter, so three writes cause one wake-up. It comes before the next
            // swap, and queue stores an action before it writes, so no action is missed. The
            // descriptor doesn't block when only the bus or the timeout ended the poll.
            [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
        }
        sd_bus_flush_close_unref(bus_);
        ::close(wakeFd_);
    }

    std::string address_;
    std::string name_;
    int stopFd_ = -1;
    int wakeFd_ = -1;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> ready_{false};
    std::mutex mutex_;
    std::vector<std::function<void(sd_bus*)>> actions_;
    std::thread thread_;
};

// The names posted on a centre, in order.
class Posted {
public:
    // The observers keep a pointer to this object and are not removed, so nothing may be posted on
    // the centre after it is gone. The tests declare the event source after it, which makes the
    // source go first.
    explicit Posted(Platform::NotificationCenter& center)
    {
        for (const auto& name : {Workspace::willSleepNotification(), Workspace::didWakeNotification(),
                                 Workspace::willPowerOffNotification(), Workspace::sessionDidBecomeActiveNotification(),
                                 Workspace::sessionDidResignActiveNotification()}) {
            center.addObserver(name, nullptr, std::nullopt, [this](const Platform::Notification& notification) {
                std::lock_guard lock(mutex_);
                names_.push_back(notification.name.rawValue());
            });
        }
    }
    std::vector<std::string> names() const
    {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

class WorkspaceSessionEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed (Debian's dbus package ships it)";
        }
    }
    // A member of the fixture outlives the locals of a test body, so the folder with the socket is
    // still there while PrivateBus shuts its daemon down.
    TestSupport::TempRoot root;
};

TEST_F(WorkspaceSessionEvents, EachLogindSignalArrivesAsItsWorkspaceNotification)
{
    PrivateBus bus(root.path());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    Workspace workspace;
    Posted posted(workspace.notificationCenter());
    std::vector<std::string> logged;
    Platform::LogindSessionEvents events(workspace.sharedNotificationCenter(),
                                         {bus.address(), {}, [&](const std::string& line) { logged.push_back(line); }});
    // A bus doesn't keep signals for later subscribers, so anything sent before this point could
    // be lost.
    ASSERT_TRUE(events.waitUntilListening()) << (logged.empty() ? "" : logged.front());

    logind.sleep(true);
    logind.sleep(false);
    logind.active(false);
    logind.active(true);
    logind.shutdown(false); // a cancelled power-off says nothing
    logind.shutdown(true);
    const std::vector<std::string> expected = {
        "NSWorkspaceWillSleepNotification", "NSWorkspaceDidWakeNotification",
        "NSWorkspaceSessionDidResignActiveNotification", "NSWorkspaceSessionDidBecomeActiveNotification",
        "NSWorkspaceWillPowerOffNotification"};
    EXPECT_TRUE(TestSupport::eventually([&] { return posted.names().size() >= expected.size(); }));
    // Six signals give five notifications. Because the cancelled shutdown is sent before the real
    // one, a notification wrongly made from it would show up in this comparison.
    EXPECT_EQ(posted.names(), expected);
    EXPECT_TRUE(logged.empty());
}

TEST_F(WorkspaceSessionEvents, SignalsFromAnyoneButLogindAreIgnored)
{
    PrivateBus bus(root.path());
    FakeLogind logind(bus.address());
    // Sends the same paths, interfaces and signal names over the same bus, so only the sender
    // tells it from logind.
    FakeLogind impostor(bus.address(), "org.example.impostor");
    Workspace workspace;
    Posted posted(workspace.notificationCenter());
    Platform::LogindSessionEvents events(workspace.sharedNotificationCenter(), {bus.address(), {}, {}});
    ASSERT_TRUE(events.waitUntilListening());
    impostor.sleep(true);
    impostor.active(false);
    logind.sleep(false); // a marker: once it has come, the impostor's would have too
    EXPECT_TRUE(TestSupport::eventually([&] { return !posted.names().empty(); }));
    EXPECT_EQ(posted.names(), std::vector<std::string>{"NSWorkspaceDidWakeNotification"});
}

TEST_F(WorkspaceSessionEvents, WithoutABusOrLogindNothingIsPostedAndOneLineIsLogged)
{
    PrivateBus bus(root.path());
    struct Case {
        const char* name;
        std::string address;
    };
    for (const auto& c : {Case{"no bus", "unix:path=" + (root.path() / "missing").string()},
                          Case{"a bus without logind", bus.address()}}) {
        SCOPED_TRACE(c.name);
        Workspace workspace;
        Posted posted(workspace.notificationCenter());
        std::vector<std::string> logged;
        {
            // The inner block ends the event source before the lines are counted, so the one line
            // covers its whole life, shutdown included.
            Platform::LogindSessionEvents events(workspace.sharedNotificationCenter(),
                                                 {c.address, {}, [&](const std::string& line) { logged.push_back(line); }});
            EXPECT_FALSE(events.waitUntilListening());
        }
        EXPECT_EQ(logged.size(), 1u);
        EXPECT_TRUE(posted.names().empty());
    }
}

} // namespace
