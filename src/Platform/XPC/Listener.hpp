#pragma once
// Accepts connections: a named service (a Unix socket at socketPath(name), under
// FileSystemLayout::runtimeDirectory(), so it moves with OV_ROOT) or an anonymous listener
// reached only through its endpoint. Both hand out endpoints.
//
// For every new connection the listener reads the peer's identity from the socket (a peer
// that has already gone is dropped) and asks the delegate, on the listener's queue, whether to
// accept it. The delegate sets the connection's interface and handlers; an accepted
// connection is resumed (if the delegate did not), a refused one is told so and closed without
// any of its handlers running (its peer's connection becomes invalid). Without a delegate every
// connection is refused.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Endpoint.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Platform::XPC {

struct ListenerOptions {
    // The socket file's permissions and group: only the owner (root for a service) and the
    // group may connect. The delegate still decides who is served.
    mode_t socketMode = 0660;
    std::optional<gid_t> socketGroup;
    // Given to every accepted connection.
    ConnectionOptions connectionOptions;
    // A socket already bound at the service's path and listening, handed over by the service
    // manager (socket activation): forService adopts it instead of binding, and leaves the socket
    // file to its owner. -1: none.
    int adoptedDescriptor = -1;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using Delegate = std::function<bool(const std::shared_ptr<Connection>&)>;

    // Binds the service's socket, creating the runtime folder when missing and replacing a stale
    // socket file that nobody listens on. XPCError (connectionInvalid) when the name is not a
    // plain file name, another process listens there, or the socket cannot be made.
    static std::shared_ptr<Listener> forService(const std::string& serviceName, ListenerOptions options = {});
    // A listener without a name.
    static std::shared_ptr<Listener> anonymous(ListenerOptions options = {});
    // Where the service's socket lives.
    static std::filesystem::path socketPath(const std::string& serviceName);

    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void setDelegate(Delegate delegate);
    // Starts accepting. Once; later calls do nothing.
    void resume();
    // Stops accepting and removes the socket file; connections already accepted stay.
    // Endpoints handed out stop working.
    void invalidate();

    // An endpoint of this listener, to hand over in a message.
    Endpoint endpoint() const;
    const std::string& serviceName() const noexcept;

    struct Impl;
    explicit Listener(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Platform::XPC
