// The antivirus program as the main application meets it: started as a process, reached only
// through the IPC layer. Set-up handshake with the endpoint handed over, a scan with its call backs
// in order, the quarantine list, restore and delete, a ping, refused callers, refused payloads and
// frames, and the application being woken after its connection dropped.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ProgramServiceTestSupport.hpp"

namespace {

using namespace ProgramServiceTesting;

TEST_F(ProgramServiceTest, TheApplicationSetsUpScansAndManagesTheQuarantine)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    const auto handshake = connectAsApplication();
    ASSERT_TRUE(handshake.ok()) << handshake.failure().message;
    EXPECT_EQ(handshake.value(), pid_);

    // A ping goes to the application and back.
    EXPECT_FALSE(errorReply(ServiceMethod::ping));
    EXPECT_TRUE(recorder_->has("pong"));

    setUpEngine();
    const auto folder = root_.path() / "scan-me";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "clean.txt") << "nothing here";
    std::ofstream(folder / "sub" / "eicar.com") << kEicar;
    const auto infected = (folder / "sub" / "eicar.com").string();
    ASSERT_TRUE(call(ServiceMethod::scan, {{"paths", Payload::array({folder.string()})}, {"scanType", 3}}).ok());
    const auto finished = "scanDidFinishFor " + folder.string();
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has(finished); }, std::chrono::seconds(30)));
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has("newFileDidMoveToQuarantine " + infected); },
                                        std::chrono::seconds(10)));

    // The requested path's start comes first and the whole request's end last; the walk may end
    // (didScanProvidedPath) while its files are still being scanned.
    const auto events = recorder_->events();
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(events.size());
    for (const auto& file : {infected, (folder / "clean.txt").string()}) {
        EXPECT_LT(at("willScanProvidedPath " + folder.string()), at("willScanFileAt " + file));
        EXPECT_LT(at("willScanFileAt " + file), at(finished));
    }
    EXPECT_LT(at("didScanProvidedPath " + folder.string()), at(finished));
    EXPECT_LT(at(finished), end);
    EXPECT_FALSE(recorder_->has("didScanFileWithResult " + infected));
    EXPECT_FALSE(fs::exists(infected));

    auto list = quarantine();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().path(), infected);

    // Restore puts the file back; scanned again it is quarantined again; delete removes it for good.
    EXPECT_FALSE(errorReply(ServiceMethod::revertFromQuarantine, {{"id", list.front().id()}}));
    EXPECT_TRUE(fs::exists(infected));
    EXPECT_TRUE(quarantine().empty());
    ASSERT_TRUE(call(ServiceMethod::scan, {{"paths", Payload::array({infected})}, {"scanType", 3}}).ok());
    ASSERT_TRUE(TestSupport::eventually([&] { return quarantine().size() == 1; }, std::chrono::seconds(30)));
    list = quarantine();
    EXPECT_FALSE(errorReply(ServiceMethod::deleteFromQuarantine, {{"id", list.front().id()}}));
    EXPECT_TRUE(quarantine().empty());
    EXPECT_FALSE(fs::exists(infected));

    // An id that names nothing quarantined is refused with the quarantine's error.
    const auto refused = errorReply(ServiceMethod::deleteFromQuarantine, {{"id", "../../etc/passwd"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), "Orvanta.QuarantineServiceError");
}

TEST_F(ProgramServiceTest, ACallerThatIsNotTheApplicationIsRefused)
{
    requireExecutable(programPath()); // anything but this test's executable
    startProgram();
    const auto handshake = connectAsApplication();
    ASSERT_FALSE(handshake.ok());
    EXPECT_TRUE(handshake.failure().is(Platform::XPC::ErrorCode::connectionInvalid) ||
                handshake.failure().is(Platform::XPC::ErrorCode::connectionInterrupted))
        << handshake.failure().message;
    EXPECT_FALSE(recorder_->has("pong"));
}

TEST_F(ProgramServiceTest, MalformedPayloadsAndFramesAreRefusedWithoutHarmingTheApplication)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    ASSERT_TRUE(connectAsApplication().ok());

    struct Row {
        std::string_view method;
        Payload arguments;
    };
    const Row rows[] = {
        {ServiceMethod::scan, {{"paths", 5}, {"scanType", 3}}},
        {ServiceMethod::scan, {{"paths", Payload::array({"/x"})}, {"scanType", "3"}}},
        {ServiceMethod::configure, {{"configuration", {{"productId", "7"}}}}},
        {ServiceMethod::preventAppFromWaking, {{"isEnabled", 1}}},
        {ServiceMethod::ping, {{"unexpected", true}}},
        {ServiceMethod::setupInitialCommunication, Payload::object()}, // no endpoint
    };
    for (const auto& row : rows) {
        const auto outcome = call(row.method, row.arguments);
        ASSERT_FALSE(outcome.ok()) << row.method;
        EXPECT_TRUE(outcome.failure().is(Platform::XPC::ErrorCode::badPayload)) << outcome.failure().message;
    }
    EXPECT_FALSE(call("noSuchSelector:", Payload::object()).ok());

    // A second client (the same executable) that breaks the framing loses only its own connection.
    const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(raw, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = Platform::XPC::Listener::socketPath(kService).string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const unsigned char huge[] = {0x7f, 0xff, 0xff, 0xff, '{', '}'};
    ASSERT_EQ(::write(raw, huge, sizeof huge), static_cast<ssize_t>(sizeof huge));
    char byte = 0;
    EXPECT_EQ(::read(raw, &byte, 1), 0); // closed by the program
    ::close(raw);

    EXPECT_FALSE(errorReply(ServiceMethod::ping));
    EXPECT_TRUE(recorder_->has("pong"));
}

TEST_F(ProgramServiceTest, TheApplicationIsWokenAfterItsConnectionDroppedOnlyWhenAllowed)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    ASSERT_TRUE(connectAsApplication().ok());
    const auto marker = fs::path(launched_.string() + "-Orvanta");

    // The start value forbids waking: a dropped connection launches nothing (a launch would come
    // one second after the drop).
    app_->invalidate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_TRUE(connectAsApplication().ok());
    ASSERT_TRUE(call(ServiceMethod::preventAppFromWaking, {{"isEnabled", false}}).ok());

    app_->invalidate();
    EXPECT_TRUE(TestSupport::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(10)));

    // The woken application configures the extension and is asked to terminate.
    ASSERT_TRUE(connectAsApplication().ok());
    const AntivirusSetupConfiguration configuration{"7", engine_.string(), "", clq_.string(), "/Applications/Orvanta.app/"};
    ASSERT_TRUE(call(ServiceMethod::configure, {{"configuration", encodeSetupConfiguration(configuration)}}).ok());
    EXPECT_TRUE(TestSupport::eventually([&] { return recorder_->has("didRequestToTerminate"); },
                                        std::chrono::seconds(10)));
}

} // namespace
