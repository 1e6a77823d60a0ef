#pragma once
// One event client: connects to the event source, mutes the fixed system paths, subscribes, turns each
// delivered message into an ESEvent and hands it to one callback with a completion. The first answer
// the completion gets goes to the source; later ones do nothing. The message is released when the
// last holder of the completion lets go (an unanswered authorisation is then allowed by the source).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEvent.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/EndpointSecurity/EndpointSecurity.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace OVLog {
class OVLogger;
}

namespace Antivirus {

class ESClient : public std::enable_shared_from_this<ESClient> {
public:
    using Callback = std::function<void(const ESEvent& event, ESAuthCompletion completion)>;

    static std::shared_ptr<ESClient> make(std::shared_ptr<Platform::EndpointSecurity> endpointSecurity,
                                          std::vector<std::uint32_t> subscribedEvents, Callback callback,
                                          std::shared_ptr<OVLog::OVLogger> logger = nullptr);
    ESClient(const ESClient&) = delete;
    ESClient& operator=(const ESClient&) = delete;

    // Connects, mutes and subscribes on the client's serial queue and waits for it. Throws
    // ESClientException: alreadyConnected while connected, the mapped creation error, or
    // failedEventSubscription (no client is kept then; a later start may try again).
    void startEventProducer();
    // Disconnects on the serial queue without waiting; nothing when not connected.
    void stopEventProducer();
    bool isConnected() const;
    // Waits until the queued start/stop work has run (tests, shutdown).
    void drain() const;

    // The event kinds to deliver from now on (kept across reconnects); a connected client changes
    // its subscription on the serial queue, new kinds first. Kinds nobody uses then cost nothing.
    void setSubscribedEvents(std::vector<std::uint32_t> events);
    std::vector<std::uint32_t> subscribedEvents() const;

    // Whether a cached ALLOW may become an inode ignore mark (only while no per-process guard is on).
    // Kept across reconnects.
    void setInodeCachingEnabled(bool enabled);
    // Drops every answer the event source remembers; nothing when not connected.
    void clearCache();

    const Platform::DispatchQueue& serial() const noexcept { return serial_; }

    // The event of a message. Reads the parent's identity from /proc.
    static ESEvent makeEvent(const Platform::ESMessageData& message);
    // ES_NEW_CLIENT results to errors (anything unknown, success included, is UNKNOWN).
    static ESClientError clientError(Platform::ESNewClientResult result) noexcept;

private:
    ESClient(std::shared_ptr<Platform::EndpointSecurity> endpointSecurity, std::vector<std::uint32_t> subscribedEvents,
             Callback callback, std::shared_ptr<OVLog::OVLogger> logger);

    void handleMessage(const Platform::ESMessagePtr& message);
    void process(const Platform::ESMessagePtr& message, const std::shared_ptr<Platform::EndpointSecurityClient>& client);

    const Platform::DispatchQueue serial_{"es_client"};
    const std::shared_ptr<Platform::EndpointSecurity> endpointSecurity_;
    const Callback callback_;
    const std::shared_ptr<OVLog::OVLogger> logger_;

    mutable std::mutex mutex_; // client_, connected_, inodeCaching_, subscribedEvents_
    std::vector<std::uint32_t> subscribedEvents_;
    std::shared_ptr<Platform::EndpointSecurityClient> client_;
    bool connected_ = false;
    bool inodeCaching_ = false;
};

} // namespace Antivirus
