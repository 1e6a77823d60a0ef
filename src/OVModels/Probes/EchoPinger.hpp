#pragma once
// A callback-driven ICMP echo pinger for one IPv4 destination, optionally bound to one network
// interface: it pings again and again, reports every outcome to an observer and a delegate on
// the caller's queue, and reports each run's counts and round-trip figures at its end. Ping
// steps run on a serial work queue, shared fields behind a property queue, and received
// datagrams come from a socket thread with a run loop of its own.

#include "OVModels/Probes/HostResolver.hpp"
#include "PelkoNetworking/ICMPUtils.hpp"
#include "PelkoNetworking/PingError.hpp"
#include "PelkoNetworking/RoundtripStatistics.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Network/IcmpSocket.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

using PingError = PelkoNetworking::PingError;
using IPHeader = PelkoNetworking::IPHeader;
using ICMPType = PelkoNetworking::ICMPType;

struct PingConfiguration {
    // Timeout 5 seconds.
    explicit PingConfiguration(double interval) : pingInterval(interval) {}
    PingConfiguration(double interval, double timeout) : pingInterval(interval), timeoutInterval(timeout) {}

    double pingInterval;
    double timeoutInterval = 5.0;
    bool handleBackgroundTransitions = true; // carried only
    std::optional<std::int64_t> timeToLive;
    std::int64_t payloadSize = 16;
    bool haltAfterTarget = true;
};

struct PingResponse {
    std::uint16_t identifier = 0;
    std::optional<std::string> ipAddress;
    std::uint16_t sequenceNumber = 0;
    std::uint64_t trueSequenceNumber = 0;
    double duration = 0; // seconds
    std::optional<PingError> error;
    std::optional<std::int64_t> byteCount;
    std::optional<IPHeader> ipHeader;
};

struct PingResult {
    using Roundtrip = PelkoNetworking::RoundtripStatistics;

    std::vector<PingResponse> responses;
    std::uint64_t packetsTransmitted = 0;
    std::uint64_t packetsReceived = 0;
    std::optional<Roundtrip> roundtrip;

    // No value when nothing was transmitted.
    std::optional<double> packetLoss() const;
};

class PingDelegate {
public:
    virtual ~PingDelegate() = default;
    virtual void onPingResponse(const PingResponse& response) = 0;
};

class EchoPinger : public std::enable_shared_from_this<EchoPinger> {
public:
    struct Destination {
        std::string host;
        std::vector<std::uint8_t> ipv4Address; // 16 bytes: length 16, family 2, port 0, address, zeros

        // Dotted text through inet_addr, not validated: rejected text gives 255.255.255.255.
        static Destination withIPv4Address(const std::string& text);
        // Resolved by getIPv4AddressFromHost.
        static Destination withHostname(const std::string& name,
                                        const std::shared_ptr<HostResolver>& resolver = HostResolver::system());
        // The first IPv4 address in the resolver's order, as a 16-byte socket address.
        // addressLookupError for the name service's errors, unknownHostError for others,
        // hostNotFound when no IPv4 address came back.
        static std::vector<std::uint8_t> getIPv4AddressFromHost(
            const std::string& host, const std::shared_ptr<HostResolver>& resolver = HostResolver::system());

        // The dotted text of the four address bytes; 0.0.0.0 for an empty address.
        std::optional<std::string> ip() const;
    };

    using Observer = std::function<void(const PingResponse&)>;
    using Finished = std::function<void(const PingResult&)>;

    // Opens the socket at once. PingError: socketNil when the system refuses the socket,
    // socketOptionsSetError when an option (or an unknown interface) fails.
    // std::invalid_argument for a NaN, infinite or negative interval or timeout.
    static std::shared_ptr<EchoPinger> make(Destination destination, PingConfiguration configuration,
                                            Platform::DispatchQueue queue,
                                            std::optional<std::string> socketBindToInterface = std::nullopt,
                                            std::shared_ptr<Platform::IcmpSocketFactory> sockets =
                                                Platform::IcmpSocketFactory::system());
    static std::shared_ptr<EchoPinger> makeWithIPv4Address(const std::string& ipv4Address, PingConfiguration configuration,
                                                           Platform::DispatchQueue queue,
                                                           std::optional<std::string> socketBindToInterface = std::nullopt,
                                                           std::shared_ptr<Platform::IcmpSocketFactory> sockets =
                                                               Platform::IcmpSocketFactory::system());
    // Resolves first; its error is the only one then, and nothing is made.
    static std::shared_ptr<EchoPinger> makeWithHost(const std::string& host, PingConfiguration configuration,
                                                    Platform::DispatchQueue queue,
                                                    std::optional<std::string> socketBindToInterface = std::nullopt,
                                                    std::shared_ptr<Platform::IcmpSocketFactory> sockets =
                                                        Platform::IcmpSocketFactory::system(),
                                                    const std::shared_ptr<HostResolver>& resolver = HostResolver::system());

    // Releases the socket and the timers, as haltPinging does, and joins the socket threads
    // (a pinger destroyed on its own socket thread leaves that one to end by itself).
    ~EchoPinger();
    EchoPinger(const EchoPinger&) = delete;
    EchoPinger& operator=(const EchoPinger&) = delete;

    // Returns once the first ping is dispatched; reopens a released socket (its errors as make's).
    // Must not be called from the delivery queue while pings are in flight.
    void startPinging();
    // Both return at once; the work runs on the work queue.
    void stopPinging(bool resetSequence);
    void haltPinging(bool resetSequence);
    // The reply timer's action for the ping now in flight.
    void timeout();

    Destination destination() const;
    void setDestination(Destination destination);
    PingConfiguration configuration() const;
    // std::invalid_argument for a NaN, infinite or negative interval or timeout.
    void setConfiguration(PingConfiguration configuration);
    void setObserver(Observer observer);
    void setFinished(Finished finished);
    void setDelegate(std::shared_ptr<PingDelegate> delegate);
    std::optional<std::int64_t> targetCount() const;
    void setTargetCount(std::optional<std::int64_t> count);
    // Pings ended by a reply or a timeout since the last reset.
    std::uint64_t currentCount() const;
    std::vector<PingResponse> responses() const;

    std::uint16_t identifier() const noexcept { return identifier_; }
    const PelkoNetworking::Fingerprint& fingerprint() const noexcept { return fingerprint_; }
    // For tests: whether a socket is open now (read on the work queue).
    bool hasSocket() const;

    // The request for this pinger's fingerprint and payload size.
    PelkoNetworking::Bytes buildEchoRequest(std::uint16_t identifier, std::uint16_t sequenceNumber) const;

private:
    struct SocketBox;

    EchoPinger(Destination destination, PingConfiguration configuration, Platform::DispatchQueue queue,
               std::optional<std::string> socketBindToInterface, std::shared_ptr<Platform::IcmpSocketFactory> sockets);

    // All on the work queue.
    void openSocket();
    void releaseSocket();
    void dispatchPing();
    void sendStep(std::uint64_t ping);
    void recordFailure(const PingError& error);
    void handleReceivedData(const SocketBox* from, std::span<const std::uint8_t> datagram,
                            Platform::Clock::TimePoint receivedAt);
    void timeoutOf(std::uint64_t ping);
    void endPing(std::optional<PingError> error, std::optional<std::int64_t> byteCount, std::optional<IPHeader> header,
                 std::optional<Platform::Clock::TimePoint> receivedAt = std::nullopt);
    // A reply's duration runs from the send to its arrival on the socket thread; any other
    // outcome's from the dispatch to now.
    PingResponse makeResponse(std::optional<PingError> error, std::optional<std::int64_t> byteCount,
                              std::optional<IPHeader> header,
                              std::optional<Platform::Clock::TimePoint> receivedAt = std::nullopt) const;
    void deliverResponse(const PingResponse& response);
    void advanceSequence();
    void planNextPing();
    void dispatchPlanned(std::uint64_t plan);
    void cancelPlan();
    // Reports the responses from index `from` on.
    void reportFinished(std::uint64_t transmitted, std::size_t from);
    void stop(bool resetSequence, bool release);
    void resetCounters();
    void cancelTimer();
    void joinEndedThreads();

    static void requireDurations(const PingConfiguration& configuration);

    const std::uint16_t identifier_;
    const PelkoNetworking::Fingerprint fingerprint_;
    const Platform::DispatchQueue currentQueue_;
    const std::optional<std::string> socketBindToInterface_;
    const std::shared_ptr<Platform::IcmpSocketFactory> sockets_;
    const std::shared_ptr<Platform::Clock> clock_;
    const PelkoNetworking::ICMPUtils icmp_{};
    const Platform::DispatchQueue workQueue_;
    const Platform::DispatchQueue propertyQueue_;

    // Behind the property queue.
    Destination destination_;
    PingConfiguration configuration_;
    std::uint16_t sequenceIndex_ = 0;
    std::uint64_t trueSequenceIndex_ = 0;
    bool isPinging_ = false;
    bool killswitch_ = false;
    std::optional<Platform::Clock::TimerId> timeoutTimer_;
    std::vector<PingResponse> responses_;
    std::size_t runStart_ = 0; // first response of the run since the last reset
    Observer observer_;
    Finished finished_;
    std::shared_ptr<PingDelegate> delegate_;
    std::optional<std::int64_t> targetCount_;

    // On the work queue only.
    std::shared_ptr<SocketBox> socket_;
    std::vector<std::shared_ptr<SocketBox>> released_; // released sockets whose threads are not joined yet
    std::optional<Platform::Clock::TimerId> planTimer_;
    std::uint64_t planNumber_ = 0; // a planned dispatch runs only while no start or stop came since
    PelkoNetworking::SequenceSet ignoredIndices_; // failed, timed out or answered
    Platform::Clock::TimePoint sequenceStart_;
    // Taken just before the datagram is handed to the socket, not at the dispatch: the queue hops
    // in between (and the pool's first start) are no part of the round trip.
    std::optional<Platform::Clock::TimePoint> sentAt_;
    std::uint64_t pingNumber_ = 0; // the dispatch a timer and a send belong to
    bool awaitingReply_ = false;   // sent and not answered yet
};

} // namespace OVModels
