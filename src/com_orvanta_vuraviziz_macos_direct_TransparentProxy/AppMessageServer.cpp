/*
 * Serves request and reply messages over a local stream socket, from the constructor's set-up of
 * the socket file to the destructor's removal of it. An accepted peer is first checked against the
 * application's code requirement; if it passes, a connection object reads one length-prefixed
 * frame, hands the body to the handler, writes one framed reply and starts again. Accepting,
 * reading and writing run on one background thread, so their state needs no lock, and a reply
 * given on another thread is posted back to it. A handler that blocks therefore holds up the other
 * connections too.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/AppMessageServer.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/PacketFilter/TrustedFile.hpp"
#include "Platform/XPC/PeerIdentity.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace TransparentProxy {

namespace {

// Big-endian, most significant byte first: 70000 is 0x00011170 and becomes 00 01 11 70. The size
// must fit in 32 bits.
std::array<std::uint8_t, 4> frameLengthPrefix(std::size_t size)
{
    return {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size)};
}

// Out of descriptors or kernel memory: accepting again at once would fail the same way.
bool acceptFailureIsResourceShortage(const std::error_code& error)
{
    // The category is compared as well because the same number means something else in another
    // category.
    const int value = error.value();
    return error.category() == asio::error::get_system_category() && (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

// Bytes of a frame body read per step at most, whatever the socket holds.
constexpr std::size_t appMessageReadStep = 64 * 1024;

} // namespace

// One peer's connection, kept alive by the shared pointer inside whichever read, reply or write is
// pending. When none is left the object goes away and its socket closes with it.
class AppMessageServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::local::stream_protocol::socket socket, const MessageHandler& handler, const AppMessageServerLimits& limits)
        : socket_(std::move(socket)), idle_(socket_.get_executor()), handler_(handler), limits_(limits)
    {
    }

    void start()
    {
        std::error_code error;
        // readAvailable() reads until the socket would block; on a blocking socket that last read
        // would stall the thread all connections share.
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
        // Setting a new expiry cancels the wait before it, whose callback then gets an error and
        // returns. The callback holds a weak pointer so that the timer alone does not keep a
        // finished connection alive.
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
        // Waits for readiness without tying up a buffer, so an idle connection holds no body
        // memory.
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
                // The four length bytes may arrive in pieces, so each read asks for the rest. At
                // least one is missing here, so the buffer is never empty.
                count = socket_.read_some(asio::buffer(header_.data() + headerHave_, header_.size() - headerHave_), error);
                headerHave_ += count;
                if (!error && headerHave_ == header_.size()) {
                    // The reverse of frameLengthPrefix(): 00 01 11 70 gives 65536 + 4352 + 112 =
                    // 70000.
                    const std::size_t size = (std::size_t{header_[0]} << 24) | (std::size_t{header_[1]} << 16)
                                             | (std::size_t{header_[2]} << 8) | std::size_t{header_[3]};
                    // Checked before any body memory is taken. A frame of exactly the maximum is
                    // accepted; a larger one ends the connection without a reply.
                    if (size > limits_.maximumFrameSize) {
                        close();
                        return;
                    }
                    announced_ = size;
                }
            } else {
                const std::size_t missing = *announced_ - body_.size();
                const std::size_t waiting = socket_.available(error);
                // The body grows with what has arrived, not with what the peer announced: with
                // 70000 bytes announced and waiting, the steps are 65536 and 4464. The missing
                // count keeps the read out of the next frame. At least one byte is asked for,
                // since an empty read would report neither a closed peer nor an empty socket.
                const std::size_t step = std::min({missing, std::max<std::size_t>(waiting, 1), appMessageReadStep});
                const std::size_t before = body_.size();
                body_.resize(before + step);
                count = error ? 0 : socket_.read_some(asio::buffer(body_.data() + before, step), error);
                // Cut back to what was really read, so that the body's size is the count of bytes
                // received, which the completeness test below relies on.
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
            // An announced size of 0 matches at once and is delivered as an empty message. Reading
            // stops here until the reply is written, so a further frame waits in the socket.
            if (announced_ && body_.size() == *announced_) {
                deliver();
                return;
            }
        }
        // A wake-up that brought no bytes does not extend the peer's time.
        if (progressed) {
            armIdle();
        }
        waitReadable();
    }

    void deliver()
    {
        // The time the handler takes does not count against the idle limit.
        idle_.cancel();
        // Copied so that the callback can post from any thread without touching the socket there.
        // The server must still exist when the callback is called.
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
        // No reply and an empty reply look the same to the peer: a length of 0 and no body.
        const std::size_t size = reply ? reply->size() : 0;
        const auto prefix = frameLengthPrefix(size);
        // The write does not copy its buffer, so the frame is shared with the completion callback
        // and lives until the write ends.
        auto frame = std::make_shared<Data>(prefix.size() + size);
        std::memcpy(frame->data(), prefix.data(), prefix.size());
        if (size > 0) {
            std::memcpy(frame->data() + prefix.size(), reply->data(), size);
        }
        // Covers the whole write: a peer that does not take its reply within the limit is closed.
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
        // May run more than once: closing makes a pending wait finish with an error, and its
        // callback calls this again.
        std::error_code ignored;
        idle_.cancel();
        socket_.close(ignored);
        body_ = Data();
    }

    asio::local::stream_protocol::socket socket_;
    asio::steady_timer idle_;
    // Both references point into the server, which must outlive its connections.
    const MessageHandler& handler_;
    const AppMessageServerLimits& limits_;
    std::array<std::uint8_t, 4> header_{};
    std::size_t headerHave_ = 0;
    // Empty while the length is still being read; this is what tells the header phase from the
    // body phase.
    std::optional<std::size_t> announced_;
    Data body_;
};

namespace {

void toStandardError(const std::string& line)
{
    std::fprintf(stderr, "TransparentProxy: %s\n", line.c_str());
}

} // namespace

AppMessageServerAccess AppMessageServerAccess::fromRequirementFile(const std::filesystem::path& file,
                                                                   Platform::XPC::RefusalLog::Sink log)
{
    // Each failure below returns access without a requirement, with which isCallerApplication()
    // refuses every peer. The server can still start.
    AppMessageServerAccess access;
    access.log = log ? std::move(log) : toStandardError;
    Platform::TrustedFilePolicy policy;
    policy.owner = ::geteuid();
    policy.maxSize = 64 * 1024;
    const auto read = Platform::readTrustedFile(file, policy);
    if (!read.ok()) {
        access.log("no usable requirement of the application (" + read.reason + "): no message will be served");
        return access;
    }
    try {
        auto requirement = Platform::CodeSigning::Requirement::fromJSON(nlohmann::json::parse(read.contents));
        requirement.validate();
        // Set after validation, so a requirement that fails it is never left in place.
        access.requirement = std::move(requirement);
    } catch (const std::exception& error) {
        // The JSON parser's message quotes the input after this marker; cutting there keeps the
        // file's text out of the log. Without the marker the whole message stays.
        access.log("the requirement of the application in " + file.string() + " cannot be used: "
                   + std::string(error.what()).substr(0, std::string(error.what()).find("; last read:"))
                   + ": no message will be served");
    }
    return access;
}

std::filesystem::path AppMessageServer::defaultSocketPath()
{
    return Platform::FileSystemLayout::runtimeDirectory() / "com.orvanta.vuraviziz.macos.direct.TransparentProxy.sock";
}

std::filesystem::path AppMessageServer::defaultRequirementPath()
{
    return Platform::FileSystemLayout::root() / "etc" / "orvanta"
           / "com.orvanta.vuraviziz.macos.direct.TransparentProxy.application.json";
}

AppMessageServer::AppMessageServer(std::filesystem::path socketPath, MessageHandler handler, AppMessageServerAccess access,
                                   AppMessageServerLimits limits)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)), access_(std::move(access)),
      refusals_(access_.log ? access_.log : toStandardError), limits_(limits), acceptor_(context_), acceptPause_(context_)
{
    if (!access_.checker) {
        access_.checker = std::make_shared<Platform::CodeSigning::ProcCodeSigningChecker>();
    }
    // A group given by the caller wins over the requirement's. With neither, the socket keeps the
    // group it was created with.
    if (!access_.socketGroup && access_.requirement) {
        access_.socketGroup = Platform::CodeSigning::groupId(access_.requirement->group);
        if (!access_.socketGroup) {
            (access_.log ? access_.log : toStandardError)("there is no group " + access_.requirement->group
                                                          + ": only root can reach the message socket");
        }
    }
    std::filesystem::create_directories(socketPath_.parent_path());
    std::error_code ignored;
    // Binding fails if the path exists, as it does when an earlier run left its socket behind.
    std::filesystem::remove(socketPath_, ignored);
    const asio::local::stream_protocol::endpoint endpoint(socketPath_.string());
    acceptor_.open(endpoint.protocol());
    // The file is born owner-only (Linux takes a socket file's mode from the unbound socket), so
    // nobody can connect before its group and mode are set. Owner and group only: the
    // configuration decides what traffic leaves the tunnel.
    ::fchmod(acceptor_.native_handle(), 0600);
    acceptor_.bind(endpoint);
    // The group is set before the mode opens to it; the other way round, the file's first group
    // would have access for a moment. An owner of -1 leaves the owner unchanged.
    if ((access_.socketGroup && ::lchown(socketPath_.c_str(), static_cast<uid_t>(-1), *access_.socketGroup) != 0)
        || ::chmod(socketPath_.c_str(), 0660) != 0) {
        // Taken before the removal, which can overwrite errno.
        const std::error_code error(errno, std::generic_category());
        std::filesystem::remove(socketPath_, ignored);
        throw std::system_error(error, "cannot give " + socketPath_.string() + " its group and mode");
    }
    acceptor_.listen();
    // Queued before the thread starts, because run() returns at once when there is no work.
    acceptNext();
    thread_ = std::thread([this] { context_.run(); });
}

AppMessageServer::~AppMessageServer()
{
    // The thread is stopped and joined before the acceptor is touched, so no callback runs beside
    // the clean-up. For the join to work, the server must not be destroyed on its own thread.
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
        // With a first pause of 100 ms and a maximum of 1000 ms, for example, failures in a row
        // wait 100, 200, 400, 800 and then 1000 ms. The next accept is started by the timer, not
        // by the end of this callback.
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
        // Any other outcome, even a different error, starts the pauses from the beginning again.
        currentBackOff_ = std::chrono::milliseconds(0);
        if (!error) {
            // Decided before a connection object exists, so nothing is read from a refused peer.
            if (isCallerApplication(socket.native_handle())) {
                std::make_shared<Connection>(std::move(socket), handler_, limits_)->start();
            } else {
                std::error_code ignored;
                socket.close(ignored);
            }
        }
        acceptNext();
    });
}

// The socket's owner and group already keep out everyone but root and the group, and only the
// genuine setgid programs hold the group. Checking the connect-time credentials again and the
// executable pinned when the connection is accepted is the second line of defence: it holds
// should the socket's mode or the group ever be given to more than the application.
bool AppMessageServer::isCallerApplication(int socket)
{
    // Without an identity there is no user to report the refusal under, so it is refused without a
    // log line.
    const auto peer = Platform::XPC::PeerIdentity::ofSocket(socket);
    if (!peer) {
        return false;
    }
    if (!access_.requirement) {
        refusals_.report(peer->uid(), "no requirement",
                         "refused a connection of pid " + std::to_string(peer->pid()) + " (" + peer->executablePath()
                             + "): no requirement of the application is configured");
        return false;
    }
    const auto verdict = access_.checker->checkProcess(*peer, *access_.requirement);
    if (!verdict) {
        refusals_.report(peer->uid(), Platform::CodeSigning::toString(verdict.refusal),
                         "refused a connection of pid " + std::to_string(peer->pid()) + " (" + peer->executablePath()
                             + "): " + verdict.message);
    }
    return verdict.accepted();
}

} // namespace TransparentProxy
