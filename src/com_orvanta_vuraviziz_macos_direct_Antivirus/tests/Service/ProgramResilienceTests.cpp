// The antivirus program under applications that misbehave or come and go, as the main application
// meets it (a process reached only through the IPC layer): one that stops reading its call backs,
// a new one set up right after the old, a stop followed at once by another scan, and scans asked
// for through a link.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ProgramServiceTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"

#include "Platform/XPC/Wire.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace ProgramServiceTesting;
using namespace std::chrono_literals;

// Another application beside the fixture's: a listener of its own, handed over in its own set-up.
struct SecondApplication {
    std::shared_ptr<RecordingApp> recorder = std::make_shared<RecordingApp>();
    std::shared_ptr<Platform::XPC::Listener> listener;
    std::shared_ptr<Platform::XPC::Connection> connection;

    Platform::XPC::Outcome call(std::string_view method, Payload arguments = Payload::object(),
                                Platform::XPC::CallOptions options = {})
    {
        if (!options.timeout) {
            options.timeout = 10s;
        }
        return connection->callAndWait(std::string(method), std::move(arguments), std::move(options));
    }
    Platform::XPC::Outcome connect()
    {
        connection = Platform::XPC::Connection::toService(kService);
        connection->resume();
        return call(ServiceMethod::ping, Payload::object(), Platform::XPC::CallOptions{{}, 10s});
    }
    Platform::XPC::Outcome setUp()
    {
        listener = Platform::XPC::Listener::anonymous();
        auto interface = makeDelegateInterface(recorder);
        listener->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& accepted) {
            accepted->setExportedInterface(interface);
            return true;
        });
        listener->resume();
        if (!connection) {
            connection = Platform::XPC::Connection::toService(kService);
            connection->resume();
        }
        Platform::XPC::CallOptions options;
        options.endpoints.push_back(listener->endpoint());
        return call(ServiceMethod::setupInitialCommunication, Payload::object(), options);
    }
    ~SecondApplication()
    {
        if (connection) {
            connection->invalidate();
        }
        if (listener) {
            listener->invalidate();
        }
    }
};

class ProgramResilience : public ProgramServiceTest {
protected:
    // `count` files in `folder`, the first `infected` of them EICAR copies.
    static std::vector<std::string> makeFiles(const fs::path& folder, int count, int infected)
    {
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const auto path = folder / ("f" + std::to_string(i) + ".com");
            std::ofstream(path) << (i < infected ? kEicar : "clean file " + std::to_string(i));
            paths.push_back(path.string());
        }
        return paths;
    }

    // The program serving the application with 100 quarantined items: a list that costs
    // something to make. `group`: the application's group in the requirement.
    void startWithAHundredQuarantined(std::optional<std::string> group = std::nullopt)
    {
        requireExecutable("/proc/self/exe", std::move(group));
        startProgram();
        ASSERT_TRUE(connectAsApplication().ok());
        setUpEngine();
        const auto folder = root_.path() / "found";
        makeFiles(folder, 100, 100);
        ASSERT_TRUE(scan({folder.string()}).ok());
        ASSERT_TRUE(TestSupport::eventually([&] { return quarantine().size() == 100; }, 60s));
    }

    Platform::XPC::Outcome scan(const std::vector<std::string>& paths)
    {
        Payload list = Payload::array();
        for (const auto& path : paths) {
            list.push_back(path);
        }
        return call(ServiceMethod::scan, {{"paths", list}, {"scanType", 3}});
    }
};

TEST_F(ProgramResilience, AnApplicationThatStopsReadingHoldsUpNeitherTheScanNorAnotherApplication)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    ASSERT_TRUE(connectAsApplication().ok());
    setUpEngine();

    // The application's endpoint is a socket nobody reads: as an application stopped with SIGSTOP
    // looks to the program, its call backs fill the socket and stay there.
    int stalled[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stalled), 0);
    Platform::XPC::CallOptions handover;
    handover.endpoints.push_back(Platform::XPC::Endpoint::adopt(stalled[1]));
    ASSERT_TRUE(call(ServiceMethod::setupInitialCommunication, Payload::object(), handover).ok());

    const auto folder = root_.path() / "many";
    const auto files = makeFiles(folder, 3000, 5);
    ASSERT_TRUE(scan({folder.string()}).ok());

    // Another application is answered all along, and the scan ends with every copy quarantined.
    SecondApplication other;
    ASSERT_TRUE(other.connect().ok());
    const auto scanEnded = [&] {
        const auto outcome = other.call(ServiceMethod::isScanInProgress);
        EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.failure().message);
        return outcome.ok() && outcome.value() == false;
    };
    ASSERT_TRUE(TestSupport::eventually(scanEnded, 60s));
    ASSERT_TRUE(TestSupport::eventually([&] { return quarantine().size() == 5; }, 20s));
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(fs::exists(files[i]));
    }

    // Once the second application sets up, it is the one told.
    ASSERT_TRUE(other.setUp().ok());
    const auto pinged = other.call(ServiceMethod::ping);
    ASSERT_TRUE(pinged.ok());
    EXPECT_FALSE(decodeOptionalError(pinged.value()));
    EXPECT_TRUE(other.recorder->has("pong"));
    ::close(stalled[0]);
}

// `count` quarantine-list calls as the wire carries them, for clients played by hand.
std::string listCalls(int count)
{
    std::string calls;
    for (std::uint64_t id = 1; id <= static_cast<std::uint64_t>(count); ++id) {
        Platform::XPC::Wire::Envelope call;
        call.kind = Platform::XPC::Wire::Kind::call;
        call.id = id;
        call.method = std::string(ServiceMethod::synchronizeQuarantineList);
        call.body = Payload::object();
        const std::string body = Platform::XPC::Wire::encode(call);
        const auto header = Platform::XPC::Wire::frameHeader(body.size());
        calls += std::string(reinterpret_cast<const char*>(header.data()), header.size()) + body;
    }
    return calls;
}

sockaddr_un serviceAddress()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  Platform::XPC::Listener::socketPath(kService).c_str());
    return address;
}

// Connects and sends `bytes` whole; the connection, or -1. Async-signal-safe (used after fork).
int sendRaw(const sockaddr_un& address, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

TEST_F(ProgramResilience, ClientsThatFloodCostlyCallsAndReadNothingDoNotHoldUpAnotherApplicationsPing)
{
    ASSERT_NO_FATAL_FAILURE(startWithAHundredQuarantined());

    // 50 clients, stopped as far as the service can tell: each asks for the list 150 times at
    // once and never reads an answer.
    const std::string calls = listCalls(150);
    const auto address = serviceAddress();
    std::vector<int> flooding;
    for (int i = 0; i < 50; ++i) {
        const int fd = sendRaw(address, calls);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        flooding.push_back(fd);
    }

    // A fresh application's pings are answered as usual all along (1 s is far more than one
    // takes; the margin is for a loaded machine).
    SecondApplication other;
    ASSERT_TRUE(other.connect().ok());
    for (int i = 0; i < 10; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const auto pinged = other.call(ServiceMethod::ping);
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_TRUE(pinged.ok()) << pinged.failure().message;
        EXPECT_LT(took, 3s) << "ping " << i;
        std::this_thread::sleep_for(200ms);
    }
    for (const int fd : flooding) {
        ::close(fd);
    }
}

TEST_F(ProgramResilience, OneUsersFloodOfCostlyCallsDelaysOnlyThatUsersOwn)
{
    // nobody reaches the socket through the application's group, as a user running the
    // application would.
    ASSERT_NO_FATAL_FAILURE(startWithAHundredQuarantined("nogroup"));

    // Another user (nobody) floods the list from 200 connections that never read; each takes as
    // many calls as a connection serves at once.
    const std::string calls = listCalls(150);
    const auto address = serviceAddress();
    // The way to the socket, open to nobody within this test's own root.
    for (const auto& way : {root_.path(), root_.path() / "run", root_.path() / "run" / "orvanta"}) {
        ASSERT_EQ(::chmod(way.c_str(), 0755), 0) << way;
    }
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
            || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(1);
        }
        char sent = 0;
        for (int i = 0; i < 200; ++i) {
            sent = sendRaw(address, calls) >= 0 ? 1 : 0;
            if (!sent) {
                break;
            }
        }
        (void)!::write(ready[1], &sent, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    const auto reap = [&] {
        ::kill(flooder, SIGKILL);
        ::waitpid(flooder, nullptr, 0);
    };
    char sent = 0;
    const bool told = ::read(ready[0], &sent, 1) == 1;
    ::close(ready[0]);
    if (!told || !sent) {
        reap();
        FAIL() << "the flooding user could not connect";
    }

    // Root's list comes in its turn, not behind nobody's 6,400 waiting calls.
    for (int i = 0; i < 3; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const auto list = quarantine();
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(list.size(), 100u);
        EXPECT_LT(took, 3s) << "list " << i << " took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    reap();
}

TEST_F(ProgramResilience, TheApplicationThatSetUpLastGetsEveryCallBackOfItsScan)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    ASSERT_TRUE(connectAsApplication().ok());
    setUpEngine();
    ASSERT_FALSE(errorReply(ServiceMethod::ping)); // the first application's connection is open
    ASSERT_TRUE(recorder_->has("pong"));

    // A restarted application sets up at once and scans; the first one is still listening.
    SecondApplication restarted;
    ASSERT_TRUE(restarted.setUp().ok());
    const auto folder = root_.path() / "scan-me";
    const auto files = makeFiles(folder, 20, 3);
    Payload list = Payload::array({folder.string()});
    ASSERT_TRUE(restarted.call(ServiceMethod::scan, {{"paths", list}, {"scanType", 3}}).ok());

    const auto& app = *restarted.recorder;
    ASSERT_TRUE(TestSupport::eventually([&] { return app.has("scanDidFinishFor " + folder.string()); }, 30s));
    ASSERT_TRUE(TestSupport::eventually([&] { return app.count("newFileDidMoveToQuarantine ") == 3; }, 10s));
    EXPECT_TRUE(app.has("willScanProvidedPath " + folder.string()));
    for (const auto& file : files) {
        EXPECT_TRUE(app.has("willScanFileAt " + file)) << file;
    }
    EXPECT_EQ(recorder_->count("willScanFileAt "), 0u);
    EXPECT_EQ(recorder_->count("scanDidFinishFor "), 0u);
}

TEST_F(ProgramResilience, AScanAskedForRightAfterAStopRunsWholeAndTheStoppedOneEndsWhereItWas)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    ASSERT_TRUE(connectAsApplication().ok());
    setUpEngine();
    constexpr int count = 20000;
    const auto big = root_.path() / "big";
    makeFiles(big, count, 0);
    const auto next = root_.path() / "next";
    const auto nextFiles = makeFiles(next, 50, 2);

    ASSERT_TRUE(scan({big.string()}).ok());
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->count("willScanFileAt " + big.string()) >= 20; }, 30s));
    ASSERT_TRUE(call(ServiceMethod::stopScan).ok());
    ASSERT_TRUE(scan({next.string()}).ok());

    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has("scanDidFinishFor " + big.string()); }, 60s));
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has("scanDidFinishFor " + next.string()); }, 60s));
    // The new scan is whole: every file announced, both copies quarantined.
    for (const auto& file : nextFiles) {
        EXPECT_TRUE(recorder_->has("willScanFileAt " + file)) << file;
    }
    EXPECT_TRUE(TestSupport::eventually([&] { return quarantine().size() == 2; }, 10s));
    // The stopped one scanned only what it had started by the stop: far from all its files.
    const auto scannedOfBig = recorder_->count("willScanFileAt " + big.string());
    EXPECT_LT(scannedOfBig, static_cast<std::size_t>(count / 2)) << scannedOfBig << " of " << count;
}

TEST_F(ProgramResilience, AScanAskedForThroughALinkIsRefusedWithTheLinkNamedAndNothingIsCalledFinished)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    ASSERT_TRUE(connectAsApplication().ok());
    setUpEngine();
    const auto target = root_.path() / "target";
    const auto files = makeFiles(target / "sub", 1, 1);
    const auto link = root_.path() / "link";
    fs::create_symlink(target, link);

    struct Case {
        std::string requested;
    };
    const Case cases[] = {{link.string()}, {(link / "sub").string()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        ASSERT_TRUE(scan({c.requested}).ok());
        ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->failure(c.requested).has_value(); }, 30s));
        const auto failure = recorder_->failure(c.requested);
        EXPECT_EQ(failure->domain(), "Orvanta.AntivirusServiceError");
        // A code of its own, not the engine's file-open code.
        EXPECT_EQ(failure->code(), Antivirus::linkRefusedCode);
        const auto text = failure->localizedDescription();
        EXPECT_NE(text.find(link.string() + " is a symbolic link to " + target.string()), std::string::npos) << text;
    }
    // A scan asked for afterwards is called finished; by then nothing was for the links (the call
    // backs keep their order).
    const auto plain = root_.path() / "plain";
    fs::create_directories(plain);
    ASSERT_TRUE(scan({plain.string()}).ok());
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has("scanDidFinishFor " + plain.string()); }, 30s));
    for (const auto& c : cases) {
        EXPECT_FALSE(recorder_->has("scanDidFinishFor " + c.requested)) << c.requested;
        EXPECT_FALSE(recorder_->has("didScanProvidedPath " + c.requested)) << c.requested;
    }
    // Nothing behind the link was scanned or moved.
    EXPECT_TRUE(fs::exists(files.front()));
    EXPECT_EQ(recorder_->count("willScanFileAt "), 0u);
    EXPECT_TRUE(quarantine().empty());
}

} // namespace
