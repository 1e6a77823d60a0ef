// The service interface on the wire, over a real connection inside the process: every request
// reaches its handler with its arguments read strictly, the handshake takes the caller's identity
// from the connection and never from the request, and the call backs reach the application's side.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Listener.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <set>

namespace {

using namespace Antivirus;
using Platform::XPC::Payload;

// Records which request arrived (and the handshake's values) and answers with a default reply.
class RecordingService final : public SysExAntivirusServiceProtocol {
public:
    // Handlers write the values below under this lock and the tests take it before reading them,
    // so neither side depends on which thread a handler runs on.
    std::mutex mutex;
    // A multiset keeps repeats, so its size is the number of requests that arrived. A request
    // delivered twice would show as one entry too many.
    std::multiset<std::string> calls;
    // Stays empty until the handshake arrives, which is why the handshake test asserts that it is
    // set before dereferencing it.
    std::optional<Platform::ProcessToken> appProcess;
    bool gotEndpoint = false;
    std::vector<std::string> paths;
    std::int64_t scanType = 0;

    void setupInitialCommunication(Platform::XPC::Endpoint endpoint, Platform::ProcessToken app,
                                   std::function<void(std::int32_t)> done) override
    {
        // record takes and releases the mutex itself, so the lock below must come after this call.
        // std::mutex is not recursive, and locking it first would block here for good.
        record("setupInitialCommunication");
        std::lock_guard lock(mutex);
        gotEndpoint = !endpoint.isEmpty();
        appProcess = app;
        // The reply goes out while the lock is still held, so done must not lead back into this
        // object on the same thread. The value 41 is expected unchanged by the handshake test,
        // which shows that the reply is the handler's own.
        done(41);
    }
    // Handlers that go through recordError drop their arguments and answer with no error, which
    // the caller sees as a null reply. The table of rows below expects nullptr for each of them.
    void configure(AntivirusSetupConfiguration, ErrorReply r) override { recordError("configure", r); }
    void configureFeatures(bool, bool, bool, bool, ErrorReply r) override { recordError("configureFeatures", r); }
    void createAntivirusUpdateFolder(Done d) override { record("createAntivirusUpdateFolder", d); }
    void stopRansomware(Done d) override { record("stopRansomware", d); }
    void appTerminated(Done d) override { record("appTerminated", d); }
    void setupAntivirusService(ErrorReply r) override { recordError("setupAntivirusService", r); }
    void reloadAntivirusService(Done d) override { record("reloadAntivirusService", d); }
    // Keeps the arguments as well as the name, so that the test can check the decoded values. The
    // inner scope frees the mutex before record locks it again.
    void scan(std::vector<std::string> p, std::int64_t type, const CallerRights&, Done d) override
    {
        {
            std::lock_guard lock(mutex);
            paths = p;
            scanType = type;
        }
        record("scan", d);
    }
    // The reply is wrapped in a lambda so that record can send it after noting the name. The typed
    // handlers answer true, 7, false and 12, and the rows expect those same values, so a bool or
    // count that got lost on the way would show.
    void isFullDiskAccessEnabled(BoolReply r) override { record("isFullDiskAccessEnabled", [r] { r(true); }); }
    void stopScan(const CallerRights&, Done d) override { record("stopScan", d); }
    void currentScanType(IntReply r) override { record("currentScanType", [r] { r(7); }); }
    void isScanInProgress(BoolReply r) override { record("isScanInProgress", [r] { r(false); }); }
    void getManuallyScannedFilesCount(IntReply r) override { record("getManuallyScannedFilesCount", [r] { r(12); }); }
    void stopAntivirusService(Done d) override { record("stopAntivirusService", d); }
    void updateExclusionList(std::string, ErrorReply r) override { recordError("updateExclusionList", r); }
    void reloadExternalDrivesList(Done d) override { record("reloadExternalDrivesList", d); }
    void scanRealTime(std::vector<std::string>, const CallerRights&, Done d) override { record("scanRealTime", d); }
    void ping(ErrorReply r) override { recordError("ping", r); }
    void synchronizeQuarantineList(const CallerRights&, std::function<void(std::optional<std::string>)> r) override
    {
        record("synchronizeQuarantineList", [r] { r("[]"); });
    }
    void updateQuarantineWithAppsList(std::string, const CallerRights&, ErrorReply r) override { recordError("updateQuarantineWithAppsList", r); }
    void revertFromQuarantine(std::string, const CallerRights&, ErrorReply r) override { recordError("revertFromQuarantine", r); }
    // The one handler here that answers with an error. The call itself still succeeds: the error
    // travels as the reply's value and reaches the caller as a domain and the code 4.
    void deleteFromQuarantine(std::string, const CallerRights&, ErrorReply r) override
    {
        record("deleteFromQuarantine", [r] { r(Platform::Error("Orvanta.QuarantineServiceError", 4)); });
    }
    void cleanQuarantine(const CallerRights&, ErrorReply r) override { recordError("cleanQuarantine", r); }
    void revertQuarantine(const CallerRights&, ErrorReply r) override { recordError("revertQuarantine", r); }
    void updateWebcamTrustedAppList(std::string, ErrorReply r) override { recordError("updateWebcamTrustedAppList", r); }
    void updateRansomwareTrustedAppList(std::string, ErrorReply r) override
    {
        recordError("updateRansomwareTrustedAppList", r);
    }
    void updateRansomwareProtectedFolders(std::string, ErrorReply r) override
    {
        recordError("updateRansomwareProtectedFolders", r);
    }
    void sendRansomwareResponse(std::string, std::int32_t, bool, ErrorReply r) override
    {
        recordError("sendRansomwareResponse", r);
    }
    void sendWebcamResponse(std::string, std::int32_t, bool, ErrorReply r) override { recordError("sendWebcamResponse", r); }
    void preventAppFromWaking(bool, Done d) override { record("preventAppFromWaking", d); }

private:
    // Notes the name before replying, so once a caller has its answer the entry is already in
    // calls. The lock is dropped before the reply runs, which leaves the reply free to lead to
    // code that needs the mutex.
    void record(const std::string& name, const std::function<void()>& reply = {})
    {
        {
            std::lock_guard lock(mutex);
            calls.insert(name);
        }
        // The handshake passes no reply because it answers by itself. Calling an empty
        // std::function would throw std::bad_function_call.
        if (reply) {
            reply();
        }
    }
    // Answers with std::nullopt, meaning no error. The lambda copies the reply, so it does not
    // depend on the reference parameter.
    void recordError(const std::string& name, const ErrorReply& reply)
    {
        record(name, [reply] { reply(std::nullopt); });
    }
};

// Joins a client connection to a recording service through an anonymous listener. GoogleTest
// builds a new fixture for each test, so the recorded calls start out empty every time.
class ServiceInterfaceTest : public ::testing::Test {
protected:
    // The delegate is set before the listener is resumed, so no connection can arrive while there
    // is nothing to export to it. The client connection is made last, from the endpoint of a
    // listener that is already running.
    void SetUp() override
    {
        auto interface = makeServiceInterface(service_);
        listener_ = Platform::XPC::Listener::anonymous();
        // The lambda holds its own copy of interface, since the local variable is gone once SetUp
        // returns and connections may come later.
        listener_->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
            connection->setExportedInterface(interface);
            return true;
        });
        listener_->resume();
        connection_ = Platform::XPC::Connection::toEndpoint(listener_->endpoint());
        connection_->resume();
    }
    // Closes the client's end first and then the listener, the reverse of the order in SetUp.
    void TearDown() override
    {
        connection_->invalidate();
        listener_->invalidate();
    }

    // Sends one request and blocks until its outcome is known. The calling test must not hold the
    // recorder's mutex meanwhile, because the handler needs it before it can reply.
    Platform::XPC::Outcome call(std::string_view method, Payload arguments, Platform::XPC::CallOptions options = {})
    {
        // Replaces any time limit the caller has set. A handler that never replies then gives a
        // failed outcome after 10 seconds and does not hang the test run.
        options.timeout = std::chrono::seconds(10);
        return connection_->callAndWait(std::string(method), std::move(arguments), std::move(options));
    }

    // Members are destroyed in reverse order, so the root, declared first, outlives the service,
    // the listener and the connection.
    TestSupport::TempRoot root_;
    std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
    std::shared_ptr<Platform::XPC::Listener> listener_;
    std::shared_ptr<Platform::XPC::Connection> connection_;
};

// Client and service share one process here, so the identity taken from the connection must equal
// the current process's own token, whatever the request says.
TEST_F(ServiceInterfaceTest, TheHandshakeTakesTheCallersIdentityFromTheConnection)
{
    Platform::XPC::CallOptions options;
    // This second listener stands for the application's side. It is never resumed, because the
    // test needs only an endpoint that is not empty to hand over.
    auto own = Platform::XPC::Listener::anonymous();
    options.endpoints.push_back(own->endpoint());
    // A token naming another process (pid 1) counts for nothing.
    const auto outcome = call(ServiceMethod::setupInitialCommunication,
                              {{"auditToken", Payload::array({0, 0, 0, 0, 0, 1, 0, 0})}}, options);
    // The outcome has to be ok, so the extra auditToken member does not make the handshake fail;
    // its value is simply not used. Stopping here also keeps value() from being read on a failed
    // outcome.
    ASSERT_TRUE(outcome.ok()) << outcome.failure().message;
    EXPECT_EQ(outcome.value(), 41);
    std::lock_guard lock(service_->mutex);
    ASSERT_TRUE(service_->appProcess);
    EXPECT_EQ(*service_->appProcess, Platform::ProcessToken::current());
    EXPECT_TRUE(service_->gotEndpoint);
}

// Sends one request per row and compares the reply with the value that the recorder is known to
// give. A null reply stands both for a plain acknowledgement and for an error reply without an
// error.
TEST_F(ServiceInterfaceTest, EveryRequestIsReachableAndRepliesItsType)
{
    const AntivirusSetupConfiguration configuration{"7", "/u", "/r", "/c", "/a"};
    // Both permission answers take the same three members, so one payload serves the ransomware
    // row and the webcam row.
    const Payload response{{"appPath", "/usr/bin/cam"}, {"pid", 12}, {"shouldAllow", true}};
    struct Row {
        std::string_view method;
        Payload arguments;
        Payload reply;
    };
    // Each row gives exactly the members its method expects, as unknown or missing ones can be
    // refused. Methods without arguments are sent an empty object, not null.
    const Row rows[] = {
        {ServiceMethod::configure, {{"configuration", encodeSetupConfiguration(configuration)}}, nullptr},
        {ServiceMethod::configureFeatures,
         {{"realTimeEnabled", true}, {"webcamEnabled", false}, {"ransomwareEnabled", false}, {"externalScanEnabled", true}},
         nullptr},
        {ServiceMethod::createAntivirusUpdateFolder, Payload::object(), nullptr},
        {ServiceMethod::stopRansomware, Payload::object(), nullptr},
        {ServiceMethod::appTerminated, Payload::object(), nullptr},
        {ServiceMethod::setupAntivirusService, Payload::object(), nullptr},
        {ServiceMethod::reloadAntivirusService, Payload::object(), nullptr},
        {ServiceMethod::scan, {{"paths", Payload::array({"/home/u", "/tmp"})}, {"scanType", 2}}, nullptr},
        {ServiceMethod::isFullDiskAccessEnabled, Payload::object(), true},
        {ServiceMethod::stopScan, Payload::object(), nullptr},
        {ServiceMethod::currentScanType, Payload::object(), 7},
        {ServiceMethod::isScanInProgress, Payload::object(), false},
        {ServiceMethod::getManuallyScannedFilesCount, Payload::object(), 12},
        {ServiceMethod::stopAntivirusService, Payload::object(), nullptr},
        {ServiceMethod::updateExclusionList, {{"listData", "[]"}}, nullptr},
        {ServiceMethod::reloadExternalDrivesList, Payload::object(), nullptr},
        {ServiceMethod::scanRealTime, {{"paths", Payload::array({"/x"})}}, nullptr},
        {ServiceMethod::ping, Payload::object(), nullptr},
        {ServiceMethod::synchronizeQuarantineList, Payload::object(), "[]"},
        {ServiceMethod::updateQuarantineWithAppsList, {{"listData", "[]"}}, nullptr},
        {ServiceMethod::revertFromQuarantine, {{"id", "A"}}, nullptr},
        {ServiceMethod::deleteFromQuarantine, {{"id", "A"}}, {{"domain", "Orvanta.QuarantineServiceError"}, {"code", 4}}},
        {ServiceMethod::cleanQuarantine, Payload::object(), nullptr},
        {ServiceMethod::revertQuarantine, Payload::object(), nullptr},
        {ServiceMethod::updateWebcamTrustedAppList, {{"trustedAppListData", "[]"}}, nullptr},
        {ServiceMethod::updateRansomwareTrustedAppList, {{"trustedAppListData", "[]"}}, nullptr},
        {ServiceMethod::updateRansomwareProtectedFolders, {{"protectedFoldersListData", "[]"}}, nullptr},
        {ServiceMethod::sendRansomwareResponse, response, nullptr},
        {ServiceMethod::sendWebcamResponse, response, nullptr},
        {ServiceMethod::preventAppFromWaking, {{"isEnabled", false}}, nullptr},
    };
    // Ties the table to the full list of methods: 30 rows and the handshake make 31. A method
    // added to ServiceMethod::all without a row here fails this check.
    EXPECT_EQ(std::size(rows) + 1, ServiceMethod::all.size()); // the handshake has its own test
    for (const auto& row : rows) {
        const auto outcome = call(row.method, row.arguments);
        // Stops the test at the first request that fails, since the next line reads a value that
        // exists only in a successful outcome.
        ASSERT_TRUE(outcome.ok()) << row.method << ": " << outcome.failure().message;
        EXPECT_EQ(outcome.value(), row.reply) << row.method;
    }
    std::lock_guard lock(service_->mutex);
    // Thirty requests must leave thirty entries, so a request that ran no handler or ran one twice
    // changes the size.
    EXPECT_EQ(service_->calls.size(), std::size(rows));
    // The later scanRealTime row sends "/x", but its handler does not store the list, so these are
    // still the paths from the scan row.
    EXPECT_EQ(service_->paths, (std::vector<std::string>{"/home/u", "/tmp"}));
    EXPECT_EQ(service_->scanType, 2);
}

// Arguments are checked before the handler is called, and a refusal answers that one request
// without ending the connection.
TEST_F(ServiceInterfaceTest, RefusedArgumentsReachNoHandlerAndTheConnectionGoesOn)
{
    // Every payload breaks one rule of the scan request, which needs a list of texts under paths
    // and an integer under scanType, and nothing else.
    const Payload refused[] = {
        Payload{{"paths", Payload::array({"/x"})}},                              // missing
        Payload{{"paths", Payload::array({"/x"})}, {"scanType", 2}, {"x", 1}},   // unknown member
        Payload{{"paths", Payload::array({7})}, {"scanType", 2}},                // wrong element type
        Payload::array(),                                                        // not an object
    };
    for (const auto& arguments : refused) {
        const auto outcome = call(ServiceMethod::scan, arguments);
        ASSERT_FALSE(outcome.ok()) << arguments.dump();
        // The code matters as much as the failure: a time limit or a broken connection would fail
        // the call too, but not as badPayload.
        EXPECT_TRUE(outcome.failure().is(Platform::XPC::ErrorCode::badPayload)) << outcome.failure().message;
    }
    // The handshake without an endpoint is refused too.
    EXPECT_FALSE(call(ServiceMethod::setupInitialCommunication, Payload::object()).ok());
    {
        // The scope lets go of the mutex before the ping below. Held any longer, it would block
        // the ping handler in record, and the call would run into its 10 second limit.
        std::lock_guard lock(service_->mutex);
        EXPECT_TRUE(service_->calls.empty());
    }
    // Five refused requests came before this one on the same connection, and it still has to be
    // answered.
    EXPECT_TRUE(call(ServiceMethod::ping, Payload::object()).ok());
}

// The application's side: each call back arrives with its arguments and is acknowledged.
class CountingApp final : public SysExAntivirusDelegateProtocol {
public:
    // Guards seen, which add fills and the test reads.
    std::mutex mutex;
    // Kept in order of arrival, because the test compares the whole list with the order in which
    // it made its calls.
    std::vector<std::string> seen;
    void willScanFileAt(const std::string& p, Ack a) override { add("willScanFileAt " + p, a); }
    // The file path stands for the whole result in the recorded text. The number that comes with
    // it is not recorded.
    void didScanFileWithResult(const AntivirusScanResult& r, std::int64_t, Ack a) override
    {
        add("didScanFileWithResult " + r.filePath, a);
    }
    void willScanProvidedPath(const std::string& p, Ack a) override { add("willScanProvidedPath " + p, a); }
    void didScanProvidedPath(const std::string& p, Ack a) override { add("didScanProvidedPath " + p, a); }
    void providedPathScanFailed(const std::string& p, const Platform::Error& e, Ack a) override
    {
        add("providedPathScanFailed " + p + " " + e.domain(), a);
    }
    // at() throws std::out_of_range on an empty list, where operator[] would be undefined
    // behaviour.
    void scanDidFinishFor(const std::vector<std::string>& p, Ack a) override { add("scanDidFinishFor " + p.at(0), a); }
    void pong(Ack a) override { add("pong", a); }
    // The flag adds " rt" only when true, so "{}" with true is recorded as
    // "newFileDidMoveToQuarantine {} rt" and a lost flag shows in the comparison.
    void newFileDidMoveToQuarantine(const std::string& d, bool rt, Ack a) override
    {
        add("newFileDidMoveToQuarantine " + d + (rt ? " rt" : ""), a);
    }
    void realtimeExperiencedError(const Platform::Error& e, Ack a) override { add("realtimeExperiencedError " + e.domain(), a); }
    void realTimeCountUpdatedTo(std::int64_t c, Ack a) override { add("realTimeCountUpdatedTo " + std::to_string(c), a); }
    // Both numbers go into the text in order, so 5 and 13 arriving swapped would be noticed.
    void didRequestWebcamPermission(const std::string& p, std::int32_t pid, std::int64_t t, Ack a) override
    {
        add("didRequestWebcamPermission " + p + " " + std::to_string(pid) + " " + std::to_string(t), a);
    }
    // Records the three texts in the order they are passed. The two numbers are left unnamed and
    // do not appear in the entry.
    void didRequestRansomwarePermission(const std::string& p, std::int32_t, std::int64_t, const std::string& f,
                                        const std::string& s, Ack a) override
    {
        add("didRequestRansomwarePermission " + p + " " + f + " " + s, a);
    }
    void esClientManagerExperiencedError(const Platform::Error& e, Ack a) override
    {
        add("esClientManagerExperiencedError " + e.domain(), a);
    }
    void webcamProtectionExperiencedError(const Platform::Error& e, Ack a) override
    {
        add("webcamProtectionExperiencedError " + e.domain(), a);
    }
    void ransomwareProtectionExperiencedError(const Platform::Error& e, Ack a) override
    {
        add("ransomwareProtectionExperiencedError " + e.domain(), a);
    }
    void didRequestToTerminate(Ack a) override { add("didRequestToTerminate", a); }

private:
    // Stores the text before acknowledging, so when the test has counted every acknowledgement,
    // seen is complete. The acknowledgement runs outside the lock.
    void add(std::string text, const Ack& ack)
    {
        {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(text));
        }
        ack();
    }
};

// The mirror image of the service tests: the listener exports the application's object, and the
// proxy on the other end turns each method call into a message.
TEST(DelegateInterface, EveryCallBackArrivesAndIsAcknowledged)
{
    TestSupport::TempRoot root;
    auto app = std::make_shared<CountingApp>();
    auto listener = Platform::XPC::Listener::anonymous();
    auto interface = makeDelegateInterface(app);
    listener->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
        connection->setExportedInterface(interface);
        return true;
    });
    listener->resume();
    auto connection = Platform::XPC::Connection::toEndpoint(listener->endpoint());
    connection->resume();
    // Atomic because the test polls both counters while the proxy's callbacks may still be raising
    // them.
    std::atomic<int> acknowledged{0};
    std::atomic<int> failed{0};
    // A message that cannot be delivered is reported to this handler, so the test counts failures
    // here and does not expect an exception from the call.
    SysExAntivirusDelegateProxy proxy(connection, [&](std::exception_ptr) { ++failed; });
    const auto ack = [&] { ++acknowledged; };
    const Platform::Error error("Some.Domain", 3);
    // Only the path is filled in, as that is the one field CountingApp writes down.
    AntivirusScanResult result;
    result.filePath = "/r";
    // The calls below are made without waiting for an acknowledgement in between, so the
    // comparison at the end also covers their order.
    proxy.willScanFileAt("/f", ack);
    proxy.didScanFileWithResult(result, 4, ack);
    proxy.willScanProvidedPath("/p", ack);
    proxy.didScanProvidedPath("/p", ack);
    proxy.providedPathScanFailed("/p", error, ack);
    proxy.scanDidFinishFor({"/p"}, ack);
    proxy.pong(ack);
    proxy.newFileDidMoveToQuarantine("{}", true, ack);
    proxy.realtimeExperiencedError(error, ack);
    proxy.realTimeCountUpdatedTo(9, ack);
    proxy.didRequestWebcamPermission("/cam", 5, 13, ack);
    proxy.didRequestRansomwarePermission("/rw", 6, 20, "/home/u/Documents", "com.x", ack);
    proxy.esClientManagerExperiencedError(error, ack);
    proxy.webcamProtectionExperiencedError(error, ack);
    proxy.ransomwareProtectionExperiencedError(error, ack);
    proxy.didRequestToTerminate(ack);
    // Sixteen calls were made above and each must be acknowledged. Waiting before taking the lock
    // matters, because add needs the same mutex to record a call.
    ASSERT_TRUE(TestSupport::eventually([&] { return acknowledged.load() == 16; }));
    EXPECT_EQ(failed.load(), 0);
    // Held until the end of the test, so nothing after this line may depend on the application
    // recording a call: add would block on the mutex.
    std::lock_guard lock(app->mutex);
    const std::vector<std::string> expected{
        "willScanFileAt /f", "didScanFileWithResult /r", "willScanProvidedPath /p", "didScanProvidedPath /p",
        "providedPathScanFailed /p Some.Domain", "scanDidFinishFor /p", "pong", "newFileDidMoveToQuarantine {} rt",
        "realtimeExperiencedError Some.Domain", "realTimeCountUpdatedTo 9", "didRequestWebcamPermission /cam 5 13",
        "didRequestRansomwarePermission /rw /home/u/Documents com.x", "esClientManagerExperiencedError Some.Domain",
        "webcamProtectionExperiencedError Some.Domain", "ransomwareProtectionExperiencedError Some.Domain",
        "didRequestToTerminate"};
    // Comparing vectors checks content, count and order together.
    EXPECT_EQ(app->seen, expected);

    // Once the application's side is gone, a message fails through the error handler.
    listener->invalidate();
    // With both ends closed the pong below cannot arrive, and failed must go from 0 to 1.
    connection->invalidate();
    proxy.pong(ack);
    EXPECT_TRUE(TestSupport::eventually([&] { return failed.load() == 1; }));
    // The connection was already invalidated above, so this relies on a repeated call being
    // harmless.
    connection->invalidate();
}

} // namespace
