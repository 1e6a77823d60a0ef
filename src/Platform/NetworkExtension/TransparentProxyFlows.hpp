#pragma once
// The flows of the Linux flow source and what they run on: event-loop threads (in the source's
// network namespace, so every socket made there lands in it), TCP flows over an accepted TPROXY
// connection, UDP flows over the datagrams of one application socket, and the direct relays for
// flows the provider declines. Internal to the flow source; its tests reach it only through
// TransparentProxyFlowSource.
//
// Every flow has one loop, and every flow call is carried over to that loop's thread, so flow
// state is only touched there and completions never run inside the call that took them. Once the
// loop has stopped, calls complete with notConnected on a global queue.

#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Platform::NetworkExtension::TproxyDetail {

class TproxyLoop {
public:
    // The thread enters `networkNamespace` (when given) before anything runs on it; none and
    // `error` set when it cannot.
    static std::shared_ptr<TproxyLoop> make(const std::filesystem::path& networkNamespace, std::string& error);
    ~TproxyLoop();
    TproxyLoop(const TproxyLoop&) = delete;
    TproxyLoop& operator=(const TproxyLoop&) = delete;

    asio::io_context& context() noexcept { return context_; }
    bool inLoopThread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

    // False (and `fn` dropped) once the loop has stopped.
    bool post(std::function<void()> fn);
    // Runs `fn` on the loop thread and waits for it; never from the loop thread.
    template <class F>
    auto call(F fn) -> decltype(fn())
    {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        auto shared = std::make_shared<decltype(task)>(std::move(task));
        if (!post([shared] { (*shared)(); })) {
            throw std::runtime_error("the flow source's loop has stopped");
        }
        return result.get();
    }
    // Refuses further posts, lets what is under way finish (every socket must be closed by then)
    // and joins the thread; from the loop thread it only lets the thread end.
    void shutdown();

private:
    TproxyLoop() = default;

    asio::io_context context_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::mutex mutex_;
    bool stopped_ = false;
};

// What the source ends when it stops.
class TproxyEndable {
public:
    virtual ~TproxyEndable() = default;
    // On the loop thread.
    virtual void endFromSource() = 0;
};

// Descriptors a flow holds while the provider has it: a relayed TCP flow its two sockets and
// two splice pipes; a UDP flow its session socket (each answering socket is charged on its own).
inline constexpr std::size_t kTcpFlowDescriptors = 6;
inline constexpr std::size_t kUdpFlowDescriptors = 1;

// The descriptors each user's flows hold, so one user cannot take them all from the others,
// within a pool for all users that stays below the process's limit: what is left is the
// proxy's own (listeners, lookups, connections it leaves to the kernel). A user the source
// could not name counts as one user of its own. Any thread.
class TproxyUserBudget {
public:
    explicit TproxyUserBudget(std::size_t perUser, std::size_t total = SIZE_MAX) : perUser_(perUser), total_(total) {}
    // For a process allowed `limit` descriptors: a pool that leaves the proxy a reserve of its
    // own, of which one user may hold `perUser` (0: an eighth).
    static std::shared_ptr<TproxyUserBudget> forDescriptorLimit(std::size_t limit, std::size_t perUser = 0);
    // False, taking nothing, when `count` more would take `user` past perUser or all users past
    // total.
    bool take(std::optional<uid_t> user, std::size_t count = 1);
    void give(std::optional<uid_t> user, std::size_t count = 1);
    std::size_t held(std::optional<uid_t> user) const;
    std::size_t heldByAll() const;

private:
    static std::int64_t key(std::optional<uid_t> user) { return user ? static_cast<std::int64_t>(*user) : -1; }
    const std::size_t perUser_;
    const std::size_t total_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::size_t> held_;
    std::size_t heldByAll_ = 0;
};

NWHostEndpoint hostEndpointOf(const asio::ip::address& address, std::uint16_t port);
// None for a host that is no numeric address or a port that is no decimal number up to 65535.
std::optional<asio::ip::udp::endpoint> udpEndpointOf(const NWHostEndpoint& endpoint);
// Options every socket of ours carries; false when one cannot be set.
bool markTproxySocket(int fd, std::uint32_t mark);
bool makeSocketTransparent(int fd, bool ipv6);
// The flow error a socket error stands for.
Error flowErrorForSocketError(const std::error_code& error);

class TproxyTCPFlow final : public NEAppProxyTCPFlow, public TproxyEndable, public std::enable_shared_from_this<TproxyTCPFlow> {
public:
    TproxyTCPFlow(const std::shared_ptr<TproxyLoop>& loop, asio::ip::tcp::socket socket, NWHostEndpoint remoteEndpoint);
    // A flow decided on its first packet: its connection reaches the listener later
    // (attachSocket); opening it completes then.
    TproxyTCPFlow(const std::shared_ptr<TproxyLoop>& loop, NWHostEndpoint remoteEndpoint);

    // Loop thread: the accepted connection of a flow made without one.
    void attachSocket(asio::ip::tcp::socket socket);
    // Loop thread: the connection never came; a pending open fails.
    void abandon();

    // Before the flow is handed out.
    void setMetaData(NEFlowMetaData metaData) { metaData_ = std::move(metaData); }
    // What the flow holds of its user's budget, let go with the flow; before it is handed out.
    void holdShare(std::shared_ptr<void> share) { share_ = std::move(share); }
    // Loop thread: the application's connection, for a direct relay; none once the flow was opened.
    std::optional<asio::ip::tcp::socket> takeSocket();

    void openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion) override;
    void closeReadWithError(std::optional<Error> error) override;
    void closeWriteWithError(std::optional<Error> error) override;
    const NEFlowMetaData& metaData() const override { return metaData_; }
    std::optional<std::string> remoteHostname() const override { return std::nullopt; }
    NWEndpoint remoteEndpoint() const override { return remoteEndpoint_; }
    void readDataWithCompletionHandler(ReadCompletion completion) override;
    void writeData(Data data, FlowCompletion completion) override;
    void takeApplicationSocket(SocketCompletion completion) override;

    void endFromSource() override;

private:
    struct PendingWrite {
        Data data;
        FlowCompletion completion;
    };

    // Runs `fn` on the loop thread, or `stopped` on a global queue when the loop is gone.
    void onLoop(std::function<void()> fn, std::function<void()> stopped);
    void writeNext();
    void failWrites(const Error& error);
    // Closes the socket once both sides are closed and the writes are out.
    void finishIfDone();
    // A reset: the application sees its connection fail.
    void reset();

    std::shared_ptr<TproxyLoop> loop_;
    asio::ip::tcp::socket socket_;
    const NWEndpoint remoteEndpoint_;
    NEFlowMetaData metaData_;
    bool taken_ = false;
    bool opened_ = false;
    bool readClosed_ = false;
    bool writeClosed_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool sentEnd_ = false;
    bool awaitingSocket_ = false;
    std::optional<FlowCompletion> pendingOpen_;
    std::deque<PendingWrite> writes_;
    std::shared_ptr<void> share_;
};

class TproxyUDPFlow final : public NEAppProxyUDPFlow, public TproxyEndable, public std::enable_shared_from_this<TproxyUDPFlow> {
public:
    // A datagram the source handed over after the flow had finished, or one its answering
    // sockets still held when the provider closed it: the start of the socket's next flow.
    // Called on the flow's loop thread.
    using Orphaned = std::function<void(Data datagram, const asio::ip::udp::endpoint& destination)>;

    // The flow ends after `idleTimeout` without a datagram either way (from startIdleTimer on).
    // `onFinished` runs on the flow's loop thread.
    TproxyUDPFlow(const std::shared_ptr<TproxyLoop>& loop, asio::ip::udp::endpoint application, std::uint32_t mark,
                  std::size_t queueLimit, std::chrono::milliseconds idleTimeout, std::function<void()> onFinished,
                  Orphaned onOrphaned = nullptr);

    void setMetaData(NEFlowMetaData metaData) { metaData_ = std::move(metaData); }
    // Before the flow is handed out: what its answering sockets count against, by the flow's
    // user. At the user's bound a new one replaces the flow's least recently used one.
    void setReplyBudget(std::shared_ptr<TproxyUserBudget> budget) { replyBudget_ = std::move(budget); }
    // What the flow holds of its user's budget of flows, let go with the flow.
    void holdShare(std::shared_ptr<void> share) { share_ = std::move(share); }
    const std::shared_ptr<TproxyLoop>& loop() const noexcept { return loop_; }
    // Any thread, once.
    void startIdleTimer();
    // The application socket's cookie once its owner was looked up; 0 while unknown. Any thread.
    void setSocketCookie(std::uint64_t cookie) noexcept { socketCookie_.store(cookie, std::memory_order_release); }
    std::uint64_t socketCookie() const noexcept { return socketCookie_.load(std::memory_order_acquire); }
    // Loop thread: a datagram the application sent to `destination`.
    void deliver(Data datagram, const asio::ip::udp::endpoint& destination);
    // Any thread: datagrams and their destinations, carried over to the loop in one step, in
    // order; those that come after the flow finished go to `onOrphaned`.
    using Datagrams = std::vector<std::pair<Data, asio::ip::udp::endpoint>>;
    void deliverFromSource(Datagrams datagrams);
    // Any thread: makes the flow's answering socket for each destination now (bound to it,
    // connected to the application), then runs `done` on the flow's loop (at once where the loop
    // has stopped). Made before the first datagram to a destination is let through, it takes all
    // of the application's datagrams there straight from the kernel, in order, fragmented ones
    // included (put together again on their way in, they lose the listener TPROXY gave them).
    void prepareDestinations(std::vector<asio::ip::udp::endpoint> destinations, std::function<void()> done);
    // Any thread: endFromSource on the loop.
    void end();
    // Any thread; once true, stays true.
    bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }
    const asio::ip::udp::endpoint& application() const noexcept { return application_; }

    void openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion) override;
    void closeReadWithError(std::optional<Error> error) override;
    void closeWriteWithError(std::optional<Error> error) override;
    const NEFlowMetaData& metaData() const override { return metaData_; }
    std::optional<std::string> remoteHostname() const override { return std::nullopt; }
    std::optional<NWEndpoint> localEndpoint() const override { return localEndpoint_; }
    void readDatagramsWithCompletionHandler(ReadDatagramsCompletion completion) override;
    void writeDatagrams(std::vector<Data> datagrams, std::vector<NWEndpoint> sentByEndpoints, FlowCompletion completion) override;

    void endFromSource() override;

private:
    struct ReplySocket {
        explicit ReplySocket(asio::io_context& context) : socket(context) {}
        asio::ip::udp::socket socket;
        std::uint64_t lastUsed = 0;
    };

    void onLoop(std::function<void()> fn, std::function<void()> stopped);
    void deliverQueued();
    // The transparent socket that sends as `from` to the application; none when it cannot be made.
    std::shared_ptr<ReplySocket> replySocket(const asio::ip::udp::endpoint& from, std::error_code& error);
    void receiveOnReply(const std::shared_ptr<ReplySocket>& reply, asio::ip::udp::endpoint from);
    // Reads what the socket holds (in batches), as datagrams the application sent to `from`;
    // false when the queue is full and the socket is left unread until a read makes room.
    bool drainReply(ReplySocket& reply, const asio::ip::udp::endpoint& from);
    // Room in the user's budget for one more answering socket, made by closing this flow's least
    // recently used one when the user has no more; false when there is none to close.
    bool roomForReply();
    // Disconnects, then closes (see finish) and gives the socket's share back.
    void closeReply(ReplySocket& reply);
    void finishIfDone();
    // `provider`: the provider closed the flow; datagrams its sockets still hold start the
    // socket's next flow.
    void finish(bool provider = false);
    void armIdle();

    std::shared_ptr<TproxyLoop> loop_;
    const asio::ip::udp::endpoint application_;
    asio::steady_timer idle_;
    const std::chrono::milliseconds idleTimeout_;
    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> socketCookie_{0};
    const NWEndpoint localEndpoint_;
    const std::uint32_t mark_;
    const std::size_t queueLimit_;
    std::function<void()> onFinished_;
    Orphaned onOrphaned_;
    NEFlowMetaData metaData_;
    bool opened_ = false;
    bool readClosed_ = false;
    bool writeClosed_ = false;
    bool ended_ = false;
    std::atomic<bool> finished_{false};
    std::deque<std::pair<Data, NWEndpoint>> queue_;
    std::optional<ReadDatagramsCompletion> pendingRead_;
    std::map<asio::ip::udp::endpoint, std::shared_ptr<ReplySocket>> replies_;
    std::shared_ptr<TproxyUserBudget> replyBudget_;
    std::uint64_t replyUses_ = 0;
    std::shared_ptr<void> share_;
    // Answering sockets not read while the queue is full, by the address they answer as.
    std::vector<std::pair<std::weak_ptr<ReplySocket>, asio::ip::udp::endpoint>> pausedReplies_;
};

// Relays a declined TCP flow to its destination (loop thread). The returned relay is what the
// source ends when it stops; it keeps itself alive while it runs.
std::shared_ptr<TproxyEndable> startTcpPassthrough(asio::io_context& context, asio::ip::tcp::socket application,
                                                   const asio::ip::tcp::endpoint& destination, std::uint32_t mark);
// Relays a declined UDP flow (any thread; it runs on the flow's loop): each datagram to its own destination from one
// marked socket, replies back as sent by their sender, until `idleTimeout` passes without one.
std::shared_ptr<TproxyEndable> startUdpPassthrough(std::shared_ptr<TproxyUDPFlow> flow, std::uint32_t mark,
                                                   std::chrono::milliseconds idleTimeout);

} // namespace Platform::NetworkExtension::TproxyDetail
