#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/AppMessageServer.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstring>
#include <deque>
#include <sys/stat.h>

namespace TransparentProxy {

namespace {

std::array<std::uint8_t, 4> frameLengthPrefix(std::size_t size)
{
    return {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size)};
}

} // namespace

class AppMessageServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::local::stream_protocol::socket socket, const MessageHandler& handler)
        : socket_(std::move(socket)), handler_(handler)
    {
    }

    void readHeader()
    {
        asio::async_read(socket_, asio::buffer(header_), [self = shared_from_this()](std::error_code error, std::size_t) {
            if (error) {
                return;
            }
            const std::size_t size = (std::size_t{self->header_[0]} << 24) | (std::size_t{self->header_[1]} << 16)
                                     | (std::size_t{self->header_[2]} << 8) | std::size_t{self->header_[3]};
            if (size > maximumFrameSize) {
                std::error_code ignored;
                self->socket_.close(ignored);
                return;
            }
            self->body_.assign(size, 0);
            self->readBody();
        });
    }

private:
    void readBody()
    {
        asio::async_read(socket_, asio::buffer(body_), [self = shared_from_this()](std::error_code error, std::size_t) {
            if (error) {
                return;
            }
            auto executor = self->socket_.get_executor();
            // The reply keeps the connection until it is written.
            self->handler_(std::move(self->body_), [self, executor](std::optional<Data> reply) {
                asio::post(executor, [self, reply = std::move(reply)]() mutable { self->writeReply(std::move(reply)); });
            });
        });
    }

    void writeReply(std::optional<Data> reply)
    {
        const std::size_t size = reply ? reply->size() : 0;
        const auto prefix = frameLengthPrefix(size);
        auto frame = std::make_shared<Data>(prefix.size() + size);
        std::memcpy(frame->data(), prefix.data(), prefix.size());
        if (size > 0) {
            std::memcpy(frame->data() + prefix.size(), reply->data(), size);
        }
        asio::async_write(socket_, asio::buffer(*frame), [self = shared_from_this(), frame](std::error_code error, std::size_t) {
            if (!error) {
                self->readHeader();
            }
        });
    }

    asio::local::stream_protocol::socket socket_;
    const MessageHandler& handler_;
    std::array<std::uint8_t, 4> header_{};
    Data body_;
};

std::filesystem::path AppMessageServer::defaultSocketPath()
{
    return Platform::FileSystemLayout::runtimeDirectory() / "com.orvanta.vuraviziz.macos.direct.TransparentProxy.sock";
}

AppMessageServer::AppMessageServer(std::filesystem::path socketPath, MessageHandler handler)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)), acceptor_(context_)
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
        if (error) {
            if (error == asio::error::operation_aborted) {
                return;
            }
        } else {
            std::make_shared<Connection>(std::move(socket), handler_)->readHeader();
        }
        acceptNext();
    });
}

} // namespace TransparentProxy
