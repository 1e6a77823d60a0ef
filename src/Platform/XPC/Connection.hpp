#pragma once
// A connection between two processes over a Unix stream socket.
//
// On the wire every frame is a 4-byte big-endian length and that many bytes of JSON (the
// envelope, see Envelope.hpp); endpoints ride along as SCM_RIGHTS descriptors. A frame longer
// than the size cap breaks the framing: that connection alone is closed. A frame whose JSON or
// envelope is wrong is refused (the refusal handler hears of it, a call whose id can be read
// gets a badPayload reply) and the connection goes on.
//
// Life of a connection:
//   - made by Connection::toService / toEndpoint (client side) or handed to a Listener's
//     delegate (accepted side); nothing happens before resume();
//   - calls made before resume() wait and go out after it;
//   - every call ends exactly once: its reply, its time limit (Platform::Clock; a call that
//     names none has the connection's default), or the connection ending; a call whose limit
//     passed leaves the pending table and a late reply to it is dropped. The limit counts while
//     the peer has the call or reads nothing: a call waiting behind what a slow but steady peer
//     has yet to read is not timed out for that;
//   - a service connection whose peer goes away is interrupted: pending calls fail with
//     connectionInterrupted, the interruption handler runs, and the next call connects anew;
//   - otherwise (accepted and endpoint connections, invalidate(), a failed first connect, a
//     listener that refused the connection, broken framing) the connection is invalid: pending and later calls fail with connectionInvalid
//     and the invalidation handler runs, once.
// Handlers, replies and the interruption and invalidation handlers run on the connection's
// serial queue; once invalidate() returned, or the connection was seen invalid, every one of
// them still to run is on that queue already, so waiting for it is waiting for the last. A resumed connection keeps itself alive while its socket is open (as the
// platform retains a resumed connection): end it with invalidate(), not by dropping it.
// Handlers are released when the connection becomes invalid, which breaks the usual cycle of
// a handler that captures its own connection.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/ExportedInterface.hpp"
#include "Platform/XPC/Message.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::XPC {

inline constexpr std::size_t defaultMaxFrameSize = 4 * 1024 * 1024;
inline constexpr Clock::Duration defaultCallTimeLimit = std::chrono::seconds(60);

struct ConnectionOptions {
    // Frames (in either direction) longer than this break the connection.
    std::size_t maxFrameSize = defaultMaxFrameSize;
    // The time limit of calls that name none. Every call has one: a peer that stays connected
    // and never answers must not collect pending calls.
    Clock::Duration defaultCallTimeout = defaultCallTimeLimit;
    // The label of the connection's queue; a generated one when empty.
    std::string queueLabel;
    // Sending never waits for the peer: frames it has not read yet wait in the connection. A peer
    // that takes no byte of them for this long, or leaves more than maxQueuedBytes unread, is cut
    // off (the refusal handler hears why) and the connection ends as if the peer had gone.
    std::chrono::milliseconds sendStallLimit = std::chrono::seconds(5);
    std::size_t maxQueuedBytes = 16 * 1024 * 1024;
    // The peer's calls and messages being served at once; past this, or while this much of ours
    // waits unread by it, its next frames stay in the socket until some are answered: a peer that
    // floods us and reads nothing holds up only itself.
    std::size_t maxCallsInFlight = 32;
    std::size_t pauseReadingQueuedBytes = 1024 * 1024;
};

struct CallOptions {
    std::vector<Endpoint> endpoints;
    // Overrides the connection's default time limit.
    std::optional<Clock::Duration> timeout;
};

class Connection;
namespace detail {
void refuseAcceptedConnection(const std::shared_ptr<Connection>& connection);
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // A connection to the service listening at Listener::socketPath(serviceName).
    static std::shared_ptr<Connection> toService(const std::string& serviceName, ConnectionOptions options = {});
    // A connection to the listener behind an endpoint.
    static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint, ConnectionOptions options = {});

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Set these before resume(); later changes apply to later events.
    void setExportedInterface(std::shared_ptr<const ExportedInterface> interface);
    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);
    // Told of every frame this side refused (for the log); the connection goes on.
    void setRefusalHandler(std::function<void(const Failure&)> handler);

    // Connects (client side) and starts receiving. Once; later calls do nothing.
    void resume();
    // Closes the connection for good. Safe from any thread, also from its own handlers.
    void invalidate();

    // Sends a call; `handler` gets its outcome once, on the connection's queue.
    void call(const std::string& method, Payload arguments, ReplyHandler handler, CallOptions options = {});
    // Sends a call and waits for its outcome. std::logic_error when called on the
    // connection's own queue (it could only deadlock).
    Outcome callAndWait(const std::string& method, Payload arguments, CallOptions options = {});
    // A one-way message; dropped without notice when the connection cannot carry it.
    void send(const std::string& method, Payload arguments, std::vector<Endpoint> endpoints = {});

    bool isValid() const;
    // Waits, at most `timeout`, until fewer than `bytes` of what was sent wait for the peer; at
    // once when no channel is open. For senders of many messages that would otherwise queue
    // far ahead of a peer, and of the replies it waits for.
    void waitForSendBacklogBelow(std::size_t bytes, std::chrono::milliseconds timeout) const;
    // Calls sent and not yet ended (diagnostics: a peer that never answers must not grow it).
    std::size_t pendingCalls() const;
    // The peer as the socket names it; none before the connection is made or after a failed connect.
    std::optional<PeerIdentity> peerIdentity() const;
    const DispatchQueue& queue() const noexcept;

    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);

private:
    friend void detail::refuseAcceptedConnection(const std::shared_ptr<Connection>& connection);
    void call(const std::string& method, Payload arguments, ReplyHandler handler, CallOptions options,
              bool replyOnReader);
    std::unique_ptr<Impl> impl_;
};

} // namespace Platform::XPC
