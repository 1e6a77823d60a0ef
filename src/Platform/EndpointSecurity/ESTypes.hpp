#pragma once
// The values of our file-access authorisation layer: event kinds, result codes and the message
// a client hands to its handler. Numbers follow the platform interface this layer stands in for,
// so code above can keep its tables; only what Linux can deliver is ever produced.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace Platform {

enum class ESEventType : std::uint32_t {
    authExec = 0,
    authOpen = 1,
    authMmap = 3,
    authUnlink = 8,
    notifyExec = 9,
    notifyOpen = 10,
    notifyFork = 11,
    notifyCreate = 13,
    notifyUnlink = 32,
    notifyWrite = 33,
    authCreate = 44,
    authSetattrlist = 45,
    authClone = 60,
    authReaddir = 67,
    authCopyfile = 109,
};

// Short upper-case name for messages ("AUTH_OPEN"); "EVENT_<n>" for a number without one.
std::string esEventTypeName(ESEventType type);

enum class ESActionType : std::uint32_t { auth = 0, notify = 1 };

enum class ESAuthResult : std::uint32_t { allow = 0, deny = 1 };

enum class ESNewClientResult : std::uint32_t {
    success = 0,
    errInvalidArgument = 1,
    errInternal = 2,
    errNotEntitled = 3,
    errNotPermitted = 4,
    errNotPrivileged = 5,
    errTooManyClients = 6,
};

enum class ESReturn : std::uint32_t { success = 0, error = 1 };

enum class ESRespondResult : std::uint32_t {
    success = 0,
    errInvalidArgument = 1,
    errInternal = 2,
    // The client is gone (deleted), so there is nobody to answer to.
    notFound = 3,
    // The message was answered already (by an earlier call, its deadline or a mute rule).
    errDuplicateResponse = 4,
    // Wrong answer kind for the event: flags for AUTH_OPEN, an auth result for the others;
    // or any answer to a notification.
    errEventType = 5,
};

enum class ESMutePathType : std::uint32_t {
    // Paths of the acting process's executable.
    prefix = 0,
    literal = 1,
    // Paths of the event's target file (opened, executed, created).
    targetPrefix = 2,
    targetLiteral = 3,
};

// The process behind an event, read from /proc while the event is held.
struct ESProcess {
    // pid plus start time: a recycled pid never passes for this process.
    ProcessToken token{0, 0};
    pid_t ppid = 0;
    uid_t euid = 0;
    // /proc/<pid>/exe at event time; empty when unreadable.
    std::string executablePath;
    // Linux has no code-signing identity: always empty from the kernel source.
    std::string signingId;
    // The parent's start time read with the event (its token is ppid plus this); 0 when unknown.
    std::uint64_t parentStartTime = 0;

    friend bool operator==(const ESProcess&, const ESProcess&) = default;
};

struct ESEventOpen {
    std::string path; // the opened file
    friend bool operator==(const ESEventOpen&, const ESEventOpen&) = default;
};

// On Linux the exec'ing process is still the old image when asked: the target is the same
// process (same token, ppid, euid) with the executed file as its executable.
struct ESEventExec {
    ESProcess target;
    friend bool operator==(const ESEventExec&, const ESEventExec&) = default;
};

struct ESEventCreate {
    enum class DestinationType { existingFile, newPath };
    DestinationType destinationType = DestinationType::newPath;
    std::string existingFile; // existingFile only
    std::string directory;    // newPath only
    std::string filename;     // newPath only
    friend bool operator==(const ESEventCreate&, const ESEventCreate&) = default;
};

// A file written and closed (NOTIFY_WRITE): its cached answers no longer hold. The message's fd is
// that file; the fanotify source names the writer by its pid only (start time 0, nothing else read).
struct ESEventWrite {
    std::string path;
    friend bool operator==(const ESEventWrite&, const ESEventWrite&) = default;
};

// A name removed from a folder (NOTIFY_UNLINK), after the fact: the file deleted or renamed away.
// A rename also brings a creation of its new name.
struct ESEventUnlink {
    std::string directory;
    std::string filename;
    friend bool operator==(const ESEventUnlink&, const ESEventUnlink&) = default;
};

using ESEventDetail = std::variant<std::monostate, ESEventOpen, ESEventExec, ESEventCreate, ESEventWrite, ESEventUnlink>;

// Everything a handler reads: a plain, copyable value.
struct ESMessageData {
    std::uint64_t id = 0; // per client, from 1
    ESEventType eventType = ESEventType::authOpen;
    ESActionType actionType = ESActionType::auth;
    timespec time{};                // wall clock when the event was read
    Clock::TimePoint deadline{};    // on the client's clock; when unanswered, ALLOW is sent then
    ESProcess process;
    ESEventDetail event;
};

// Programming errors a caller can make with this layer (the platform would trap on them).
class EndpointSecurityError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace detail {
class ESAnswerState;
}

// One delivered message. Handed out as std::shared_ptr<const ESMessage>: holding a copy of the
// pointer retains it, dropping the last copy releases it. Release closes the file descriptor
// and, for an authorisation nobody answered, answers ALLOW (not cached), so a dropped message
// never leaves an opener waiting.
class ESMessage : public ESMessageData {
public:
    ESMessage(ESMessageData data, std::shared_ptr<detail::ESAnswerState> state);
    ~ESMessage();
    ESMessage(const ESMessage&) = delete;
    ESMessage& operator=(const ESMessage&) = delete;

    // The event's open file descriptor (read-only, no further events for our own reads),
    // valid until the message is released; -1 when the event carries none.
    int fd() const noexcept;
    // True once an answer went out (by anyone).
    bool answered() const noexcept;

    const std::shared_ptr<detail::ESAnswerState>& answerState() const noexcept { return state_; }

private:
    std::shared_ptr<detail::ESAnswerState> state_;
};

using ESMessagePtr = std::shared_ptr<const ESMessage>;

// Counters of answers the layer gave on its own.
struct ESClientStatistics {
    std::uint64_t delivered = 0;         // messages handed to the handler
    std::uint64_t deadlinesLapsed = 0;   // answered ALLOW because our deadline passed
    std::uint64_t queueOverflows = 0;    // answered ALLOW at once: the hand-off queue was full
    std::uint64_t mutedAllowed = 0;      // own process or a mute rule: ALLOW at once (or dropped)
    std::uint64_t releasedUnanswered = 0; // answered ALLOW by their release
    std::uint64_t kernelOverflows = 0;   // notifications the kernel dropped

    friend bool operator==(const ESClientStatistics&, const ESClientStatistics&) = default;
};

} // namespace Platform
