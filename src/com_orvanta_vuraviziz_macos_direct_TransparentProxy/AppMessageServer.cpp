#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/AppMessageServer.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace TransparentProxy {

namespace {

std::array<std::uint8_t, 4> frameLengthPrefix(std::size_t size)
{
    return {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size)};
}

// Out of descriptors or kernel memory: accepting again at once would fail the same way.
bool acceptFailureIsResourceShortage(const std::error_code& error)
{
    const int value = error.value();
    return error.category() == asio::error::get_system_category() && (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

// Bytes of a frame body read per step at most, whatever the socket holds.
constexpr std::size_t appMessageReadStep = 64 * 1024;

} // namespace

class AppMessageServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::local::stream_protocol::socket socket, const MessageHandler& handler, const AppMessageServerLimits& limits)
        : socket_(std::move(socket)), idle_(socket_.get_executor()), handler_(handler), limits_(limits)
    {
    }

    void start()
    {
        std::error_code error;
        socket_.non_blocking(true, error);
        if (error) {
            close();
            return;
        }
        awaitFrame();
    }

private:
    void awaitFrame()
    {
        headerHave_ = 0;
        announced_.reset();
        body_ = Data();
        armIdle();
        waitReadable();
    }

    void armIdle()
    {
        idle_.expires_after(limits_.idleLimit);
        idle_.async_wait([weak = weak_from_this()](std::error_code error) {
            if (error) {
                return;
            }
            if (auto self = weak.lock()) {
                self->close();
            }
        });
    }

    void waitReadable()
    {
        socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](std::error_code error) {
            if (error) {
                self->close();
                return;
            }
            self->readAvailable();
        });
    }

    // Reads what the socket holds, up to the end of the current frame.
    void readAvailable()
    {
        bool progressed = false;
        while (true) {
            std::error_code error;
            std::size_t count = 0;
            if (!announced_) {
                count = socket_.read_some(asio::buffer(header_.data() + headerHave_, header_.size() - headerHave_), error);
                headerHave_ += count;
                if (!error && headerHave_ == header_.size()) {
                    const std::size_t size = (std::size_t{header_[0]} << 24) | (std::size_t{header_[1]} << 16)
                                             | (std::size_t{header_[2]} << 8) | std::size_t{header_[3]};
                    if (size > limits_.maximumFrameSize) {
                        close();
                        return;
                    }
                    announced_ = size;
                }
            } else {
                const std::size_t missing = *announced_ - body_.size();
                const std::size_t waiting = socket_.available(error);
                const std::size_t step = std::min({missing, std::max<std::size_t>(waiting, 1), appMessageReadStep});
                const std::size_t before = body_.size();
                body_.resize(before + step);
                count = error ? 0 : socket_.read_some(asio::buffer(body_.data() + before, step), error);
                body_.resize(before + count);
            }
            progressed = progressed || count > 0;
            if (error == asio::error::would_block || error == asio::error::try_again) {
                break;
            }
            if (error) {
                // The peer left (inside a frame or between frames) or the socket failed.
                close();
                return;
            }
            if (announced_ && body_.size() == *announced_) {
                deliver();
                return;
            }
        }
        if (progressed) {
            armIdle();
        }
        waitReadable();
    }

    void deliver()
    {
        idle_.cancel();
        auto executor = socket_.get_executor();
        Data message = std::move(body_);
        body_ = Data();
        // The reply keeps the connection until it is written.
        handler_(std::move(message), [self = shared_from_this(), executor](std::optional<Data> reply) {
            asio::post(executor, [self, reply = std::move(reply)]() mutable { self->writeReply(std::move(reply)); });
        });
    }

    void writeReply(std::optional<Data> reply)
    {
        if (!socket_.is_open()) {
            return;
        }
        const std::size_t size = reply ? reply->size() : 0;
        const auto prefix = frameLengthPrefix(size);
        auto frame = std::make_shared<Data>(prefix.size() + size);
        std::memcpy(frame->data(), prefix.data(), prefix.size());
        if (size > 0) {
            std::memcpy(frame->data() + prefix.size(), reply->data(), size);
        }
        armIdle();
        asio::async_write(socket_, asio::buffer(*frame), [self = shared_from_this(), frame](std::error_code error, std::size_t) {
            if (error) {
                self->close();
                return;
            }
            self->awaitFrame();
        });
    }

    void close()
    {
        std::error_code ignored;
        idle_.cancel();
        socket_.close(ignored);
        body_ = Data();
    }

    asio::local::stream_protocol::socket socket_;
    asio::steady_timer idle_;
    const MessageHandler& handler_;
    const AppMessageServerLimits& limits_;
    std::array<std::uint8_t, 4> header_{};
    std::size_t headerHave_ = 0;
    std::optional<std::size_t> announced_;
    Data body_;
};

std::filesystem::path AppMessageServer::defaultSocketPath()
{
    return Platform::FileSystemLayout::runtimeDirectory() / "com.orvanta.vuraviziz.macos.direct.TransparentProxy.sock";
}

AppMessageServer::AppMessageServer(std::filesystem::path socketPath, MessageHandler handler, AppMessageServerLimits limits)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)), limits_(limits), acceptor_(context_), acceptPause_(context_)
{
    std::filesystem::create_directories(socketPath_.parent_path());
    std::error_code ignored;
    std::filesystem::remove(socketPath_, ignored);
    const asio::local::stream_protocol::endpoint endpoint(socketPath_.string());
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    // Owner and group only: the configuration decides what traffic leaves the tunnel.
    ::chmod(socketPath_.c_str(), 0660);
    acceptor_.listen();
    acceptNext();
    thread_ = std::thread([this] { context_.run(); });
}

AppMessageServer::~AppMessageServer()
{
    context_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::error_code ignored;
    acceptor_.close(ignored);
    std::filesystem::remove(socketPath_, ignored);
}

void AppMessageServer::acceptNext()
{
    acceptor_.async_accept([this](std::error_code error, asio::local::stream_protocol::socket socket) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (error && acceptFailureIsResourceShortage(error)) {
            // The connection stays in the backlog until a descriptor is free again.
            currentBackOff_ = currentBackOff_.count() == 0 ? limits_.acceptBackOff
                                                           : std::min(currentBackOff_ * 2, limits_.maximumAcceptBackOff);
            acceptPause_.expires_after(currentBackOff_);
            acceptPause_.async_wait([this](std::error_code waitError) {
                if (!waitError) {
                    acceptNext();
                }
            });
            return;
        }
        currentBackOff_ = std::chrono::milliseconds(0);
        if (!error) {
            std::make_shared<Connection>(std::move(socket), handler_, limits_)->start();
        }
        acceptNext();
    });
}

} // namespace TransparentProxy
