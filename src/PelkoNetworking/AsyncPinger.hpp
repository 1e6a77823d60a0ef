#pragma once
// One ping run against one IPv4 destination: echo requests one after another, each waiting
// for its reply up to a timeout, every outcome recorded, a delegate asked after each whether
// to go on, and one result with round-trip statistics for the awaiting caller. All socket and
// timer work runs on the run-loop thread of the pinger's thread owner.

#include "AsyncPelko/Task.hpp"
#include "PelkoNetworking/AsyncPingerThreadHandler.hpp"
#include "PelkoNetworking/ICMPUtils.hpp"
#include "PelkoNetworking/PingError.hpp"
#include "PelkoNetworking/RoundtripStatistics.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Network/IcmpSocket.hpp"
#include "Platform/RunLoop.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace PelkoNetworking {

class AsyncPinger;

struct AsyncPingerResponse {
    std::uint16_t identifier = 0;
    std::optional<std::string> ipAddress;
    std::uint16_t sequenceIndex = 0;
    std::uint64_t attemptsCount = 0;
    double duration = 0; // seconds
    std::optional<PingError> error;
    std::optional<std::int64_t> byteCount;
    std::optional<IPHeader> ipHeader;
};

// What the delegate is shown; it refers to the pinger's own list of responses (a copy per
// question would make long runs quadratic) and is valid only during the question.
struct AsyncPingerState {
    std::uint16_t sequenceIndex = 0;
    std::uint64_t attemptsCount = 0;
    bool hasReachedTargetCount = false;
    const std::vector<AsyncPingerResponse>& responses;
};

// Asked on the pinger's thread, at the start and after each outcome, whether to send another
// request.
class AsyncPingerDelegate {
public:
    virtual ~AsyncPingerDelegate() = default;
    // Default: go on until the target count is reached.
    virtual bool asyncPingerShouldSendNextPing(AsyncPinger& pinger, const AsyncPingerState& state);
};

class AsyncPinger : public std::enable_shared_from_this<AsyncPinger> {
public:
    using ICMPType = PelkoNetworking::ICMPType;
    using IPHeader = PelkoNetworking::IPHeader;
    using PingError = PelkoNetworking::PingError;
    using ICMPUtils = PelkoNetworking::ICMPUtils;
    using PingResponse = AsyncPingerResponse;
    using State = AsyncPingerState;

    struct Destination {
        std::string host;
        Bytes ipv4Address; // 16-byte socket address: length, family 2, port 0, address, zeros

        // Dotted text through inet_addr, not validated: rejected text gives 255.255.255.255.
        static Destination withIPv4Address(const std::string& text);
        // The dotted text of bytes 4–7; 0.0.0.0 for an empty address.
        std::optional<std::string> ip() const;
        std::optional<std::array<std::uint8_t, 4>> address() const;
    };

    struct Config {
        // std::invalid_argument for a NaN, infinite or negative interval or timeout.
        Config(Destination destination, double timeoutInterval, double pingInterval, std::int64_t targetCount,
               std::optional<std::string> socketBindToInterface = std::nullopt,
               std::optional<std::int64_t> timeToLive = std::nullopt, std::optional<std::int64_t> payloadSize = std::nullopt,
               std::weak_ptr<AsyncPingerDelegate> delegate = {});

        Destination destination;
        double timeoutInterval;
        double pingInterval;
        std::int64_t targetCount;
        std::optional<std::string> socketBindToInterface;
        std::optional<std::int64_t> timeToLive;
        std::int64_t payloadSize;
        std::weak_ptr<AsyncPingerDelegate> delegate;
    };

    struct PingResult {
        using Roundtrip = RoundtripStatistics;
        std::vector<PingResponse> responses;
        std::uint64_t attemptsMade = 0;
        std::int64_t packetsTransmitted = 0;
        std::int64_t packetsReceived = 0;
        std::optional<Roundtrip> roundtrip;

        std::optional<double> packetLoss() const;
        static PingResult make(std::vector<PingResponse> responses, std::uint16_t sequenceIndex, std::uint64_t attemptsCount);
    };

    // Settles the awaiting caller's task exactly once: with the result, or with canceled.
    class ResultHandler : public std::enable_shared_from_this<ResultHandler> {
    public:
        static asio::awaitable<std::shared_ptr<ResultHandler>> make();

        // Decides the outcome at once (a later cancel changes nothing); the result is built and
        // handed over on the shared pool.
        void finish(std::vector<PingResponse> responses, std::uint16_t sequenceIndex, std::uint64_t attemptsCount);
        void cancel();
        // Called once, after the outcome is handed over (at once when it already is).
        void onSettled(std::function<void()> action);
        const AsyncPelko::Task<PingResult>& resultTask() const noexcept { return resultTask_; }

        ResultHandler(AsyncPelko::Task<PingResult> task, AsyncPelko::Continuation<PingResult> continuation)
            : resultTask_(std::move(task)), continuation_(std::move(continuation))
        {
        }

    private:
        AsyncPelko::Task<PingResult> resultTask_;
        AsyncPelko::Continuation<PingResult> continuation_;
        void settled();
        static asio::awaitable<void> deliver(std::shared_ptr<ResultHandler> self, std::vector<PingResponse> responses,
                                             std::uint16_t sequenceIndex, std::uint64_t attemptsCount);

        std::mutex mutex_;
        bool finished_ = false; // the outcome is decided
        bool settled_ = false;  // and handed over
        std::function<void()> onSettled_;
    };

    static std::shared_ptr<AsyncPinger> make(std::shared_ptr<ResultHandler> resultHandler, Config config,
                                             std::shared_ptr<AsyncPingerThreadHandlerProtocol> threadHandler,
                                             std::shared_ptr<Platform::IcmpSocketFactory> sockets = Platform::IcmpSocketFactory::system());
    ~AsyncPinger();
    AsyncPinger(const AsyncPinger&) = delete;
    AsyncPinger& operator=(const AsyncPinger&) = delete;

    // Both on the pinger's thread (through its thread owner).
    void start();
    void cancel();

    std::uint16_t identifier() const noexcept { return identifier_; }
    const Fingerprint& fingerprint() const noexcept { return fingerprint_; }
    const std::shared_ptr<ResultHandler>& resultHandler() const noexcept { return resultHandler_; }
    const std::shared_ptr<AsyncPingerThreadHandlerProtocol>& threadHandler() const noexcept { return threadHandler_; }

private:
    struct PingerContainer {
        std::atomic<bool> valid{true};
        std::weak_ptr<AsyncPinger> pinger;
    };
    class DefaultDelegate final : public AsyncPingerDelegate {};

    AsyncPinger(std::shared_ptr<ResultHandler> resultHandler, Config config,
                std::shared_ptr<AsyncPingerThreadHandlerProtocol> threadHandler,
                std::shared_ptr<Platform::IcmpSocketFactory> sockets);

    // Coroutines take what they use as parameters: g++ 12 has been seen to release a coroutine
    // lambda's captured shared pointers twice.
    static asio::awaitable<void> endOfLife(std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread,
                                           std::function<void()> invalidate, std::function<void()> after);

    void planNextPing();
    void dispatchPing();
    void openSocket();
    void handleReceivedData(std::span<const std::uint8_t> datagram);
    void handleTimeout(std::uint64_t ping);
    void makeResponse(std::optional<PingError> error, std::optional<std::int64_t> byteCount, std::optional<IPHeader> header);
    void releaseSocket();
    void invalidateTimer(std::optional<Platform::RunLoop::TimerId>& timer);
    bool stopped() const { return finished_ || !started_ || canceled_; }

    const std::shared_ptr<ResultHandler> resultHandler_;
    const std::uint16_t identifier_;
    const Fingerprint fingerprint_;
    const std::shared_ptr<AsyncPingerThreadHandlerProtocol> threadHandler_;
    const std::shared_ptr<Platform::IcmpSocketFactory> sockets_;
    const ICMPUtils icmp_{};
    const Config config_;
    const std::shared_ptr<Platform::Clock> clock_;
    const std::shared_ptr<DefaultDelegate> defaultDelegate_;
    const std::optional<std::string> ipText_; // the destination's text, made once

    std::shared_ptr<Platform::RunLoop> loop_;
    std::unique_ptr<Platform::IcmpSocket> socket_;
    std::shared_ptr<PingerContainer> container_;
    std::optional<Platform::RunLoop::TimerId> timeoutTimer_;
    std::optional<Platform::RunLoop::TimerId> intervalTimer_;
    SequenceSet ignoredIndices_; // timed out or already answered
    std::uint16_t sequenceIndex_ = 0;
    std::uint64_t attemptsCount_ = 0;
    std::uint64_t pingNumber_ = 0; // the dispatch a timer belongs to
    bool inFlight_ = false;
    Platform::Clock::TimePoint pingStartDate_;
    bool finished_ = false;
    bool started_ = false;
    bool canceled_ = false;
    std::vector<PingResponse> responses_;
};

} // namespace PelkoNetworking
