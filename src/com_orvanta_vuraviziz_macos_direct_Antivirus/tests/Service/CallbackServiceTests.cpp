// The messages to the main application: how many attempts each gets, what fails an attempt, the
// time limits per attempt, and the wake-and-terminate rules that ride on them.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/AppTerminateManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVAVModels/QuarantineFileData.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/XPC/Listener.hpp"
#include "Support/Promise/PromiseError.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Antivirus;
using Ack = SysExAntivirusDelegateProtocol::Ack;

// The application's side: records each message and either acknowledges it at once, keeps the
// acknowledgement for the test, or fails it as a broken connection would.
class ScriptedApp final : public SysExAntivirusDelegateProtocol {
public:
    // With hold the acknowledgement is stored until acknowledgeHeld; with fail it is dropped
    // uncalled and the error handler is called instead.
    enum class Mode { acknowledge, hold, fail };

    explicit ScriptedApp(Mode mode) : mode_(mode) {}
    // ScriptedManager replaces this on each attempt, so a failure is reported to the attempt that
    // asked last. It is empty until then, and a message in fail mode would throw
    // std::bad_function_call.
    std::function<void(std::exception_ptr)> errorHandler;

    void willScanFileAt(const std::string&, Ack a) override { got("willScanFileAt", std::move(a)); }
    void didScanFileWithResult(const AntivirusScanResult&, std::int64_t, Ack a) override
    {
        got("didScanFileWithResult", std::move(a));
    }
    void willScanProvidedPath(const std::string&, Ack a) override { got("willScanProvidedPath", std::move(a)); }
    void didScanProvidedPath(const std::string&, Ack a) override { got("didScanProvidedPath", std::move(a)); }
    void providedPathScanFailed(const std::string&, const Platform::Error&, Ack a) override
    {
        got("providedPathScanFailed", std::move(a));
    }
    void scanDidFinishFor(const std::vector<std::string>&, Ack a) override { got("scanDidFinishFor", std::move(a)); }
    void pong(Ack a) override { got("pong", std::move(a)); }
    void newFileDidMoveToQuarantine(const std::string& data, bool, Ack a) override
    {
        {
            // The data is stored before got() raises the count, so a test that has seen the count
            // can read the data that came with it.
            std::lock_guard lock(mutex_);
            quarantineData_ = data;
        }
        got("newFileDidMoveToQuarantine", std::move(a));
    }
    void realtimeExperiencedError(const Platform::Error&, Ack a) override { got("realtimeExperiencedError", std::move(a)); }
    void realTimeCountUpdatedTo(std::int64_t, Ack a) override { got("realTimeCountUpdatedTo", std::move(a)); }
    void didRequestWebcamPermission(const std::string&, std::int32_t, std::int64_t, Ack a) override
    {
        got("didRequestWebcamPermission", std::move(a));
    }
    void didRequestRansomwarePermission(const std::string&, std::int32_t, std::int64_t, const std::string&,
                                        const std::string&, Ack a) override
    {
        got("didRequestRansomwarePermission", std::move(a));
    }
    void esClientManagerExperiencedError(const Platform::Error&, Ack a) override
    {
        got("esClientManagerExperiencedError", std::move(a));
    }
    void webcamProtectionExperiencedError(const Platform::Error&, Ack a) override
    {
        got("webcamProtectionExperiencedError", std::move(a));
    }
    void ransomwareProtectionExperiencedError(const Platform::Error&, Ack a) override
    {
        got("ransomwareProtectionExperiencedError", std::move(a));
    }
    void didRequestToTerminate(Ack a) override { got("didRequestToTerminate", std::move(a)); }

    // A name never heard gives 0; find is used because operator[] would insert an entry and can't
    // be called on a const map.
    int count(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        const auto found = counts_.find(name);
        return found == counts_.end() ? 0 : found->second;
    }
    void acknowledgeHeld()
    {
        // The acknowledgements are moved out and called without the lock. One that leads straight
        // to another message would come back into got(), which takes the same non-recursive mutex.
        std::vector<Ack> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& ack : held) {
            ack();
        }
    }
    std::string quarantineData() const
    {
        std::lock_guard lock(mutex_);
        return quarantineData_;
    }

private:
    // Every message ends here. It is counted before it is answered, so a sender that has its
    // answer can rely on the count. Only hold works entirely under the lock; the other two modes
    // answer after the lock is released, since the answer may cause the next attempt on the same
    // thread.
    void got(const std::string& name, Ack ack)
    {
        {
            std::lock_guard lock(mutex_);
            ++counts_[name];
            if (mode_ == Mode::hold) {
                held_.push_back(std::move(ack));
                return;
            }
        }
        if (mode_ == Mode::acknowledge) {
            ack();
        } else {
            // The failure arrives through the error handler, the way a lost connection reports
            // itself, and the acknowledgement is never called.
            errorHandler(std::make_exception_ptr(
                XPCConnectionError::unknownError(Platform::Error("Platform.XPC", 4099))));
        }
    }

    // Fixed at construction, so it may be read without the mutex; the counts, held
    // acknowledgements and quarantine data may not.
    const Mode mode_;
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<Ack> held_;
    std::string quarantineData_;
};

// The manager with a scripted application behind it (none: no endpoint handed over yet).
class ScriptedManager final : public SysEx2AppAntivirusXPCManager {
public:
    // A null application selects the real lookup of the base class, which has no endpoint to
    // connect to unless a test hands one over.
    explicit ScriptedManager(std::shared_ptr<ScriptedApp> app) : app_(std::move(app)) {}
    // Counts attempts, not messages: it goes up on each request for the application, including
    // those that then fail. Tests set it back to 0 between messages.
    std::atomic<int> asked{0};

    std::shared_ptr<SysExAntivirusDelegateProtocol> getAppService(ErrorHandler errorHandler,
                                                                  Platform::Clock::Duration callTimeLimit) override
    {
        ++asked;
        if (!app_) {
            return SysEx2AppAntivirusXPCManager::getAppService(std::move(errorHandler), callTimeLimit);
        }
        // The handler must be in place before the application is returned, because in fail mode it
        // is called from within the message call itself. The call time limit is not used for a
        // scripted application.
        app_->errorHandler = std::move(errorHandler);
        return app_;
    }

private:
    std::shared_ptr<ScriptedApp> app_;
};

// Waits until the promise is settled and returns its error; callers read a null result as
// fulfilled. If the wait runs out, the test is marked as failed but continues.
std::exception_ptr settledError(const Support::Promise<void>& promise)
{
    EXPECT_TRUE(TestSupport::eventually([&] { return !promise.isPending(); }));
    return promise.error();
}

// Tells whether the stored exception is an E or derived from it, by rethrowing and catching by
// reference. The pointer must not be null, as rethrowing a null one is undefined.
template <typename E>
bool holds(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(CallbackService, EachMessageGetsItsNumberOfAttemptsBeforeItIsDropped)
{
    // Without a handshake every attempt fails at once with noAppXPCEndpoint.
    auto manager = std::make_shared<ScriptedManager>(nullptr);
    auto service = std::make_shared<SysEx2AppAntivirusService>(manager, nullptr);

    // The number is the total of attempts, the first included: 4 means one try and three repeats.
    struct Row {
        const char* message;
        std::function<void()> send;
        int attempts;
    };
    // The order of the rows matters, because the messages share one service and what an earlier
    // row leaves behind can hold back a later one.
    const Row rows[] = {
        {"willScanFile", [&] { service->willScanFile("/f"); }, 2},
        {"willScanProvidedPath", [&] { service->willScanProvidedPath("/p"); }, 4},
        {"didScanProvidedPath", [&] { service->didScanProvidedPath("/p"); }, 4},
        // The end before the failure: an end after a failure still untold waits for it.
        {"scanDidFinish", [&] { service->scanDidFinish({"/p"}); }, 4},
        {"providedPathScanFailed",
         [&] { service->providedPathScanFailed("/p", std::make_exception_ptr(std::runtime_error("x"))); }, 4},
        {"webcam question", [&] { service->didRequestWebcamPermission("/a", 1, 13); }, 4},
        {"folder question", [&] { service->didRequestRansomwarePermission("/a", 1, 20, "/home", "id"); }, 4},
    };
    // The counter is shared by all rows, so each message has to be finished before the next one
    // resets it; otherwise a late attempt would be counted for the wrong row.
    for (const auto& row : rows) {
        manager->asked = 0;
        row.send();
        // This wait ends as soon as the expected number is reached, so it can't notice an attempt
        // too many. The second comparison, after the pause, does that.
        EXPECT_TRUE(TestSupport::eventually([&] { return manager->asked.load() == row.attempts; })) << row.message;
        // Dropped after the last attempt: nothing more is tried.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(manager->asked.load(), row.attempts) << row.message;
    }

    // These messages return a promise, so the test can wait for the outcome itself and needs no
    // pause to know that the attempts are over.
    struct PromiseRow {
        const char* message;
        std::function<Support::Promise<void>()> send;
        int attempts;
    };
    const PromiseRow promised[] = {
        {"pong", [&] { return service->pong(); }, 1},
        {"count", [&] { return service->realTimeCountUpdatedTo(3); }, 1},
        {"realtime error", [&] { return service->realtimeExperiencedError(std::make_exception_ptr(std::runtime_error("x"))); }, 2},
        {"client error",
         [&] { return service->esClientManagerExperiencedError(std::make_exception_ptr(std::runtime_error("x"))); }, 2},
        {"terminate", [&] { return service->requestToTerminate(); }, 4},
    };
    for (const auto& row : promised) {
        manager->asked = 0;
        // The promise is rejected only once the last attempt has failed, so the count can be
        // compared directly afterwards.
        const auto error = settledError(row.send());
        EXPECT_TRUE(holds<XPCConnectionError>(error)) << row.message;
        EXPECT_EQ(manager->asked.load(), row.attempts) << row.message;
    }
}

TEST(CallbackService, AScannedFileIsNeverReportedToTheApplication)
{
    auto app = std::make_shared<ScriptedApp>(ScriptedApp::Mode::acknowledge);
    auto service = std::make_shared<SysEx2AppAntivirusService>(std::make_shared<ScriptedManager>(app), nullptr);
    service->didScanFile(AntivirusScanResult(), 5);
    // This second message gives the test something to wait for. Checking for a count of 0 straight
    // after didScanFile could pass merely because nothing had been delivered yet.
    service->willScanFile("/f");
    EXPECT_TRUE(TestSupport::eventually([&] { return app->count("willScanFileAt") == 1; }));
    EXPECT_EQ(app->count("didScanFileWithResult"), 0);
}

TEST(CallbackService, AConnectionFailureIsRetriedAndAnAcknowledgementEndsTheMessage)
{
    auto failing = std::make_shared<ScriptedApp>(ScriptedApp::Mode::fail);
    auto service = std::make_shared<SysEx2AppAntivirusService>(std::make_shared<ScriptedManager>(failing), nullptr);
    const auto error = settledError(service->requestToTerminate());
    EXPECT_TRUE(holds<XPCConnectionError>(error));
    // Four calls reached the application, so a failure reported after the message was handed over
    // uses up an attempt just as a missing endpoint does.
    EXPECT_EQ(failing->count("didRequestToTerminate"), 4);

    auto answering = std::make_shared<ScriptedApp>(ScriptedApp::Mode::acknowledge);
    auto good = std::make_shared<SysEx2AppAntivirusService>(std::make_shared<ScriptedManager>(answering), nullptr);
    // A null error means the promise was fulfilled. The count of 1 below shows that no further
    // attempt follows an acknowledgement.
    EXPECT_FALSE(settledError(good->requestToTerminate()));
    EXPECT_EQ(answering->count("didRequestToTerminate"), 1);
}

// A real application behind its own listener that keeps every call unanswered until told.
class HoldingApplication {
public:
    HoldingApplication()
    {
        interface_ = std::make_shared<Platform::XPC::ExportedInterface>();
        // Only these three methods have a handler that holds the reply and counts the call; a test
        // that sends another message has to add it here.
        for (const auto method : {DelegateMethod::willScanFileAt, DelegateMethod::pong,
                                  DelegateMethod::realtimeExperiencedError}) {
            interface_->onCall(std::string(method), [this](const Platform::XPC::Request&, Platform::XPC::Reply reply) {
                std::lock_guard lock(mutex_);
                // The reply is stored before the counter goes up. Once heard() returns n, the
                // replies of those n calls are already in place for answerHeld().
                held_.push_back(std::move(reply));
                ++heard_;
            });
        }
        listener_ = Platform::XPC::Listener::anonymous();
        listener_->setDelegate([this](const std::shared_ptr<Platform::XPC::Connection>& connection) {
            // The connection gets its interface before the delegate accepts it, so the handlers
            // are there for its first call. It is also recorded, because the destructor has to
            // shut it down.
            connection->setExportedInterface(interface_);
            std::lock_guard lock(mutex_);
            accepted_.push_back(connection);
            return true;
        });
        // Resumed last, when the interface and the delegate are both in place for the first
        // connection.
        listener_->resume();
    }
    // The handlers use this object, so they must have ended before its members go. The listener is
    // stopped first so that no connection is added, then each connection is invalidated and its
    // queue drained by an empty synchronous block. The draining is done on a copy and without the
    // lock, since a handler still running on the queue needs that mutex and would deadlock with it
    // held.
    ~HoldingApplication()
    {
        listener_->invalidate();
        std::vector<std::shared_ptr<Platform::XPC::Connection>> accepted;
        {
            std::lock_guard lock(mutex_);
            accepted = accepted_;
            held_.clear();
        }
        for (const auto& connection : accepted) {
            connection->invalidate();
            connection->queue().sync([] {});
        }
    }
    Platform::XPC::Endpoint endpoint() const { return listener_->endpoint(); }
    int heard() const { return heard_.load(); }
    // Answers each held call once: the swap leaves the list empty, so a second call sends nothing
    // unless more calls have come in. Replies are sent without the lock, so handlers can store new
    // ones meanwhile.
    void answerHeld()
    {
        std::vector<Platform::XPC::Reply> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (const auto& reply : held) {
            reply.send(nullptr);
        }
    }

private:
    std::shared_ptr<Platform::XPC::ExportedInterface> interface_;
    std::shared_ptr<Platform::XPC::Listener> listener_;
    // Guards the held replies and the accepted connections, which are touched by both the
    // connection queues and the test thread. The counter is atomic so that heard() can read it
    // without the lock.
    std::mutex mutex_;
    std::vector<Platform::XPC::Reply> held_;
    std::vector<std::shared_ptr<Platform::XPC::Connection>> accepted_;
    std::atomic<int> heard_{0};
};

TEST(CallbackService, TimeLimitsPerAttemptFollowTheClock)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    // Declared before the application, manager and service, so it is destroyed after them and the
    // manual clock stays installed while they shut down.
    Platform::ScopedClock scoped(clock);
    HoldingApplication app;
    auto manager = std::make_shared<SysEx2AppAntivirusXPCManager>(nullptr);
    manager->setAppXPCEndpoint(app.endpoint());
    auto service = std::make_shared<SysEx2AppAntivirusService>(manager, nullptr);

    // An error report answered after 5 s is still in time (10 s limit).
    auto report = service->realtimeExperiencedError(std::make_exception_ptr(std::runtime_error("stalled")));
    // The clock may move only once the call has arrived. A time limit that started after the
    // advance would not be used up by it.
    ASSERT_TRUE(TestSupport::eventually([&] { return app.heard() == 1; }));
    clock->advance(std::chrono::seconds(5));
    app.answerHeld();
    EXPECT_FALSE(settledError(report));

    // A pong answered after 3 s is late (2 s limit); the late answer changes nothing, and the
    // application that had it is not asked again.
    auto pong = service->pong();
    // The counter runs on through the test: the error report was call 1, so the pong is call 2.
    ASSERT_TRUE(TestSupport::eventually([&] { return app.heard() == 2; }));
    clock->advance(std::chrono::seconds(3));
    const auto late = settledError(pong);
    EXPECT_TRUE(holds<XPCConnectionError>(late));
    app.answerHeld();
    // The late answer finds the promise already rejected at 3 s and must not turn it into a
    // success.
    EXPECT_TRUE(pong.isRejected());
    EXPECT_EQ(app.heard(), 2);
    // The empty block returns after the work queued before it, so the time-out's handler has run
    // while the manual clock is still there.
    manager->currentConnection()->queue().sync([] {});
    manager.reset();
}

// A real application that stays connected and never answers: every message leaves the
// connection when its time is up, so a long scan does not pile up calls; the application had
// each one, so none is sent to it twice.
TEST(CallbackService, AnApplicationThatNeverAnswersLeavesNoPendingCalls)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped(clock);
    HoldingApplication app;
    auto manager = std::make_shared<SysEx2AppAntivirusXPCManager>(nullptr);
    manager->setAppXPCEndpoint(app.endpoint());
    auto service = std::make_shared<SysEx2AppAntivirusService>(manager, nullptr);

    // The application takes as many as it serves at once and no more while it answers none; the
    // others wait in its socket (as many as a socket holds without the sender waiting for it).
    const int served = static_cast<int>(Platform::XPC::ConnectionOptions{}.maxCallsInFlight);
    // Has to exceed the number of calls served at once. With fewer files the application would
    // never hear that many, and the wait below would fail.
    constexpr int files = 100;
    for (int i = 0; i < files; ++i) {
        service->willScanFile("/home/user/file-" + std::to_string(i));
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return app.heard() == served; }));
    // Fetched after calls have been heard, when a connection is certain to exist.
    auto connection = manager->currentConnection();
    ASSERT_TRUE(connection);
    // An empty service queue means that all 100 messages were handed to the connection. Its
    // pending calls then count both those the application holds and those it has not read, which
    // is why 100 is expected and not just the number served.
    ASSERT_TRUE(TestSupport::eventually([&] { return service->queuedMessages() == 0; }));
    EXPECT_TRUE(TestSupport::eventually([&] { return connection->pendingCalls() == static_cast<std::size_t>(files); }));
    // The message's own limit (2 s) ends each call on the connection, those it had as well as
    // those it left unread.
    clock->advance(std::chrono::seconds(2));
    EXPECT_TRUE(TestSupport::eventually([&] { return connection->pendingCalls() == 0; }));
    clock->advance(std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(app.heard(), served);
    // The time-outs' error handlers log with the test's clock: let them all run before it goes.
    connection->queue().sync([] {});
    manager.reset();
}

TEST(CallbackService, AQuarantinedFileTravelsAsItsRecord)
{
    auto app = std::make_shared<ScriptedApp>(ScriptedApp::Mode::acknowledge);
    auto service = std::make_shared<SysEx2AppAntivirusService>(std::make_shared<ScriptedManager>(app), nullptr);
    const OVAVModels::QuarantineFileData file("6B1D3A5E-7C54-4E8B-9F00-000000000001", "/home/u/eicar.com",
                                              "/var/lib/Orvanta/Quarantine", Platform::Date{0.0},
                                              OVAVModels::AntivirusScanResultType::infected, "eicar", "com", 68,
                                              OVAVModels::ScanType::customScan(), std::nullopt, std::nullopt,
                                              "Eicar-Test", std::nullopt, std::nullopt, true);
    service->newFileDidMoveToQuarantine(file, false);
    EXPECT_TRUE(TestSupport::eventually([&] { return app->count("newFileDidMoveToQuarantine") == 1; }));
    // The protocol carries the record as a string, so it is decoded back into the type to check
    // that the path survived the trip.
    EXPECT_EQ(Support::Coding::decode<OVAVModels::QuarantineFileData>(app->quarantineData()).path(),
              "/home/u/eicar.com");
}

// Stands in for the callback service in the wake tests. Each promise is returned already
// fulfilled, so nothing has to be waited for, and only requests to terminate are counted.
class RecordingCallbacks final : public SysEx2AppAntivirusServiceProtocol {
public:
    std::atomic<int> terminateRequests{0};
    Support::Promise<void> pong() override { return Support::Promise<void>::fulfilled(); }
    Support::Promise<void> realTimeCountUpdatedTo(std::int64_t) override { return Support::Promise<void>::fulfilled(); }
    Support::Promise<void> realtimeExperiencedError(std::exception_ptr) override
    {
        return Support::Promise<void>::fulfilled();
    }
    Support::Promise<void> esClientManagerExperiencedError(std::exception_ptr) override
    {
        return Support::Promise<void>::fulfilled();
    }
    Support::Promise<void> requestToTerminate() override
    {
        ++terminateRequests;
        return Support::Promise<void>::fulfilled();
    }
    void didRequestWebcamPermission(const std::string&, std::int32_t, std::int64_t) override {}
    void didRequestRansomwarePermission(const std::string&, std::int32_t, std::int64_t, const std::string&,
                                        const std::string&) override
    {
    }
};

TEST(AppWake, TheApplicationIsLaunchedOneSecondAfterItWentOnlyWhenItAllowedIt)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped(clock);
    std::atomic<int> launches{0};
    // The launch function may run on another thread than the test, so the name it writes is
    // guarded.
    std::mutex nameMutex;
    std::string launchedName;
    auto callbacks = std::make_shared<RecordingCallbacks>();
    AppTerminateManager manager(callbacks, std::nullopt, [&](const std::string& name) {
        std::lock_guard lock(nameMutex);
        // Written before the counter goes up, so the name is set by the time the test sees the
        // launches.
        launchedName = name;
        ++launches;
    });

    // The start value prevents waking.
    manager.wakeAppIfNeeded();
    EXPECT_FALSE(manager.extensionRequestedAppToWake());
    // No timer was set, so the refused wake leaves nothing behind that could launch the
    // application later.
    EXPECT_EQ(clock->pendingTimers(), 0u);

    manager.setPreventAppFromWaking(false);
    manager.wakeAppIfNeeded();
    manager.wakeAppIfNeeded(); // two losses within the second: two launches
    EXPECT_TRUE(manager.extensionRequestedAppToWake());
    // Both timers must be registered before the clock moves, because one set after the advance
    // would fall due a second later than the test expects.
    ASSERT_TRUE(clock->waitForPendingTimers(2));
    // Preventing now does not cancel what was scheduled.
    manager.setPreventAppFromWaking(true);
    // Both timers were set at the same manual time, so 999 ms is one short of the second and
    // launches nothing; the next millisecond makes both due.
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(launches.load(), 0);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(TestSupport::eventually([&] { return launches.load() == 2; }));
    std::lock_guard lock(nameMutex);
    EXPECT_EQ(launchedName, "Orvanta");
}

TEST(AppWake, OnlyAWokenApplicationIsAskedToTerminateAndOnlyOnce)
{
    auto callbacks = std::make_shared<RecordingCallbacks>();
    // The launch function is left empty because this test sets the wake flag directly and never
    // schedules a launch.
    AppTerminateManager manager(callbacks, std::nullopt, {});
    // The flag starts out false: an application the extension did not wake is left running and no
    // request is sent.
    EXPECT_FALSE(manager.requestTerminateIfWoken());
    EXPECT_EQ(callbacks->terminateRequests.load(), 0);

    manager.setExtensionRequestedAppToWake(true);
    EXPECT_TRUE(manager.requestTerminateIfWoken());
    // The first request clears the flag, so this one returns false and the count stays at 1.
    // Another request needs another wake.
    EXPECT_FALSE(manager.requestTerminateIfWoken());
    EXPECT_EQ(callbacks->terminateRequests.load(), 1);
    EXPECT_FALSE(manager.extensionRequestedAppToWake());
}

} // namespace
