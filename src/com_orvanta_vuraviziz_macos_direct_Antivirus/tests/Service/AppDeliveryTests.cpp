// The call-backs to a real application over its socket when it reads slowly or sets up again and
// again: each message is heard once, the queue towards it stays bounded and keeps every finding,
// and a pong is answered whichever set-up it meets. With the applications of several users, each
// hears only its own user's messages, the service's own go to an administrator's, and one user's
// stalled application holds up no one else's.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/DiagLogTestSupport.hpp"

#include "OVAVModels/QuarantineFileData.hpp"
#include "Platform/XPC/Listener.hpp"
#include "tests/support/SlowXPCPeer.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Antivirus;
using namespace std::chrono_literals;

OVAVModels::QuarantineFileData finding(int n)
{
    return OVAVModels::QuarantineFileData(
        "6B1D3A5E-7C54-4E8B-9F00-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n),
        "/home/u/eicar-" + std::to_string(n) + ".com", "/var/lib/Orvanta/Quarantine", Platform::Date{0.0},
        OVAVModels::AntivirusScanResultType::infected, "eicar", "com", 68, OVAVModels::ScanType::customScan(),
        std::nullopt, std::nullopt, "Eicar-Test", std::nullopt, std::nullopt, true);
}

// The application's side of a handed-over endpoint: a socket pair whose far end the service
// connects through; the connection it makes is read by a slow peer.
class SlowApplication {
public:
    explicit SlowApplication(std::size_t bytesPerSecond) : rate_(bytesPerSecond)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        listening_ = pair[0];
        endpoint_ = Platform::XPC::Endpoint::adopt(pair[1]);
        accepting_ = std::thread([this] {
            // The service hands over one end of its connection, as it does to a real listener.
            char byte;
            iovec iov{&byte, 1};
            std::vector<char> control(CMSG_SPACE(sizeof(int)));
            msghdr message{};
            message.msg_iov = &iov;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            if (::recvmsg(listening_, &message, MSG_CMSG_CLOEXEC) == 1) {
                if (cmsghdr* header = CMSG_FIRSTHDR(&message)) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
                    peer_ = std::make_unique<TestSupport::SlowXPCPeer>(fd, rate_);
                    connected_ = true;
                }
            }
        });
    }
    ~SlowApplication()
    {
        ::shutdown(listening_, SHUT_RDWR);
        accepting_.join();
        ::close(listening_);
    }
    const Platform::XPC::Endpoint& endpoint() const { return endpoint_; }
    bool connected() const { return connected_.load(); }
    TestSupport::SlowXPCPeer& peer()
    {
        EXPECT_TRUE(TestSupport::eventually([&] { return connected_.load(); }));
        return *peer_;
    }

private:
    std::size_t rate_;
    int listening_ = -1;
    Platform::XPC::Endpoint endpoint_;
    std::atomic<bool> connected_{false};
    std::unique_ptr<TestSupport::SlowXPCPeer> peer_;
    std::thread accepting_;
};

struct Service {
    explicit Service(AppDeliveryLimits limits = {}) : limits(limits) {}
    AppDeliveryLimits limits;
    std::shared_ptr<SysEx2AppAntivirusXPCManager> manager = std::make_shared<SysEx2AppAntivirusXPCManager>(nullptr);
    std::shared_ptr<SysEx2AppAntivirusService> service =
        std::make_shared<SysEx2AppAntivirusService>(manager, nullptr, limits);
};

std::string method(std::string_view name)
{
    return std::string(name);
}

TEST(AppDelivery, ASteadySlowApplicationHearsEveryMessageOnce)
{
    // 16 KiB a second, answering each call as it reads it: the last of these messages waits
    // several seconds behind the others, far past one message's 2 s.
    SlowApplication app(16 * 1024);
    Service s;
    s.manager->setAppXPCEndpoint(app.endpoint());
    constexpr int files = 600;
    constexpr int findings = 10;
    s.service->willScanProvidedPath("/home/u");
    for (int i = 0; i < files; ++i) {
        s.service->willScanFile("/home/u/some/folder/file-" + std::to_string(i) + ".txt");
        if (i % (files / findings) == 0) {
            s.service->newFileDidMoveToQuarantine(finding(i), false);
        }
    }
    s.service->scanDidFinish({"/home/u"});

    auto& peer = app.peer();
    ASSERT_TRUE(TestSupport::eventually([&] { return peer.heard(method(DelegateMethod::scanDidFinishFor)) > 0; }, 60s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peer.heard(method(DelegateMethod::willScanFileAt)), files);
    EXPECT_EQ(peer.heard(method(DelegateMethod::newFileDidMoveToQuarantine)), findings);
    EXPECT_EQ(peer.heard(method(DelegateMethod::scanDidFinishFor)), 1);
    EXPECT_EQ(peer.mostRepeats(), 1);
    s.manager->currentConnection()->queue().sync([] {});
}

TEST(AppDelivery, TheQueueToAnApplicationFallingBehindStaysBoundedAndKeepsEveryFinding)
{
    // 1 KiB a second while a large scan reports each file.
    SlowApplication app(1024);
    Service s;
    s.manager->setAppXPCEndpoint(app.endpoint());
    constexpr int files = 20000;
    constexpr int findings = 20;
    std::size_t most = 0;
    for (int i = 0; i < files; ++i) {
        s.service->willScanFile("/home/u/a/rather/deep/folder/of/files/file-" + std::to_string(i) + ".txt");
        if (i % (files / findings) == 0) {
            s.service->newFileDidMoveToQuarantine(finding(i), false);
        }
        most = std::max(most, s.service->queuedMessages());
    }
    s.service->scanDidFinish({"/home/u"});
    most = std::max(most, s.service->queuedMessages());
    // Progress gives way; findings and the end wait in the queue, never more than these.
    EXPECT_LE(most, SysEx2AppAntivirusService::maxQueuedProgress + findings + 1);

    // Once the application catches up it hears every finding and the end, each once.
    auto& peer = app.peer();
    peer.setRate(64 * 1024 * 1024);
    ASSERT_TRUE(TestSupport::eventually([&] { return peer.heard(method(DelegateMethod::scanDidFinishFor)) > 0; }, 60s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peer.heard(method(DelegateMethod::newFileDidMoveToQuarantine)), findings);
    EXPECT_EQ(peer.heard(method(DelegateMethod::scanDidFinishFor)), 1);
    EXPECT_EQ(peer.mostRepeats(), 1);
    EXPECT_LT(peer.heard(method(DelegateMethod::willScanFileAt)), files);
    s.manager->currentConnection()->queue().sync([] {});
}

TEST(AppDelivery, APongMeetingRepeatedSetUpsIsAnsweredByTheNewest)
{
    // Applications that answer every pong; each set-up replaces the one before.
    auto interface = std::make_shared<Platform::XPC::ExportedInterface>();
    interface->onCall(method(DelegateMethod::pong),
                      [](const Platform::XPC::Request&, Platform::XPC::Reply reply) { reply.send(nullptr); });
    std::mutex mutex;
    std::vector<std::shared_ptr<Platform::XPC::Connection>> accepted;
    const auto application = [&] {
        auto listener = Platform::XPC::Listener::anonymous();
        listener->setDelegate([&, interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
            connection->setExportedInterface(interface);
            std::lock_guard lock(mutex);
            accepted.push_back(connection);
            return true;
        });
        listener->resume();
        return listener;
    };
    Service s;
    std::vector<std::shared_ptr<Platform::XPC::Listener>> listeners{application()};
    s.manager->setAppXPCEndpoint(listeners.back()->endpoint());

    std::atomic<bool> done{false};
    std::thread setUps([&] {
        for (int i = 0; i < 100 && !done; ++i) {
            auto next = application();
            s.manager->setAppXPCEndpoint(next->endpoint());
            listeners.push_back(std::move(next));
            std::this_thread::sleep_for(5ms);
        }
    });
    int answered = 0;
    int failed = 0;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        auto pong = s.service->pong();
        ASSERT_TRUE(TestSupport::eventually([&] { return !pong.isPending(); }, 10s));
        if (pong.isRejected()) {
            ++failed;
            try {
                std::rethrow_exception(pong.error());
            } catch (const std::exception& error) {
                ADD_FAILURE() << "a pong failed: " << error.what();
            }
        } else {
            ++answered;
        }
    }
    done = true;
    setUps.join();
    EXPECT_GT(answered, 0);
    EXPECT_EQ(failed, 0);
    s.manager.reset();
    s.service.reset();
    for (const auto& listener : listeners) {
        listener->invalidate();
    }
    std::lock_guard lock(mutex);
    for (const auto& connection : accepted) {
        connection->invalidate();
        connection->queue().sync([] {});
    }
}

// Findings left unrecorded during a scan, while the only application is gone or stalled, then an
// application sets up: it hears each of them once, and the scan's end only after them.
void reportUnrecordedFindings(SysEx2AppAntivirusService& service, int findings)
{
    service.willScanProvidedPath("/home/u");
    for (int i = 0; i < findings; ++i) {
        service.willScanFile("/home/u/eicar-" + std::to_string(i) + ".com");
        service.providedPathScanFailed("/home/u/eicar-" + std::to_string(i) + ".com",
                                       std::make_exception_ptr(std::runtime_error("the records are full")));
    }
    service.scanDidFinish({"/home/u"});
}

void expectEveryFindingToldOnceThenTheEnd(Service& s, int findings)
{
    SlowApplication next(64 * 1024 * 1024);
    s.manager->setAppXPCEndpoint(next.endpoint());
    // Nothing else is sent: only what was kept can open a connection to it.
    ASSERT_TRUE(TestSupport::eventually([&] { return next.connected(); }, 10s));
    auto& peer = next.peer();
    int failuresBeforeEnd = -1;
    ASSERT_TRUE(TestSupport::eventually(
        [&] {
            const int failures = peer.heard(method(DelegateMethod::providedPathScanFailed));
            if (peer.heard(method(DelegateMethod::scanDidFinishFor)) == 0) {
                return false;
            }
            failuresBeforeEnd = failures;
            return true;
        },
        30s));
    ASSERT_TRUE(TestSupport::eventually([&] { return s.service->keptMessages() == 0; }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(failuresBeforeEnd, findings);
    EXPECT_EQ(peer.heard(method(DelegateMethod::providedPathScanFailed)), findings);
    EXPECT_EQ(peer.heard(method(DelegateMethod::scanDidFinishFor)), 1);
    EXPECT_EQ(peer.mostRepeats(), 1);
    s.manager->currentConnection()->queue().sync([] {});
}

TEST(AppDelivery, UnrecordedFindingsWithNoApplicationWaitForTheNextSetUp)
{
    Service s;
    constexpr int findings = 12;
    reportUnrecordedFindings(*s.service, findings);
    // Every attempt finds no application; the findings and the end stay kept.
    ASSERT_TRUE(TestSupport::eventually([&] { return s.service->queuedMessages() == 0; }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.service->keptMessages(), static_cast<std::size_t>(findings + 1));
    expectEveryFindingToldOnceThenTheEnd(s, findings);
}

TEST(AppDelivery, UnrecordedFindingsSentToAStalledApplicationThatGoesAwayReachTheNextOne)
{
    // A short time limit stands for the application's long stall.
    Service s(AppDeliveryLimits{0.3, 200ms});
    constexpr int findings = 12;
    auto stalled = std::make_unique<SlowApplication>(0);
    s.manager->setAppXPCEndpoint(stalled->endpoint());
    reportUnrecordedFindings(*s.service, findings);
    auto& stalledPeer = stalled->peer();
    ASSERT_TRUE(TestSupport::eventually([&] { return s.service->queuedMessages() == 0; }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(stalledPeer.heard(method(DelegateMethod::providedPathScanFailed)), 0);
    stalled.reset();
    expectEveryFindingToldOnceThenTheEnd(s, findings);
}


const CallerRights kRoot{0, 0, {}, true};
const CallerRights kUser{1000, 1000, {}, false};

// Nothing for an application the service never connected to.
int heardBy(SlowApplication& app, std::string_view name)
{
    return app.connected() ? app.peer().heard(method(name)) : 0;
}

TEST(AppDelivery, EachUsersCallBacksReachOnlyItsApplicationAndTheServicesOwnOnlyAnAdministrators)
{
    SlowApplication roots(64 * 1024 * 1024);
    SlowApplication users(64 * 1024 * 1024);
    Service s;
    // The user's application sets up last.
    s.manager->setAppXPCEndpoint(roots.endpoint(), kRoot);
    s.manager->setAppXPCEndpoint(users.endpoint(), kUser);

    const auto rootsScan = s.service->forRequester(kRoot.uid);
    const auto usersScan = s.service->forRequester(kUser.uid);
    rootsScan->willScanProvidedPath("/root/secret");
    for (int i = 0; i < 3; ++i) {
        rootsScan->willScanFile("/root/secret/name-" + std::to_string(i));
    }
    s.service->requestedFileDidMoveToQuarantine(finding(1), false, kRoot.uid);
    rootsScan->scanDidFinish({"/root/secret"});
    for (int i = 0; i < 5; ++i) {
        usersScan->willScanFile("/home/u/name-" + std::to_string(i));
    }
    usersScan->providedPathScanFailed("/home/u/locked", std::make_exception_ptr(std::runtime_error("denied")));
    usersScan->scanDidFinish({"/home/u"});
    // What no user asked for: real-time protection's finding and count, a question about a folder.
    s.service->newFileDidMoveToQuarantine(finding(2), true);
    s.service->realTimeCountUpdated(7);
    s.service->requestRansomwarePermission("/usr/bin/x", 1, 20, "/home/u/Documents", "id");
    auto usersPong = s.service->pongTo(kUser.uid);

    ASSERT_TRUE(TestSupport::eventually([&] { return !usersPong.isPending(); }, 10s));
    EXPECT_FALSE(usersPong.isRejected());
    ASSERT_TRUE(TestSupport::eventually(
        [&] {
            return heardBy(roots, DelegateMethod::scanDidFinishFor) == 1 &&
                   heardBy(users, DelegateMethod::scanDidFinishFor) == 1 &&
                   heardBy(roots, DelegateMethod::didRequestRansomwarePermission) == 1;
        },
        20s));
    std::this_thread::sleep_for(300ms);
    struct Row {
        std::string_view message;
        int root;
        int user;
    };
    const Row rows[] = {
        {DelegateMethod::willScanProvidedPath, 1, 0},
        {DelegateMethod::willScanFileAt, 3, 5},
        {DelegateMethod::providedPathScanFailed, 0, 1},
        {DelegateMethod::scanDidFinishFor, 1, 1},
        {DelegateMethod::newFileDidMoveToQuarantine, 2, 0},
        {DelegateMethod::realTimeCountUpdatedTo, 1, 0},
        {DelegateMethod::didRequestRansomwarePermission, 1, 0},
        {DelegateMethod::pong, 0, 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(heardBy(roots, row.message), row.root) << row.message;
        EXPECT_EQ(heardBy(users, row.message), row.user) << row.message;
    }
    for (const uid_t uid : {kRoot.uid, kUser.uid}) {
        if (const auto connection = s.manager->currentConnection(uid)) {
            connection->queue().sync([] {});
        }
    }
}

TEST(AppDelivery, AUsersFailuresWaitForThatUsersApplicationAndNoOtherAndAPlainUserNeverHearsTheServicesOwn)
{
    const auto log = std::make_shared<DiagLogTest::RecordingDiagLog>();
    const DiagLogTest::SharedDiagLog installed(log);
    SlowApplication roots(64 * 1024 * 1024);
    Service s;
    s.manager->setAppXPCEndpoint(roots.endpoint(), kRoot);
    const uid_t absent = 2000;
    const auto scan = s.service->forRequester(absent);
    scan->providedPathScanFailed("/home/v/eicar.com", std::make_exception_ptr(std::runtime_error("the records are full")));
    scan->scanDidFinish({"/home/v"});
    // Kept for that user; the service's own finding goes to root's application meanwhile.
    ASSERT_TRUE(TestSupport::eventually([&] { return s.service->queuedMessages(absent) == 0; }, 10s));
    s.service->newFileDidMoveToQuarantine(finding(3), true);
    ASSERT_TRUE(TestSupport::eventually(
        [&] { return heardBy(roots, DelegateMethod::newFileDidMoveToQuarantine) == 1; }, 10s));
    EXPECT_EQ(s.service->keptMessages(absent), 2u);
    // Every attempt found no application of that user; the log says so once.
    const auto errors = log->errors();
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& line) { return line.find("endpoint not found") != std::string::npos; }),
              1);
    EXPECT_EQ(heardBy(roots, DelegateMethod::providedPathScanFailed), 0);
    EXPECT_EQ(heardBy(roots, DelegateMethod::scanDidFinishFor), 0);

    // Another plain user's set-up is not that user's, and does not make it the administrators'.
    SlowApplication others(64 * 1024 * 1024);
    s.manager->setAppXPCEndpoint(others.endpoint(), CallerRights{absent + 1, absent + 1, {}, false});
    s.service->realTimeCountUpdated(1);
    ASSERT_TRUE(TestSupport::eventually([&] { return heardBy(roots, DelegateMethod::realTimeCountUpdatedTo) == 1; }, 10s));

    SlowApplication theirs(64 * 1024 * 1024);
    s.manager->setAppXPCEndpoint(theirs.endpoint(), CallerRights{absent, absent, {}, false});
    ASSERT_TRUE(TestSupport::eventually([&] { return s.service->keptMessages(absent) == 0; }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(heardBy(theirs, DelegateMethod::providedPathScanFailed), 1);
    EXPECT_EQ(heardBy(theirs, DelegateMethod::scanDidFinishFor), 1);
    EXPECT_EQ(heardBy(theirs, DelegateMethod::newFileDidMoveToQuarantine), 0);
    EXPECT_FALSE(others.connected());
    EXPECT_EQ(heardBy(roots, DelegateMethod::providedPathScanFailed), 0);
    for (const uid_t uid : {kRoot.uid, absent}) {
        if (const auto connection = s.manager->currentConnection(uid)) {
            connection->queue().sync([] {});
        }
    }
}

TEST(AppDelivery, AStalledUsersApplicationHoldsUpOnlyThatUsersMessages)
{
    // A short stall limit stands for the application's long one.
    Service s(AppDeliveryLimits{0.3, 200ms});
    SlowApplication roots(64 * 1024 * 1024);
    SlowApplication stalled(0);
    s.manager->setAppXPCEndpoint(roots.endpoint(), kRoot);
    s.manager->setAppXPCEndpoint(stalled.endpoint(), kUser);
    const auto usersScan = s.service->forRequester(kUser.uid);
    std::size_t most = 0;
    constexpr int files = 6000;
    for (int i = 0; i < files; ++i) {
        usersScan->willScanFile("/home/u/a/rather/deep/folder/of/files/file-" + std::to_string(i) + ".txt");
        most = std::max(most, s.service->queuedMessages(kUser.uid));
    }
    EXPECT_LE(most, SysEx2AppAntivirusService::maxQueuedProgress);

    const auto rootsScan = s.service->forRequester(kRoot.uid);
    for (int i = 0; i < 10; ++i) {
        rootsScan->willScanFile("/root/file-" + std::to_string(i));
    }
    rootsScan->scanDidFinish({"/root"});
    // Root's whole scan is heard while the user's messages still wait.
    ASSERT_TRUE(TestSupport::eventually([&] { return heardBy(roots, DelegateMethod::scanDidFinishFor) == 1; }, 20s));
    EXPECT_GT(s.service->queuedMessages(kUser.uid), 0u);
    EXPECT_EQ(heardBy(roots, DelegateMethod::willScanFileAt), 10);

    // The user's application reads again: its queue empties before the service goes.
    stalled.peer().setRate(64 * 1024 * 1024);
    ASSERT_TRUE(TestSupport::eventually([&] { return s.service->queuedMessages(kUser.uid) == 0; }, 60s));
    std::this_thread::sleep_for(500ms);
    for (const uid_t uid : {kRoot.uid, kUser.uid}) {
        if (const auto connection = s.manager->currentConnection(uid)) {
            connection->queue().sync([] {});
        }
    }
}

} // namespace
