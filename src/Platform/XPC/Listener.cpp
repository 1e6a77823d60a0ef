/*
 * Takes connections from two sources, a Unix socket file and an endpoint's socket pair, and offers
 * each to a delegate. A factory builds the Impl with its descriptors, resume() starts one thread
 * that polls them, and an arriving socket becomes a connection in admit(), which leaves the
 * decision to a job on the listener's queue. The thread does not call the delegate itself, so a
 * slow delegate does not hold up accepting. invalidate() ends the thread first, then removes the
 * listener's own socket file and closes the descriptors; after that the listener cannot be
 * resumed.
 */
#include "Platform/XPC/Listener.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/XPC/detail/Socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Platform::XPC {

namespace {

std::string nextListenerLabel()
{
    static std::atomic<std::uint64_t> counter{0};
    return "Platform.XPC.listener." + std::to_string(++counter);
}

[[noreturn]] void listenerFailure(const std::string& what)
{
    throw XPCError(Failure::of(ErrorCode::connectionInvalid, what));
}

// The name becomes one component of the socket path: a slash or ".." would lead out of the runtime
// directory, and a NUL would cut the path short once it is passed as a C string.
bool isPlainServiceName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, a path of 107 characters
    // passes and one of 108 is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        listenerFailure("the socket path is too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Whether a process accepts connections on the socket file.
bool someoneListens(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    // A socket file outlives the process that bound it, so its presence proves nothing; a connect
    // that succeeds shows that somebody is listening.
    const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return connected;
}

} // namespace

// The mutex guards delegate, resumed and invalid. The descriptors are not under it: they are set
// before the thread starts and reset only after stop().
struct Listener::Impl {
    explicit Impl(ListenerOptions options) : options(std::move(options)), queue(nextListenerLabel()) {}

    // Also cleans up when a factory throws halfway, before any Listener exists; -1 marks a
    // descriptor that was never opened or that invalidate() has already closed.
    ~Impl()
    {
        stop();
        if (listenFd >= 0) {
            ::close(listenFd);
        }
        if (channelFd >= 0) {
            ::close(channelFd);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }

    ListenerOptions options;
    DispatchQueue queue;
    std::string serviceName;
    std::filesystem::path path;
    ino_t socketInode = 0;
    int listenFd = -1;
    // Our end of the endpoint pair; connectors send their sockets to it.
    int channelFd = -1;
    // This copy keeps the far end of the pair open. If all copies could close, poll would report a
    // hang-up on channelFd without end and the loop would spin.
    Endpoint endpoint;
    int wakeFd = -1;

    std::mutex mutex;
    Delegate delegate;
    bool resumed = false;
    bool invalid = false;
    std::thread thread;
    // Weak, so the listener does not keep itself alive; queued jobs use it to find out whether the
    // listener still exists.
    std::weak_ptr<Listener> self;

    void makeEndpointPair()
    {
        int pair[2];
        // SOCK_SEQPACKET keeps message boundaries, so one recvmsg takes exactly one connector's
        // request.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            listenerFailure(std::string("socketpair: ") + std::strerror(errno));
        }
        channelFd = pair[0];
        endpoint = Endpoint::adopt(pair[1]);
        wakeFd = ::eventfd(0, EFD_CLOEXEC);
        if (wakeFd < 0) {
            listenerFailure(std::string("eventfd: ") + std::strerror(errno));
        }
    }

    // Runs twice in a normal life, from invalidate() and again from the destructor; the second
    // time the thread is no longer joinable. Nobody reads the eventfd, so it stays readable and
    // the loop sees the wake whenever it next polls. A thread cannot join itself, hence the
    // detach.
    void stop()
    {
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof(one));
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    void acceptLoop()
    {
        for (;;) {
            pollfd entries[3] = {{wakeFd, POLLIN, 0}, {channelFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
            // An anonymous listener has no socket file, so its third entry is left out of the poll
            // and not looked at afterwards.
            const nfds_t count = listenFd >= 0 ? 3 : 2;
            if (::poll(entries, count, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Checked before the other entries, so that once stop() has been seen no further
            // connection is taken.
            if (entries[0].revents != 0) {
                return;
            }
            if ((entries[1].revents & POLLIN) != 0) {
                receiveConnector();
            }
            if (count == 3 && (entries[2].revents & POLLIN) != 0) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    admit(fd);
                }
            }
        }
    }

    void receiveConnector()
    {
        char byte;
        iovec iov{&byte, 1};
        std::vector<char> control(CMSG_SPACE(sizeof(int) * 4));
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // MSG_DONTWAIT keeps the loop from blocking here, where it could not notice the wake
        // descriptor.
        if (::recvmsg(channelFd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT) < 0) {
            return;
        }
        std::vector<int> fds;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                // The header's length covers the header itself, so that part comes off first. On
                // 64-bit Linux two descriptors give (24 - 16) / 4 = 2.
                const std::size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < n; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                    fds.push_back(fd);
                }
            }
        }
        // One connection per request; anything else is not a connector's.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            int type = 0;
            socklen_t length = sizeof(type);
            int domain = 0;
            socklen_t domainLength = sizeof(domain);
            const bool streamSocket = i == 0 && ::getsockopt(fds[i], SOL_SOCKET, SO_TYPE, &type, &length) == 0
                                      && type == SOCK_STREAM
                                      && ::getsockopt(fds[i], SOL_SOCKET, SO_DOMAIN, &domain, &domainLength) == 0
                                      && domain == AF_UNIX;
            if (streamSocket) {
                admit(fds[i]);
            } else {
                ::close(fds[i]);
            }
        }
    }

    void admit(int fd)
    {
        auto peer = PeerIdentity::ofSocket(fd);
        if (!peer) {
            ::close(fd);
            return;
        }
        auto connection = detail::makeAcceptedConnection(fd, std::move(*peer), options.connectionOptions);
        // The job holds the connection strongly but the listener weakly, so waiting jobs do not
        // prolong the listener's life. If it is gone or invalid by the time the job runs, decide
        // stays empty and the connection is refused.
        queue.async([weak = self, connection] {
            auto listener = weak.lock();
            Delegate decide;
            if (listener) {
                std::lock_guard lock(listener->impl_->mutex);
                if (!listener->impl_->invalid) {
                    decide = listener->impl_->delegate;
                }
            }
            // The delegate runs from a copy with the mutex released, so it may call setDelegate()
            // or invalidate() on this listener without deadlock.
            if (decide && decide(connection)) {
                connection->resume();
                return;
            }
            detail::refuseAcceptedConnection(connection);
        });
    }
};

namespace {

// Takes the handed-over socket only when it is a listening stream socket bound to the service's own
// path; non-blocking, so an accept after a vanished connection cannot hang the loop.
void adoptListeningSocket(Listener::Impl& impl, const sockaddr_un& expected)
{
    const int fd = impl.options.adoptedDescriptor;
    int value = 0;
    socklen_t length = sizeof(value);
    sockaddr_un bound{};
    socklen_t boundLength = sizeof(bound);
    const bool listening = ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1
                           && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) == 0 && value == SOCK_STREAM
                           && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0
                           && bound.sun_family == AF_UNIX
                           && std::strncmp(bound.sun_path, expected.sun_path, sizeof(bound.sun_path)) == 0;
    if (!listening) {
        listenerFailure("descriptor " + std::to_string(fd) + " is not a socket listening at " + impl.path.string());
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        listenerFailure(std::string("cannot adopt the service socket: ") + std::strerror(errno));
    }
    // The Impl owns the descriptor only from here; when a check above throws, it is left open for
    // whoever handed it over.
    impl.listenFd = fd;
    impl.socketInode = 0; // no inode is 0: invalidate() leaves the file alone
}

} // namespace

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener()
{
    invalidate();
}

std::filesystem::path Listener::socketPath(const std::string& serviceName)
{
    return FileSystemLayout::runtimeDirectory() / serviceName;
}

std::shared_ptr<Listener> Listener::forService(const std::string& serviceName, ListenerOptions options)
{
    if (!isPlainServiceName(serviceName)) {
        listenerFailure("not a service name: \"" + serviceName + "\"");
    }
    auto impl = std::make_unique<Impl>(std::move(options));
    impl->serviceName = serviceName;
    impl->path = socketPath(serviceName);
    const std::string path = impl->path.string();
    // Built before anything touches the file system, so a path that is too long fails without
    // creating or removing anything.
    const sockaddr_un address = socketAddress(path);
    // An adopted socket is already bound and listening, so this branch leaves directory, file,
    // group and mode as they are.
    if (impl->options.adoptedDescriptor >= 0) {
        adoptListeningSocket(*impl, address);
        impl->makeEndpointPair();
        auto* raw = impl.get();
        auto listener = std::make_shared<Listener>(std::move(impl));
        raw->self = listener;
        return listener;
    }

    std::error_code error;
    std::filesystem::create_directories(impl->path.parent_path(), error);
    if (error) {
        listenerFailure("cannot create " + impl->path.parent_path().string() + ": " + error.message());
    }
    struct stat existing {};
    // lstat does not follow links, so a symbolic link at this path counts as not a socket and is
    // left in place.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            listenerFailure(path + " exists and is not a socket");
        }
        if (someoneListens(address)) {
            listenerFailure("another process serves " + path);
        }
        ::unlink(path.c_str());
    }

    impl->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listenFd < 0) {
        listenerFailure(std::string("socket: ") + std::strerror(errno));
    }
    // The file is born owner-only (Linux takes a socket file's mode from the unbound socket),
    // so nobody can connect before its group and mode are set.
    ::fchmod(impl->listenFd, 0600);
    if (::bind(impl->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        listenerFailure("cannot bind " + path + ": " + std::strerror(errno));
    }
    struct stat bound {};
    const bool grouped = !impl->options.socketGroup
                         || ::lchown(path.c_str(), static_cast<uid_t>(-1), *impl->options.socketGroup) == 0;
    // listen() comes last: until it succeeds connects are refused, so no client gets in before
    // group and mode are final.
    if (!grouped || ::chmod(path.c_str(), impl->options.socketMode) != 0 || ::lstat(path.c_str(), &bound) != 0
        || ::listen(impl->listenFd, SOMAXCONN) != 0) {
        // Read before unlink, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::unlink(path.c_str());
        listenerFailure("cannot listen on " + path + ": " + reason);
    }
    impl->socketInode = bound.st_ino;
    impl->makeEndpointPair();
    // The Impl moves into the Listener, and self can be set only once a shared_ptr owns that
    // Listener; the raw pointer bridges the two steps.
    auto* raw = impl.get();
    auto listener = std::make_shared<Listener>(std::move(impl));
    raw->self = listener;
    return listener;
}

std::shared_ptr<Listener> Listener::anonymous(ListenerOptions options)
{
    auto impl = std::make_unique<Impl>(std::move(options));
    // No path and no listening socket here: endpoint() is the only way to reach this listener.
    impl->makeEndpointPair();
    auto* raw = impl.get();
    auto listener = std::make_shared<Listener>(std::move(impl));
    raw->self = listener;
    return listener;
}

void Listener::setDelegate(Delegate delegate)
{
    std::lock_guard lock(impl_->mutex);
    if (!impl_->invalid) {
        impl_->delegate = std::move(delegate);
    }
}

void Listener::resume()
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->resumed || impl_->invalid) {
        return;
    }
    impl_->resumed = true;
    // Started under the mutex, so a concurrent invalidate() either finds the thread and stops it
    // or keeps it from starting. The thread uses a bare Impl pointer, which holds because the
    // destructor calls invalidate() before impl_ goes.
    impl_->thread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

void Listener::invalidate()
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->invalid) {
            return;
        }
        // Set before the thread is stopped, so jobs already queued refuse their connections from
        // now on.
        impl_->invalid = true;
        impl_->delegate = nullptr;
    }
    // The loop must end before the descriptors close, or it could poll a number the system has
    // since given to another file.
    impl_->stop();
    if (impl_->listenFd >= 0) {
        struct stat current {};
        const std::string path = impl_->path.string();
        // Only our own socket file: a successor may have bound the name meanwhile.
        if (::lstat(path.c_str(), &current) == 0 && current.st_ino == impl_->socketInode) {
            ::unlink(path.c_str());
        }
        ::close(impl_->listenFd);
        impl_->listenFd = -1;
    }
    if (impl_->channelFd >= 0) {
        ::close(impl_->channelFd);
        impl_->channelFd = -1;
    }
}

Endpoint Listener::endpoint() const
{
    return impl_->endpoint;
}

const std::string& Listener::serviceName() const noexcept
{
    return impl_->serviceName;
}

} // namespace Platform::XPC
