#pragma once
// File-access authorisation: a client subscribes to event kinds, gets every event as a message
// and answers each authorisation once. Code above takes EndpointSecurity by reference or
// shared_ptr: FanotifyEndpointSecurity on Linux, InMemoryEndpointSecurity in tests.
//
// Guarantees every implementation gives:
// - Each authorisation message is answered once: the first answer (respond*, our deadline, a
//   mute rule, a full queue, or the message's release) goes out, every later one gets
//   ESRespondResult::errDuplicateResponse.
// - Our deadline: an authorisation not answered by message.deadline (on the client's Clock) is
//   answered ALLOW, not cached, and counted in statistics().deadlinesLapsed.
// - Muting: events of a muted process (pid + start time) or path are answered ALLOW at once and
//   never delivered; notifications of them are dropped. The own process is muted from creation,
//   before any I/O, so nothing we do ourselves can wait on our own handler.
// - Path prefixes match whole components: "/a/b" mutes "/a/b" and "/a/b/c", never "/a/bc".
// - deleteClient() (and the client's destruction) lets every opener still waiting proceed.

#include "Platform/EndpointSecurity/ESTypes.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Called for every delivered message, on a delivery thread of the client (the in-memory source
// without a queue calls it inside post(); a source with several authorisation readers calls it for
// an authorisation on the reader that took it). With one delivery thread messages come one at a
// time, in order, and the handler should hand each on and return. With several threads or readers,
// authorisations come side by side, so the handler may decide one where it runs. A notification
// comes alone, after every message before it was taken and before any after it is (an
// authorisation read while one waits or runs waits behind it), except from a source with several
// authorisation readers: there notifications come one at a time, in order, on the thread that reads
// them, side by side with authorisations. While the threads are busy, later
// messages wait in a bounded queue, and when that queue is full new authorisations are answered
// ALLOW at once.
using ESMessageHandler = std::function<void(const ESMessagePtr& message)>;

class EndpointSecurityClient {
public:
    virtual ~EndpointSecurityClient() = default;

    // Adds event kinds to the subscription. ESReturn::error (lastError() says why, nothing
    // changes) when a kind cannot be delivered here or the kernel refuses the marks.
    // authCreate is accepted but delivered as notifyCreate: Linux cannot hold a creation.
    virtual ESReturn subscribe(const std::vector<ESEventType>& events) = 0;
    virtual ESReturn unsubscribe(const std::vector<ESEventType>& events) = 0;
    virtual ESReturn unsubscribeAll() = 0;
    virtual std::vector<ESEventType> subscriptions() const = 0;

    virtual ESReturn muteProcess(const ProcessToken& process) = 0;
    virtual ESReturn unmuteProcess(const ProcessToken& process) = 0;
    // An empty path, or a prefix that is not absolute, is an error.
    virtual ESReturn mutePath(std::string_view path, ESMutePathType type) = 0;
    virtual ESReturn unmutePath(std::string_view path, ESMutePathType type) = 0;

    // For every authorisation but AUTH_OPEN. `cache` with ALLOW adds a kernel ignore mark on the
    // file (before the answer goes out) when inode caching is on; a DENY is never cached.
    virtual ESRespondResult respondAuthResult(const ESMessage& message, ESAuthResult result, bool cache) = 0;
    // For AUTH_OPEN: flags 0 denies, anything else allows (Linux cannot grant an open only in
    // part). `cache` as above.
    virtual ESRespondResult respondFlagsResult(const ESMessage& message, std::uint32_t authorizedFlags,
                                               bool cache) = 0;

    // A cached ALLOW lets any process open the file without an event until the file changes.
    // Turn this on only while no per-process decision (a trusted-program list) is in force.
    // Off at creation. Turning it off drops every cached ALLOW, as clearCache() does.
    virtual void setInodeCachingEnabled(bool enabled) = 0;
    virtual bool inodeCachingEnabled() const = 0;
    // Drops every cached ALLOW at once, so the next open of any file is asked about again: for when
    // the reason of those answers lapsed (new signatures, a verdict cache cleared). An answer being
    // given meanwhile is dropped too. ESReturn::error when the client is gone or the kernel refuses.
    virtual ESReturn clearCache() = 0;

    // Stops delivery and lets every waiting opener proceed; messages still held can no longer
    // be answered (ESRespondResult::notFound). May be called from the handler. A second call
    // returns ESReturn::error. Dropping the last handle of a client deletes it too.
    virtual ESReturn deleteClient() = 0;

    virtual ESClientStatistics statistics() const = 0;
    // The reason of the last ESReturn::error; empty when none.
    virtual std::string lastError() const = 0;
};

struct ESNewClientOutcome {
    ESNewClientResult result = ESNewClientResult::errInternal;
    std::shared_ptr<EndpointSecurityClient> client; // set only on success
    std::string message;                             // why, when not success
};

class EndpointSecurity {
public:
    virtual ~EndpointSecurity() = default;
    // errInvalidArgument for an empty handler; the other errors as the source maps them.
    // The client delivers nothing until it subscribes.
    virtual ESNewClientOutcome newClient(ESMessageHandler handler) = 0;
};

// True when `path` is `prefix` or lies below it, compared component by component ("/a/b" holds
// "/a/b/c" but not "/a/bc"). Repeated and trailing slashes do not count; both must be absolute.
bool pathIsWithin(std::string_view path, std::string_view prefix);

} // namespace Platform
