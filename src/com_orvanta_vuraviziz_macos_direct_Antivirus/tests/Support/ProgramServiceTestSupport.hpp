/*
 * Builds a product folder in a temp root, spawns the antivirus program on it and talks to it over
 * a socket. A test writes the requirement file, starts the program, connects, and then sets up the
 * engine before it asks for scans. Requests go out through the connection in app_, while the
 * program's call backs arrive at the anonymous listener and end up in the recorder. Call backs may
 * come on other threads, so the recorder guards its lists with a mutex and tests wait for events
 * to appear.
 */
#pragma once
// The antivirus program started as a process and reached as the main application reaches it:
// only through the IPC layer, with its own listener's endpoint handed over in the handshake.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"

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

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable; posix_spawn below passes it on to the
// child.
extern char** environ;

namespace ProgramServiceTesting {

using namespace Antivirus;
using Platform::XPC::Payload;
namespace fs = std::filesystem;

// The doubled backslash is C++ escaping and stands for one byte, which matters because the
// standard test string has to match exactly.
inline const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
inline const std::string kService = "avsvc-program-test";

inline fs::path programPath()
{
    // Resolves the running test binary, so the program has to lie in the same folder, whatever the
    // working directory is.
    return fs::read_symlink("/proc/self/exe").parent_path() / "com.orvanta.vuraviziz.macos.direct.Antivirus";
}

// The application's side of the call backs, in arrival order.
class RecordingApp final : public SysExAntivirusDelegateProtocol {
public:
    void willScanFileAt(const std::string& p, Ack a) override { add("willScanFileAt " + p, a); }
    void didScanFileWithResult(const AntivirusScanResult& r, std::int64_t, Ack a) override
    {
        add("didScanFileWithResult " + r.filePath, a);
    }
    void willScanProvidedPath(const std::string& p, Ack a) override { add("willScanProvidedPath " + p, a); }
    void didScanProvidedPath(const std::string& p, Ack a) override { add("didScanProvidedPath " + p, a); }
    void providedPathScanFailed(const std::string& p, const Platform::Error& e, Ack a) override
    {
        {
            // The error is stored before the event is added, so a test that has seen the event
            // will also find the error. The inner scope frees the mutex first, because add() locks
            // it again and it is not recursive.
            std::lock_guard lock(mutex_);
            failures_.insert_or_assign(p, e);
        }
        add("providedPathScanFailed " + p, a);
    }
    void scanDidFinishFor(const std::vector<std::string>& paths, Ack a) override
    {
        // Only the first path is recorded. An empty list gives "scanDidFinishFor " with the
        // trailing space, which has() must match exactly.
        add("scanDidFinishFor " + (paths.empty() ? std::string() : paths.front()), a);
    }
    void pong(Ack a) override { add("pong", a); }
    void newFileDidMoveToQuarantine(const std::string& data, bool, Ack a) override
    {
        // The record arrives encoded as text; the event names the path held in the decoded record.
        const auto file = decodeQuarantineRecord(data);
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

    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Matches the whole event text, path included, unlike count(), which compares only the
    // beginning.
    bool has(const std::string& event) const
    {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    std::size_t count(const std::string& prefix) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const std::string& event) {
            // Searching backwards from position 0 can match only at the start. The prefix
            // "willScanFileAt /a" therefore also counts an event for "/ab".
            return event.rfind(prefix, 0) == 0;
        }));
    }
    // The error of the last providedPathScanFailed for `path`.
    std::optional<Platform::Error> failure(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        const auto found = failures_.find(path);
        // The copy is made while the lock is held, so the caller keeps a valid error even if a
        // later failure replaces the entry.
        return found == failures_.end() ? std::nullopt : std::optional<Platform::Error>(found->second);
    }

private:
    void add(std::string event, const Ack& ack)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        // Acknowledged after the event is stored and the lock released: whoever gets the
        // acknowledgement can rely on the event being there, and a call back set off by it can
        // take the mutex.
        ack();
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::map<std::string, Platform::Error> failures_;
};

class ProgramServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        product_ = root_.path() / "var/lib/Orvanta";
        engine_ = product_ / "engine";
        clq_ = product_ / "clq";
        for (const auto& folder : {engine_, clq_, product_ / "AntivirusExtension"}) {
            fs::create_directories(folder);
            // Set explicitly, because the mode of a newly created folder depends on the umask of
            // whoever runs the tests.
            fs::permissions(folder, fs::perms(0755));
        }
        fs::create_symlink(ZVCORE_MODULE_PATH, engine_ / "zvcore.dylib");
        // Opening the stream is enough to create the file, which stays empty.
        std::ofstream(engine_ / "zvpack.dylib").flush();
        fs::copy_file(fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf", engine_ / "signatures.vdf");
        fs::create_symlink(fs::path(CLQFILE_SIGNED_DIR) / "libclqfile.dylib", clq_ / "libclqfile.dylib");
        std::ofstream(clq_ / "cacert.crt") << "-----BEGIN CERTIFICATE-----\n";
        launched_ = root_.path() / "launched";
        const std::string launch = Payload::array({"/usr/bin/touch", launched_.string() + "-{name}"}).dump();
        // The child receives a copy of the environment when it is spawned, so this must be set
        // before startProgram(). The value is a JSON array: the command first, then its argument.
        setenv("OV_WORKSPACE_LAUNCH_APPLICATION", launch.c_str(), 1);
    }

    void TearDown() override
    {
        if (app_) {
            app_->invalidate();
        }
        // The initial -1 must not reach kill(), where it would address every process this user may
        // signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        unsetenv("OV_WORKSPACE_LAUNCH_APPLICATION");
    }

    // The requirement the program enforces: this test's own executable, or another file; `group`
    // is the application's group, whose members may reach the socket besides root.
    void requireExecutable(const fs::path& executable, std::optional<std::string> group = std::nullopt)
    {
        // The digest is taken from the file as it is now; changing the executable afterwards makes
        // the requirement stale.
        const auto digest = Platform::CodeSigning::sha256OfFile(executable);
        // A failed ASSERT leaves only this helper, not the test that called it, so the requirement
        // file would then not be written.
        ASSERT_TRUE(digest);
        // The canonical path has links resolved, so it names the real file even when the test was
        // given a link.
        Payload wanted{{"path", fs::canonical(executable).string()}, {"sha256", Platform::CodeSigning::toHex(*digest)}};
        if (group) {
            wanted["group"] = *group;
        }
        std::ofstream(requirement()) << wanted.dump();
    }
    fs::path requirement() const { return product_ / "AntivirusExtension" / "requirement.json"; }

    void startProgram(const std::vector<std::string>& moreArguments = {})
    {
        const std::string program = programPath().string();
        const std::string requirementFile = requirement().string();
        std::vector<std::string> args{program, "--app-requirement", requirementFile, "--service-name", kService};
        args.insert(args.end(), moreArguments.begin(), moreArguments.end());
        // Unless the test names what to guard, the program's real-time protection gets an empty mount
        // table: a file-system mark on the machine's own file systems would judge every other test's
        // opens while this one runs.
        const auto names = [&](std::string_view option) {
            // Compares whole arguments, so an option written as "--mount-table=file" would not be
            // recognised and the empty table would be added as well.
            return std::find(moreArguments.begin(), moreArguments.end(), option) != moreArguments.end();
        };
        if (!names("--protect-mount") && !names("--mount-table")) {
            const auto table = root_.path() / "guarded-mounts";
            // The braces matter: with parentheses this would declare a new stream variable called
            // table and create no file.
            std::ofstream{table};
            args.insert(args.end(), {"--mount-table", table.string()});
        }
        // These pointers refer to the strings in args, so args must not grow or change between
        // here and the spawn.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        // The argument list has to end with a null pointer.
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself instead of setting errno, hence the
        // comparison with 0.
        ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // The socket file appears before the program listens on it: wait until a connect succeeds.
        ASSERT_TRUE(TestSupport::eventually([&] { return serviceAnswers(); }, std::chrono::seconds(20)));
    }

    static bool serviceAnswers()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = Platform::XPC::Listener::socketPath(kService).string();
        // Limits the copy to the address field and keeps it terminated; a longer path would be cut
        // and the connect would fail.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // If no socket could be made, fd is -1 and connect fails as well, which simply counts as
        // no answer yet. A successful probe sends nothing and is closed at once, so the program
        // sees an extra connection before the application's.
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    // Connects as the application: its own listener's endpoint handed over in the handshake.
    Platform::XPC::Outcome connectAsApplication()
    {
        listener_ = Platform::XPC::Listener::anonymous();
        auto interface = makeDelegateInterface(recorder_);
        // The delegate is in place before resume(), so a connection the program opens back to us
        // already finds the recorder's interface.
        listener_->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
            connection->setExportedInterface(interface);
            return true;
        });
        listener_->resume();
        app_ = Platform::XPC::Connection::toService(kService);
        app_->resume();
        Platform::XPC::CallOptions options;
        // The endpoint travels with the first call, which is how the program learns where to send
        // its call backs.
        options.endpoints.push_back(listener_->endpoint());
        return call(ServiceMethod::setupInitialCommunication, Payload{{"auditToken", Payload::array({0, 0, 0, 0, 0, 1, 0, 0})}},
                    options);
    }

    Platform::XPC::Outcome call(std::string_view method, Payload arguments = Payload::object(),
                                Platform::XPC::CallOptions options = {})
    {
        // Replaces whatever timeout the caller put in the options. app_ must be set, so
        // connectAsApplication() has to come first.
        options.timeout = std::chrono::seconds(30);
        return app_->callAndWait(std::string(method), std::move(arguments), std::move(options));
    }

    std::optional<Platform::Error> errorReply(std::string_view method, Payload arguments = Payload::object())
    {
        const auto outcome = call(method, std::move(arguments));
        EXPECT_TRUE(outcome.ok()) << method << ": " << (outcome.ok() ? "" : outcome.failure().message);
        // An empty result means the program answered without an error. A call that failed
        // altogether returns a made-up error, so a test expecting no error does not pass by
        // accident.
        return outcome.ok() ? decodeOptionalError(outcome.value()) : Platform::Error("failed", 0);
    }

    void setUpEngine()
    {
        const AntivirusSetupConfiguration configuration{"7", engine_.string(),
                                                        (product_ / "AntivirusExtension/orvanta.antivirusSysEx.realm").string(),
                                                        clq_.string(), "/Applications/Orvanta.app/"};
        // The paths must be configured before the service is set up, as the second call takes no
        // arguments.
        ASSERT_TRUE(call(ServiceMethod::configure, {{"configuration", encodeSetupConfiguration(configuration)}}).ok());
        const auto error = errorReply(ServiceMethod::setupAntivirusService);
        // The streamed text is evaluated only when the assertion fails, so error is dereferenced
        // only when it holds a value.
        ASSERT_FALSE(error) << error->domain() << " " << error->code();
    }

    std::vector<OVAVModels::QuarantineFileData> quarantine()
    {
        const auto outcome = call(ServiceMethod::synchronizeQuarantineList);
        EXPECT_TRUE(outcome.ok() && outcome.value().is_string());
        return decodeQuarantineList(outcome.value().get<std::string>());
    }

    // Members are destroyed in reverse order, so the folder outlives the connection, the listener
    // and the recorder.
    TestSupport::TempRoot root_;
    fs::path product_, engine_, clq_, launched_;
    pid_t pid_ = -1;
    std::shared_ptr<RecordingApp> recorder_ = std::make_shared<RecordingApp>();
    std::shared_ptr<Platform::XPC::Listener> listener_;
    std::shared_ptr<Platform::XPC::Connection> app_;
};

} // namespace ProgramServiceTesting
