#pragma once
// The relay of one TCP flow over a socket of its own. Everything it does runs on the session's
// event loop: flow completions are posted there, so its state has one thread and needs no lock.
//
// Lifecycle (each direction ends on its own; the flow is closed without error once both have):
//   upload   flow chunk -> socket write -> next flow read; the application's end of data shuts
//            the socket's write side and the download goes on.
//   download socket read -> flow write; reads pause while the writes the flow has not yet
//            acknowledged exceed the high-water mark; the server's FIN ends the flow's write
//            side once every byte before it reached the flow.
//   failures a reset (either side), a failed write, a connect failure or time-out, and a flow
//            error end both directions at once: the socket is reset and the flow closed with the
//            matching error (61 only for a refused connection).
// A flow to port 53 reads its first chunk (the query) before connecting, so the outbound
// interceptor can ask for a bound socket, and its bytes go through the flow so the interceptors
// can read them. Any other flow whose connection the flow hands over is relayed in the kernel:
// `splice` through a pipe per direction, the bytes never copied to user space; the same
// lifecycle holds (each direction's end half-closes the other socket, a failure resets both).

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/NIOChannel.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace TransparentProxy {

class TCPRelay : public std::enable_shared_from_this<TCPRelay> {
public:
    // Starts relaying the session's opened flow; the relay keeps itself and the session alive
    // until both are done.
    static void start(const std::shared_ptr<ProxySession>& session,
                      const std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow>& flow);
    ~TCPRelay();
    TCPRelay(const TCPRelay&) = delete;
    TCPRelay& operator=(const TCPRelay&) = delete;

private:
    enum class Phase { starting, connecting, relaying, finished };

    TCPRelay(std::shared_ptr<ProxySession> session, std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow> flow);

    template <class Body>
    void onLoop(Body body);

    void begin();
    void connect(bool bypassRequest);
    void onConnected(const std::error_code& error);
    void readFlow();
    void onFlowRead(std::optional<Platform::NetworkExtension::Data> data, std::optional<Platform::Error> error);
    void writeSocket(std::shared_ptr<Platform::NetworkExtension::Data> chunk);
    void readSocket();
    void onSocketRead(const std::error_code& error, std::size_t size);
    void onFlowWritten(std::size_t size, const std::optional<Platform::Error>& error);
    void endUpload();
    void endDownload();
    void finishOrderly();
    // Both answer the socket's close failure, if any.
    std::optional<std::string> abort(const std::optional<Platform::Error>& flowError, bool resetSocket);
    std::optional<std::string> closeSocket(bool reset);
    void cancelConnectTimer();
    void onApplicationSocket(int descriptor);
    struct SpliceDirection {
        int pipe[2] = {-1, -1};
        std::size_t buffered = 0;
        bool sourceEnded = false;
        bool ended = false;
    };
    // Moves what the source has through the pipe to the destination until one of them must wait.
    void pump(SpliceDirection& direction, asio::ip::tcp::socket& from, asio::ip::tcp::socket& to);
    void closePipes();
    void recordQuery(const Platform::NetworkExtension::Data& chunk, bool& bypassRequest);

    const std::shared_ptr<ProxySession> session_;
    const std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow> flow_;
    const std::uint64_t id_;
    asio::ip::tcp::socket socket_;
    std::shared_ptr<NIOChannel> channel_;
    Platform::NetworkExtension::NWHostEndpoint remote_;
    bool isDns_ = false;
    Phase phase_ = Phase::starting;
    std::shared_ptr<Platform::NetworkExtension::Data> firstChunk_;
    int flowReadCount_ = 0;
    bool uploadEnded_ = false;
    bool serverEnded_ = false;
    bool downloadEnded_ = false;
    bool socketReadPending_ = false;
    bool downloadPaused_ = false;
    std::size_t flowBytesInFlight_ = 0;
    std::shared_ptr<Platform::Clock> timerClock_;
    std::optional<Platform::Clock::TimerId> connectTimer_;
    bool connectTimedOut_ = false;
    std::vector<std::uint8_t> buffer_;
    // The application's connection once the flow handed it over (spliced relaying).
    asio::ip::tcp::socket application_;
    SpliceDirection upload_;
    SpliceDirection download_;
    // The direction that last delivered bytes: a turn from one to the other is an exchange.
    const SpliceDirection* lastDelivered_ = nullptr;
};

} // namespace TransparentProxy
