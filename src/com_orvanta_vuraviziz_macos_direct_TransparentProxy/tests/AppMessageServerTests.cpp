// The provider-message socket serves the application only: its file is the owner's and the
// group's, and a connection whose caller does not meet the requirement is closed unanswered.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/AppMessageServer.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Platform::CodeSigning::Refusal;
using Platform::CodeSigning::Verdict;
using TransparentProxy::AppMessageServer;
using TransparentProxy::AppMessageServerAccess;

// Sends one frame and waits for the reply frame: its body, or none when the server closed the
// connection first.
std::optional<std::string> exchange(const std::filesystem::path& socketPath, const std::string& message)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program the test process might start. A failed
    // socket() leaves fd at -1, which the next condition tests before connecting or closing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the path stays terminated. A longer
    // path would be cut and name another file.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    // A frame is the body's length in four bytes, highest first, then the body: "{}" has size 2
    // and goes out as 00 00 00 02 7b 7d.
    const auto size = static_cast<std::uint32_t>(message.size());
    std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                      static_cast<char>(size)};
    frame += message;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[256];
    pollfd entry{fd, POLLIN, 0};
    // Each wait is bounded to 5 seconds, so a silent server ends the exchange with none instead of
    // hanging the test.
    while (::poll(&entry, 1, 5000) == 1) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        // A stream may deliver the reply in pieces, so bytes are gathered until the length can be
        // read. The casts to unsigned char keep a byte above 0x7f from being sign-extended into
        // the higher bits.
        if (received.size() >= 4) {
            const std::size_t announced = (std::size_t{static_cast<unsigned char>(received[0])} << 24)
                                          | (std::size_t{static_cast<unsigned char>(received[1])} << 16)
                                          | (std::size_t{static_cast<unsigned char>(received[2])} << 8)
                                          | std::size_t{static_cast<unsigned char>(received[3])};
            // The reply "ok {}" announces 5, so it is complete once 9 bytes have arrived.
            if (received.size() >= 4 + announced) {
                ::close(fd);
                return received.substr(4, announced);
            }
        }
    }
    ::close(fd);
    return std::nullopt;
}

// The test process is both client and server here, so the verdict set for its own pid decides what
// happens to its connections.
class AppMessageServerTest : public ::testing::Test {
protected:
    AppMessageServerTest()
    {
        requirement_.executablePath = "/opt/orvanta/app";
        requirement_.sha256 = Platform::CodeSigning::Sha256{};
    }

    // Both callbacks capture the fixture, so the returned server must be destroyed before it. The
    // tests hold it in a local, which ensures that.
    std::unique_ptr<AppMessageServer> serve(std::optional<Platform::CodeSigning::Requirement> requirement)
    {
        AppMessageServerAccess access;
        access.requirement = std::move(requirement);
        access.checker = checker_;
        // The process's own group can be given to the socket without privileges.
        access.socketGroup = ::getegid();
        access.log = [this](const std::string& line) {
            // The lock allows a line to be added on a different thread from the one that reads
            // log().
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        };
        return std::make_unique<AppMessageServer>(
            socketPath_,
            [this](AppMessageServer::Data message, AppMessageServer::Reply reply) {
                ++handled_;
                // The prefix proves that the reply was made by the handler out of the message, not
                // merely echoed.
                message.insert(message.begin(), {'o', 'k', ' '});
                reply(std::move(message));
            },
            std::move(access));
    }

    std::vector<std::string> log()
    {
        std::lock_guard lock(mutex_);
        return log_;
    }

    // Must stay declared before socketPath_, whose initializer calls root_.path(): members are
    // initialized in order of declaration.
    TestSupport::TempRoot root_;
    std::filesystem::path socketPath_ = root_.path() / "run" / "orvanta" / "proxy.sock";
    Platform::CodeSigning::Requirement requirement_;
    std::shared_ptr<Platform::CodeSigning::FakeCodeSigningChecker> checker_ =
        std::make_shared<Platform::CodeSigning::FakeCodeSigningChecker>();
    std::atomic<int> handled_{0};
    std::mutex mutex_;
    std::vector<std::string> log_;
};

TEST_F(AppMessageServerTest, TheSocketIsTheOwnersAndTheGroupsAndServesTheApplication)
{
    checker_->setProcessVerdict(::getpid(), Verdict::accept());
    const auto server = serve(requirement_);
    struct stat file {};
    // lstat does not follow links, so the path itself has to be the socket.
    ASSERT_EQ(::lstat(socketPath_.c_str(), &file), 0);
    EXPECT_TRUE(S_ISSOCK(file.st_mode));
    // The mask also keeps the setuid, setgid and sticky bits, so equality with 0660 rules those
    // out along with access for others.
    EXPECT_EQ(file.st_mode & 07777, 0660u);
    EXPECT_EQ(file.st_gid, ::getegid());

    EXPECT_EQ(exchange(socketPath_, "{}"), std::optional<std::string>("ok {}"));
    // One connection leads to exactly one check, made on the pid of the connecting process.
    EXPECT_EQ(checker_->checkedProcesses(), std::vector<pid_t>{::getpid()});
    EXPECT_TRUE(log().empty());
}

// A caller that does not meet the requirement (or any caller, without one) is closed before a
// byte of it is read; refusals in a loop are logged once per uid and reason.
TEST_F(AppMessageServerTest, CallersThatDoNotMeetTheRequirementAreClosedUnansweredAndLoggedAtABoundedRate)
{
    struct Case {
        const char* name;
        bool withRequirement;
        Verdict verdict;
        const char* logged;
    };
    // The last case has an accepting verdict, so its refusal can come only from the absent
    // requirement.
    const Case cases[] = {
        {"a process without the group", true,
         Verdict::refuse(Refusal::untrustedCaller, "connected as uid 1000 gid 1000, neither root nor of group orvanta"),
         "neither root nor of group orvanta"},
        {"a group process running another program", true, Verdict::refuse(Refusal::wrongHash, "another program"),
         "another program"},
        {"no requirement configured", false, Verdict::accept(), "no requirement of the application is configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checker_->setProcessVerdict(::getpid(), c.verdict);
        // The log belongs to the fixture and grows from case to case, so each case counts from
        // where the previous one ended.
        const auto before = log().size();
        // Each case starts a server of its own, and the previous one is gone by then, so the
        // socket path is free and the bound on log lines starts afresh.
        const auto server = serve(c.withRequirement ? std::optional(requirement_) : std::nullopt);
        for (int attempt = 0; attempt < 20; ++attempt) {
            EXPECT_EQ(exchange(socketPath_, "{}"), std::nullopt);
        }
        EXPECT_EQ(handled_.load(), 0);
        const auto lines = log();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("refused a connection of pid " + std::to_string(::getpid())), std::string::npos);
    }
}

TEST_F(AppMessageServerTest, TheRequirementComesOnlyFromAFileOfTheProcesssUserThatNobodyElseWrites)
{
    const auto file = root_.path() / "application.json";
    std::vector<std::string> lines;
    const auto read = [&] { return AppMessageServerAccess::fromRequirementFile(file, [&](const std::string& line) { lines.push_back(line); }); };
    // SHA-256 has 32 bytes, hence 64 hexadecimal digits.
    const std::string digest(64, 'a');

    EXPECT_FALSE(read().requirement);
    ASSERT_EQ(lines.size(), 1u);

    // The temporary stream is closed at the end of this statement, so the contents are on file
    // before the mode is set and the file is read.
    std::ofstream(file) << R"({"path": "/opt/orvanta/app", "sha256": ")" << digest << R"(", "group": "orvanta"})";
    ::chmod(file.c_str(), 0600);
    const auto access = read();
    ASSERT_TRUE(access.requirement);
    EXPECT_EQ(access.requirement->executablePath, "/opt/orvanta/app");
    EXPECT_EQ(access.requirement->group, "orvanta");
    EXPECT_EQ(lines.size(), 1u);

    // Writable by others: whoever wrote it could name their own program.
    ::chmod(file.c_str(), 0666);
    // The contents are those just accepted, so the mode alone causes the refusal.
    EXPECT_FALSE(read().requirement);
    ::chmod(file.c_str(), 0600);
    // Reached through a link.
    const auto link = root_.path() / "link.json";
    // The target has mode 0600 again and would be accepted under its own path.
    std::filesystem::create_symlink(file, link);
    EXPECT_FALSE(AppMessageServerAccess::fromRequirementFile(link, [&](const std::string& line) { lines.push_back(line); }).requirement);
    // Names no identity of a program, or keys it does not know.
    std::ofstream(file, std::ios::trunc) << R"({"path": "/opt/orvanta/app"})";
    // Truncating keeps the mode at 0600, so the contents alone decide from here on.
    EXPECT_FALSE(read().requirement);
    std::ofstream(file, std::ios::trunc) << R"({"path": "/opt/orvanta/app", "sha256": ")" << digest << R"(", "anyone": true})";
    EXPECT_FALSE(read().requirement);
    // One line for each of the five refusals: missing file, writable by others, link, no digest,
    // unknown key. The accepted read added none.
    EXPECT_EQ(lines.size(), 5u);
}

} // namespace
