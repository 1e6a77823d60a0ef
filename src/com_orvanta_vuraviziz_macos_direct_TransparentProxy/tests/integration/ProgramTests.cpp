// Starts the built program over a configuration file and talks to it on its socket.

#include "TransparentProxyShared/ProxyConfig.hpp"
#include "TransparentProxyShared/ProxyError.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* startConfiguration =
    R"({"proxyConfig":{"bypassHostnames":["start.example"],"bypassApps":[],"bindInterface":"lo","isVpnConnected":true}})";

class RunningProxy {
public:
    RunningProxy(const std::filesystem::path& configurationFile, const std::filesystem::path& socketPath)
    {
        const std::string config = configurationFile.string();
        const std::string socket = socketPath.string();
        std::vector<char*> argv{const_cast<char*>(TRANSPARENT_PROXY_PROGRAM), const_cast<char*>("--config"),
                                const_cast<char*>(config.c_str()), const_cast<char*>("--socket"), const_cast<char*>(socket.c_str()),
                                nullptr};
        if (::posix_spawn(&pid_, TRANSPARENT_PROXY_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~RunningProxy()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningProxy(const RunningProxy&) = delete;
    RunningProxy& operator=(const RunningProxy&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit status after SIGTERM (or on its own).
    int terminate()
    {
        ::kill(pid_, SIGTERM);
        return wait();
    }
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class ProxyClient {
public:
    explicit ProxyClient(const std::filesystem::path& socketPath) : socket_(context_)
    {
        socket_.connect(asio::local::stream_protocol::endpoint(socketPath.string()));
    }

    void sendFrame(std::uint32_t announcedLength, const Bytes& body)
    {
        Bytes frame{static_cast<std::uint8_t>(announcedLength >> 24), static_cast<std::uint8_t>(announcedLength >> 16),
                    static_cast<std::uint8_t>(announcedLength >> 8), static_cast<std::uint8_t>(announcedLength)};
        frame.insert(frame.end(), body.begin(), body.end());
        asio::write(socket_, asio::buffer(frame));
    }
    // None when the proxy closed the connection.
    std::optional<Bytes> readFrame()
    {
        std::array<std::uint8_t, 4> header{};
        std::error_code error;
        asio::read(socket_, asio::buffer(header), error);
        if (error) {
            return std::nullopt;
        }
        Bytes body((std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3]);
        asio::read(socket_, asio::buffer(body), error);
        if (error) {
            return std::nullopt;
        }
        return body;
    }
    std::optional<Bytes> exchange(const std::string& message)
    {
        sendFrame(static_cast<std::uint32_t>(message.size()), Bytes(message.begin(), message.end()));
        return readFrame();
    }

private:
    asio::io_context context_;
    asio::local::stream_protocol::socket socket_;
};

bool canConnect(const std::filesystem::path& socketPath)
{
    try {
        ProxyClient probe(socketPath);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

class ProgramTest : public ::testing::Test {
protected:
    std::filesystem::path writeConfiguration(const std::string& text)
    {
        const auto path = root.path() / "proxy.json";
        std::ofstream(path) << text;
        return path;
    }

    TestSupport::TempRoot root;
    std::filesystem::path socketPath = root.path() / "run" / "proxy.sock";
};

TEST_F(ProgramTest, StartsFromItsConfigurationFileAndAnswersMessagesOnItsSocket)
{
    RunningProxy proxy(writeConfiguration(startConfiguration), socketPath);
    ASSERT_TRUE(proxy.started());
    ASSERT_TRUE(TestSupport::eventually([&] { return canConnect(socketPath); }, std::chrono::seconds(20)));

    ProxyClient client(socketPath);
    const auto applied = client.exchange(
        R"({"proxyConfigUpdate":{"_0":{"bypassHostnames":["Update.Example."],"bypassApps":["com.vendor.app"],"bindInterface":"lo","isVpnConnected":true}}})");
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->empty());

    const auto refused = client.exchange("not a message");
    ASSERT_TRUE(refused);
    EXPECT_NO_THROW(Support::Coding::decode<TransparentProxyShared::ProxyError>(std::string(refused->begin(), refused->end())));

    // A frame over the cap ends that connection only.
    ProxyClient greedy(socketPath);
    greedy.sendFrame(64u * 1024 * 1024, Bytes{'{'});
    EXPECT_FALSE(greedy.readFrame());
    EXPECT_TRUE(ProxyClient(socketPath).exchange("{}").has_value());

    EXPECT_EQ(proxy.terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(socketPath));

    // The update outlives the process, in stored form.
    const auto stored = Platform::UserDefaults::suite("com.orvanta.vuraviziz.macos.direct.TransparentProxy")->data("transparentProxyConfig");
    ASSERT_TRUE(stored);
    const auto config = Support::Coding::decode<TransparentProxyShared::ProxyConfig>(std::string(stored->begin(), stored->end()));
    EXPECT_EQ(config.bypassHostnames, (std::vector<std::string>{"update.example"}));
}

TEST_F(ProgramTest, RefusesAConfigurationFileThatIsNoJSONObject)
{
    RunningProxy proxy(writeConfiguration("[\"not an object\"]"), socketPath);
    ASSERT_TRUE(proxy.started());
    EXPECT_EQ(proxy.wait(), 2);
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

} // namespace
