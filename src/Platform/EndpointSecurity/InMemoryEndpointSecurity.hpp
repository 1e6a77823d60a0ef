#pragma once
// An event source for tests of the code above: the test posts events as the kernel would and
// reads back every answer the "kernel" received. Same rules as the fanotify source (answer once,
// deadline on the given clock, muting, release answers ALLOW), no privileges needed.
//
//   auto clock = std::make_shared<Platform::ManualClock>();
//   Platform::InMemoryEndpointSecurity es({.deadline = 5s, .clock = clock});
//   auto outcome = es.newClient(handler);
//   outcome.client->subscribe({Platform::ESEventType::authOpen});
//   es.lastClient()->post(Platform::InMemoryEndpointSecurity::openEvent(pid, "/x"));
//   clock->advance(5s);   // unanswered: ALLOW by deadline
//   es.lastClient()->responses();

#include "Platform/EndpointSecurity/ESClientCore.hpp"

#include <vector>

namespace Platform {

struct ESRecordedResponse {
    std::uint64_t messageId = 0;
    ESEventType eventType = ESEventType::authOpen;
    bool allow = true;
    // An ignore mark was placed (cached ALLOW with inode caching on).
    bool cached = false;
    ESAnswerSource source = ESAnswerSource::handler;

    friend bool operator==(const ESRecordedResponse&, const ESRecordedResponse&) = default;
};

class InMemoryEndpointSecurityClient final : public ESClientCore {
public:
    class Port;

    InMemoryEndpointSecurityClient(ESMessageHandler handler, Options options, std::unique_ptr<Port> port);

    // One event as the kernel would send it; `fd` (optional) is owned from here on.
    std::pair<ESIngestResult, std::uint64_t> post(ESMessageData data, int fd = -1);

    std::vector<ESRecordedResponse> responses() const;
    // Responses for one message (more than one would be a fault of the layer).
    std::vector<ESRecordedResponse> responsesFor(std::uint64_t messageId) const;
    // How often every cached answer was dropped (clearCache, caching turned off).
    std::size_t cacheClears() const;
    // True once the kernel side was closed (deleteClient or destruction).
    bool kernelClosed() const;

private:
    Port& fakePort() const;
};

class InMemoryEndpointSecurity final : public EndpointSecurity {
public:
    struct Options {
        std::chrono::nanoseconds deadline = std::chrono::seconds(10);
        // 0: the handler runs inside post(); otherwise on a delivery thread behind a queue.
        std::size_t queueCapacity = 0;
        std::size_t workers = 1; // delivery threads behind the queue
        std::shared_ptr<Clock> clock; // null: Clock::current() at newClient
        pid_t ownPid = 0;             // 0: getpid()
    };

    explicit InMemoryEndpointSecurity(Options options);
    InMemoryEndpointSecurity();

    ESNewClientOutcome newClient(ESMessageHandler handler) override;

    // The next newClient fails with this result (once).
    void failNextNewClient(ESNewClientResult result);
    // Subscribing to this kind fails from now on (as a kernel without the facility would).
    void refuseEventType(ESEventType type);
    // The client made last; null before the first.
    std::shared_ptr<InMemoryEndpointSecurityClient> lastClient() const;
    std::size_t clientsCreated() const;

    // Ready-made events of process `process` (its ppid 1, euid 0, executable "/usr/bin/test").
    static ESMessageData openEvent(const ProcessToken& process, std::string path);
    static ESMessageData execEvent(const ProcessToken& process, std::string executedPath);
    static ESMessageData createEvent(const ProcessToken& process, std::string directory, std::string filename);

private:
    Options options_;
    mutable std::mutex mutex_;
    std::optional<ESNewClientResult> nextFailure_;
    std::set<ESEventType> refused_;
    std::shared_ptr<InMemoryEndpointSecurityClient> last_;
    std::size_t created_ = 0;
};

} // namespace Platform
