// The antivirus program as the main application meets it: started as a process, reached only
// through the IPC layer. Set-up handshake with the endpoint handed over, a scan with its call backs
// in order, the quarantine list, restore and delete, a ping, refused callers, refused payloads and
// frames, and the application being woken after its connection dropped.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/SysExAntivirusPayloads.hpp"

#include "OVAVModels/QuarantineFileData.hpp"
#include "OVAVModels/RecordListCoding.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Listener.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs the built program as a child process and plays the application towards it over two
// connections. Requests go out through app_ and their replies come back on it, while call backs
// arrive at a listener of the test and are stored by RecordingApp. The fixture lays out a product
// folder under a temporary root, and the order is fixed: write the requirement, start the program,
// connect, then configure and set up the engine before scanning. Call backs arrive on their own
// time, so tests poll the recorded events, the quarantine list or the file system rather than
// expect results at once.
extern char** environ;

namespace {

using namespace Antivirus;
using Platform::XPC::Payload;
namespace fs = std::filesystem;

// The public test string that virus scanners report although it does no harm. The doubled
// backslash is one character in the file.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// Used for the program's argument, the connect probe and the application's connection, which must
// agree.
const std::string kService = "avsvc-program-test";

// Looks beside the test's own executable, so the working directory does not matter.
fs::path programPath()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "com.orvanta.vuraviziz.macos.direct.Antivirus";
}

// The application's side of the call backs, in arrival order.
class RecordingApp final : public SysExAntivirusDelegateProtocol {
public:
    // Each override turns its call into one line of text, name first and then the path where there
    // is one, and leaves storing and acknowledging to add.
    void willScanFileAt(const std::string& p, Ack a) override { add("willScanFileAt " + p, a); }
    void didScanFileWithResult(const AntivirusScanResult& r, std::int64_t, Ack a) override
    {
        add("didScanFileWithResult " + r.filePath, a);
    }
    void willScanProvidedPath(const std::string& p, Ack a) override { add("willScanProvidedPath " + p, a); }
    void didScanProvidedPath(const std::string& p, Ack a) override { add("didScanProvidedPath " + p, a); }
    void providedPathScanFailed(const std::string& p, const Platform::Error&, Ack a) override
    {
        add("providedPathScanFailed " + p, a);
    }
    void scanDidFinishFor(const std::vector<std::string>& paths, Ack a) override
    {
        // Keeps only the first requested path, and nothing after the name if the list is empty.
        // The tests scan one path at a time, so that is enough to recognise the end of a request.
        add("scanDidFinishFor " + (paths.empty() ? std::string() : paths.front()), a);
    }
    void pong(Ack a) override { add("pong", a); }
    void newFileDidMoveToQuarantine(const std::string& data, bool, Ack a) override
    {
        // The record arrives as encoded text and is decoded here, so tests can compare a plain
        // path.
        const auto file = Support::Coding::decode<OVAVModels::QuarantineFileData>(data);
        add("newFileDidMoveToQuarantine " + file.path(), a);
    }
    void realtimeExperiencedError(const Platform::Error&, Ack a) override { add("realtimeExperiencedError", a); }
    void realTimeCountUpdatedTo(std::int64_t, Ack a) override { add("realTimeCountUpdatedTo", a); }
    void didRequestWebcamPermission(const std::string&, std::int32_t, std::int64_t, Ack a) override
    {
        add("didRequestWebcamPermission", a);
    }
    void didRequestRansomwarePermission(const std::string&, std::int32_t, std::int64_t, const std::string&,
                                        const std::string&, Ack a) override
    {
        add("didRequestRansomwarePermission", a);
    }
    void esClientManagerExperiencedError(const Platform::Error&, Ack a) override { add("esClientManagerExperiencedError", a); }
    void webcamProtectionExperiencedError(const Platform::Error&, Ack a) override { add("webcamProtectionExperiencedError", a); }
    void ransomwareProtectionExperiencedError(const Platform::Error&, Ack a) override
    {
        add("ransomwareProtectionExperiencedError", a);
    }
    void didRequestToTerminate(Ack a) override { add("didRequestToTerminate", a); }

    // Returns a copy made under the lock, so a caller can search it while further call backs
    // arrive.
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Compares the whole line: a name without its path does not match an event that has one.
    bool has(const std::string& event) const
    {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

private:
    void add(std::string event, const Ack& ack)
    {
        {
            // The lock covers only the append. The acknowledgement runs after it is released, so
            // nothing it sets off can block on this mutex, and the event is already visible when
            // the program learns that the call was handled.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        ack();
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class ProgramServiceTest : public ::testing::Test {
protected:
    // Has to finish before the program starts, since the child finds these files on disk and
    // inherits the launch command through its environment.
    void SetUp() override
    {
        product_ = root_.path() / "var/lib/Orvanta";
        engine_ = product_ / "engine";
        clq_ = product_ / "clq";
        for (const auto& folder : {engine_, clq_, product_ / "AntivirusExtension"}) {
            fs::create_directories(folder);
            // Set explicitly because create_directories applies the umask, which could leave other
            // rights than 0755.
            fs::permissions(folder, fs::perms(0755));
        }
        fs::create_symlink(ZVCORE_MODULE_PATH, engine_ / "zvcore.dylib");
        std::ofstream(engine_ / "zvpack.dylib").flush();
        fs::copy_file(fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf", engine_ / "signatures.vdf");
        fs::create_symlink(fs::path(CLQFILE_SIGNED_DIR) / "libclqfile.dylib", clq_ / "libclqfile.dylib");
        std::ofstream(clq_ / "cacert.crt") << "-----BEGIN CERTIFICATE-----\n";
        launched_ = root_.path() / "launched";
        // The command only touches a file, so waking the application leaves a marker instead of
        // starting anything. With {name} replaced, the file is "launched-" followed by the
        // application's name.
        const std::string launch = Payload::array({"/usr/bin/touch", launched_.string() + "-{name}"}).dump();
        setenv("OV_WORKSPACE_LAUNCH_APPLICATION", launch.c_str(), 1);
    }

    void TearDown() override
    {
        // Null when a test stopped before connecting.
        if (app_) {
            app_->invalidate();
        }
        // pid_ starts at -1, and kill with -1 would signal every process the user may signal, so
        // the check matters when no program was started.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting collects the child, so it is gone before the next test starts one under the
            // same service name.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // The variable belongs to the test process and would otherwise reach later tests.
        unsetenv("OV_WORKSPACE_LAUNCH_APPLICATION");
    }

    // The requirement the program enforces: this test's own executable, or another file.
    void requireExecutable(const fs::path& executable)
    {
        // Works for "/proc/self/exe" as well, since opening that link reads the running
        // executable.
        const auto digest = Platform::CodeSigning::sha256OfFile(executable);
        ASSERT_TRUE(digest);
        // canonical resolves the link, so the file names the real executable and not
        // "/proc/self/exe", which would mean the program itself when read there. The temporary
        // stream is closed by the end of the statement.
        std::ofstream(requirement()) << Payload{{"path", fs::canonical(executable).string()},
                                                {"sha256", Platform::CodeSigning::toHex(*digest)}}
                                            .dump();
    }
    fs::path requirement() const { return product_ / "AntivirusExtension" / "requirement.json"; }

    void startProgram()
    {
        const std::string program = programPath().string();
        const std::string requirementFile = requirement().string();
        std::vector<std::string> args{program, "--app-requirement", requirementFile, "--service-name", kService};
        // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
        // The null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself and does not set errno, so 0 is the only
        // success.
        ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // The socket file appears before the program listens on it: wait until a connect succeeds.
        ASSERT_TRUE(TestSupport::eventually([&] { return serviceAnswers(); }, std::chrono::seconds(20)));
    }

    // Makes a new socket for each try, because a socket whose connect failed cannot be relied on
    // for another. A successful probe is closed at once and sends nothing.
    static bool serviceAnswers()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = Platform::XPC::Listener::socketPath(kService).string();
        // snprintf ends the text with a null and never writes past the fixed array of sun_path.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    // Connects as the application: its own listener's endpoint handed over in the handshake.
    Platform::XPC::Outcome connectAsApplication()
    {
        // A new listener for each connect, while the recorder stays the same: events from before a
        // reconnect remain in its list.
        listener_ = Platform::XPC::Listener::anonymous();
        auto interface = makeDelegateInterface(recorder_);
        // The interface is captured by value, so it lives as long as the delegate that hands it to
        // incoming connections.
        listener_->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
            connection->setExportedInterface(interface);
            return true;
        });
        // Listening before the endpoint is handed over, so the program can connect back as soon as
        // it has it.
        listener_->resume();
        app_ = Platform::XPC::Connection::toService(kService);
        app_->resume();
        Platform::XPC::CallOptions options;
        // The endpoint travels in the call options beside the payload, not as one of its fields.
        options.endpoints.push_back(listener_->endpoint());
        return call(ServiceMethod::setupInitialCommunication, Payload{{"auditToken", Payload::array({0, 0, 0, 0, 0, 1, 0, 0})}},
                    options);
    }

    Platform::XPC::Outcome call(std::string_view method, Payload arguments = Payload::object(),
                                Platform::XPC::CallOptions options = {})
    {
        // Overrides a timeout set by the caller, so a program that does not reply fails the test
        // after 30 s and does not hang it.
        options.timeout = std::chrono::seconds(30);
        return app_->callAndWait(std::string(method), std::move(arguments), std::move(options));
    }

    // Tells apart a call that failed and a call that was answered with an error. No value means
    // the service accepted the request. A failed call is reported here and also returned as a
    // stand-alone error, so a check for "no error" fails as well.
    std::optional<Platform::Error> errorReply(std::string_view method, Payload arguments = Payload::object())
    {
        const auto outcome = call(method, std::move(arguments));
        EXPECT_TRUE(outcome.ok()) << method << ": " << (outcome.ok() ? "" : outcome.failure().message);
        return outcome.ok() ? decodeOptionalError(outcome.value()) : Platform::Error("failed", 0);
    }

    // configure comes first because it hands over the folders the engine set-up works with. An
    // ASSERT that fails here leaves only this function, so the calling test goes on.
    void setUpEngine()
    {
        const AntivirusSetupConfiguration configuration{"7", engine_.string(),
                                                        (product_ / "AntivirusExtension/orvanta.antivirusSysEx.realm").string(),
                                                        clq_.string(), "/Applications/Orvanta.app/"};
        ASSERT_TRUE(call(ServiceMethod::configure, {{"configuration", encodeSetupConfiguration(configuration)}}).ok());
        // A call that went through may still carry an error from the service, hence the second
        // check on the decoded reply.
        const auto error = errorReply(ServiceMethod::setupAntivirusService);
        ASSERT_FALSE(error) << error->domain() << " " << error->code();
    }

    // Asks the program anew each time, so it can be used for polling.
    std::vector<OVAVModels::QuarantineFileData> quarantine()
    {
        const auto outcome = call(ServiceMethod::synchronizeQuarantineList);
        EXPECT_TRUE(outcome.ok() && outcome.value().is_string());
        return OVAVModels::decodeRecordList<OVAVModels::QuarantineFileData>(outcome.value().get<std::string>());
    }

    // Declared first and so destroyed last: the folder outlives the listener and the connection.
    TestSupport::TempRoot root_;
    fs::path product_, engine_, clq_, launched_;
    // -1 means that no program was started.
    pid_t pid_ = -1;
    std::shared_ptr<RecordingApp> recorder_ = std::make_shared<RecordingApp>();
    std::shared_ptr<Platform::XPC::Listener> listener_;
    std::shared_ptr<Platform::XPC::Connection> app_;
};

TEST_F(ProgramServiceTest, TheApplicationSetsUpScansAndManagesTheQuarantine)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    const auto handshake = connectAsApplication();
    ASSERT_TRUE(handshake.ok()) << handshake.failure().message;
    // The handshake is answered with the program's pid, which shows that the child started here is
    // the one replying.
    EXPECT_EQ(handshake.value(), pid_);

    // A ping goes to the application and back.
    EXPECT_FALSE(errorReply(ServiceMethod::ping));
    // No wait is needed only if the pong is recorded before the ping is answered, and this check
    // relies on that order.
    EXPECT_TRUE(recorder_->has("pong"));

    setUpEngine();
    const auto folder = root_.path() / "scan-me";
    // The infected file lies in a subfolder, so finding it also shows that the walk goes down.
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "clean.txt") << "nothing here";
    std::ofstream(folder / "sub" / "eicar.com") << kEicar;
    const auto infected = (folder / "sub" / "eicar.com").string();
    ASSERT_TRUE(call(ServiceMethod::scan, {{"paths", Payload::array({folder.string()})}, {"scanType", 3}}).ok());
    const auto finished = "scanDidFinishFor " + folder.string();
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has(finished); }, std::chrono::seconds(30)));
    // A wait of its own, because the quarantine notice need not have arrived when the scan reports
    // its end.
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has("newFileDidMoveToQuarantine " + infected); },
                                        std::chrono::seconds(10)));

    // The requested path's start comes first and the whole request's end last; the walk may end
    // (didScanProvidedPath) while its files are still being scanned.
    const auto events = recorder_->events();
    // An event that is missing gets the position one past the end. On the left of a comparison
    // that makes the check fail, but on the right it would let it pass.
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(events.size());
    for (const auto& file : {infected, (folder / "clean.txt").string()}) {
        EXPECT_LT(at("willScanProvidedPath " + folder.string()), at("willScanFileAt " + file));
        EXPECT_LT(at("willScanFileAt " + file), at(finished));
    }
    EXPECT_LT(at("didScanProvidedPath " + folder.string()), at(finished));
    // Closes that gap for the final event: it must really be in the list, or the comparisons
    // against it would prove nothing.
    EXPECT_LT(at(finished), end);
    // An infected file is announced by the quarantine call back instead of a scan result.
    EXPECT_FALSE(recorder_->has("didScanFileWithResult " + infected));
    EXPECT_FALSE(fs::exists(infected));

    auto list = quarantine();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().path(), infected);

    // Restore puts the file back; scanned again it is quarantined again; delete removes it for good.
    EXPECT_FALSE(errorReply(ServiceMethod::revertFromQuarantine, {{"id", list.front().id()}}));
    EXPECT_TRUE(fs::exists(infected));
    EXPECT_TRUE(quarantine().empty());
    // Names the file itself this time, so a request for a single file is covered besides one for a
    // folder.
    ASSERT_TRUE(call(ServiceMethod::scan, {{"paths", Payload::array({infected})}, {"scanType", 3}}).ok());
    // Polls the list and not the events: the first quarantine of this path is already recorded, so
    // has would be true at once.
    ASSERT_TRUE(TestSupport::eventually([&] { return quarantine().size() == 1; }, std::chrono::seconds(30)));
    // Read again because the restored record is gone and the new one has to supply its own id.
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
    // Still succeeds, because the probe needs only an accepted connect. The requirement shows its
    // effect in the handshake.
    startProgram();
    const auto handshake = connectAsApplication();
    ASSERT_FALSE(handshake.ok());
    // Either code will do, since a connection closed by the other side can show up as invalid or
    // as interrupted.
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
    // One kind of mistake per row: a number for a list, text for a number, missing fields, a
    // number for a boolean, an unknown field and an absent endpoint. The values are near enough to
    // valid ones that a lenient decoder could accept some of them.
    const Row rows[] = {
        {ServiceMethod::scan, {{"paths", 5}, {"scanType", 3}}},
        {ServiceMethod::scan, {{"paths", Payload::array({"/x"})}, {"scanType", "3"}}},
        {ServiceMethod::configure, {{"configuration", {{"productId", "7"}}}}},
        {ServiceMethod::preventAppFromWaking, {{"isEnabled", 1}}},
        {ServiceMethod::ping, {{"unexpected", true}}},
        {ServiceMethod::setupInitialCommunication, Payload::object()}, // no endpoint
    };
    for (const auto& row : rows) {
        // The rows share one connection, so a refusal must not close it, or the next row would
        // fail with another code.
        const auto outcome = call(row.method, row.arguments);
        ASSERT_FALSE(outcome.ok()) << row.method;
        EXPECT_TRUE(outcome.failure().is(Platform::XPC::ErrorCode::badPayload)) << outcome.failure().message;
    }
    // For an unknown method only the failure is checked, not its code.
    EXPECT_FALSE(call("noSuchSelector:", Payload::object()).ok());

    // A second client (the same executable) that breaks the framing loses only its own connection.
    const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(raw, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = Platform::XPC::Listener::socketPath(kService).string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Six bytes go out and the socket stays open, so the end of file read below can come only from
    // the program closing its side.
    const unsigned char huge[] = {0x7f, 0xff, 0xff, 0xff, '{', '}'};
    ASSERT_EQ(::write(raw, huge, sizeof huge), static_cast<ssize_t>(sizeof huge));
    char byte = 0;
    // Blocks until the program acts. 0 is an orderly close, whereas a byte sent back would give 1.
    EXPECT_EQ(::read(raw, &byte, 1), 0); // closed by the program
    ::close(raw);

    // Sent over the first connection, which must have survived the refusals and the other client's
    // broken frame.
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
    // Half a second more than the delay of a launch, so a wrong one would have left its marker by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(marker));
    // The same program is still running. The helper replaces the invalidated connection and
    // listener with new ones.
    ASSERT_TRUE(connectAsApplication().ok());
    // The method is about preventing, so false is what permits waking.
    ASSERT_TRUE(call(ServiceMethod::preventAppFromWaking, {{"isEnabled", false}}).ok());

    app_->invalidate();
    EXPECT_TRUE(TestSupport::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(10)));

    // The woken application configures the extension and is asked to terminate.
    ASSERT_TRUE(connectAsApplication().ok());
    const AntivirusSetupConfiguration configuration{"7", engine_.string(), "", clq_.string(), "/Applications/Orvanta.app/"};
    // Only configure is called, without the engine set-up: that much must be enough to bring the
    // request to terminate.
    ASSERT_TRUE(call(ServiceMethod::configure, {{"configuration", encodeSetupConfiguration(configuration)}}).ok());
    EXPECT_TRUE(TestSupport::eventually([&] { return recorder_->has("didRequestToTerminate"); },
                                        std::chrono::seconds(10)));
}

} // namespace
