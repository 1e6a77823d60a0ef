#pragma once
// One authorisation or notification event as the extension sees it: a self-contained copy of what the
// event source delivered, handed from the client through the router to every guard. The process that
// caused the event is named by its identity (pid plus start time), never by its pid alone, so a
// recycled pid cannot pass for the process that had it.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventAuthAction.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace Antivirus {

// Event kinds, numbered as the design numbers them.
namespace ESEventType {
inline constexpr std::uint32_t AUTH_EXEC = 0;
inline constexpr std::uint32_t AUTH_OPEN = 1;
inline constexpr std::uint32_t AUTH_MMAP = 3;
inline constexpr std::uint32_t AUTH_UNLINK = 8;
inline constexpr std::uint32_t NOTIFY_EXEC = 9;
inline constexpr std::uint32_t NOTIFY_OPEN = 10;
inline constexpr std::uint32_t NOTIFY_FORK = 11;
inline constexpr std::uint32_t NOTIFY_CREATE = 13;
inline constexpr std::uint32_t NOTIFY_UNLINK = 32;
inline constexpr std::uint32_t NOTIFY_WRITE = 33;
inline constexpr std::uint32_t AUTH_CREATE = 44;
inline constexpr std::uint32_t AUTH_SETATTRLIST = 45;
inline constexpr std::uint32_t AUTH_CLONE = 60;
inline constexpr std::uint32_t AUTH_READDIR = 67;
inline constexpr std::uint32_t AUTH_COPYFILE = 109;
} // namespace ESEventType

struct ESEventExec {
    std::string processPath;
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::string username;
    std::string signingId;
    friend bool operator==(const ESEventExec&, const ESEventExec&) = default;
};
struct ESEventOpen {
    std::string path;
    friend bool operator==(const ESEventOpen&, const ESEventOpen&) = default;
};
struct ESEventMemoryMap {
    std::string path;
    friend bool operator==(const ESEventMemoryMap&, const ESEventMemoryMap&) = default;
};
struct ESEventUnlink {
    std::string target;
    std::string parentDir;
    friend bool operator==(const ESEventUnlink&, const ESEventUnlink&) = default;
};
struct ESEventCreate {
    std::string destination;
    bool isNewFile = false;
    friend bool operator==(const ESEventCreate&, const ESEventCreate&) = default;

    // A new file's destination: the directory and the name with exactly the one "/" between them
    // that the directory does not already end with. An empty directory gives the name alone.
    static ESEventCreate newFile(const std::string& directory, const std::string& name);
    static ESEventCreate existingFile(std::string path) { return {std::move(path), false}; }
};
struct ESEventWrite {
    std::string path;
    friend bool operator==(const ESEventWrite&, const ESEventWrite&) = default;
};
struct ESEventSetattrlist {
    std::string target;
    std::uint32_t fileAttr = 0;
    std::uint32_t directoryAttr = 0;
    std::uint32_t volumeAttr = 0;
    std::uint32_t commonAttr = 0;
    friend bool operator==(const ESEventSetattrlist&, const ESEventSetattrlist&) = default;
};
struct ESEventClone {
    std::string source;
    std::string targetDirectory;
    std::string targetName;
    friend bool operator==(const ESEventClone&, const ESEventClone&) = default;
};
struct ESEventReaddir {
    std::string target;
    friend bool operator==(const ESEventReaddir&, const ESEventReaddir&) = default;
};
struct ESEventCopyFile {
    std::string source;
    std::optional<std::string> targetFile;
    std::string targetDirectory;
    std::string targetName;
    friend bool operator==(const ESEventCopyFile&, const ESEventCopyFile&) = default;
};

using ESEventSpec = std::variant<ESEventExec, ESEventOpen, ESEventMemoryMap, ESEventUnlink, ESEventCreate, ESEventWrite,
                                 ESEventSetattrlist, ESEventClone, ESEventReaddir, ESEventCopyFile>;

struct ESEvent {
    std::uint32_t type = 0;
    double timestamp = 0; // seconds since 1970
    // When the event source stops waiting for an answer, on Platform::Clock.
    Platform::Clock::TimePoint deadline{};
    std::string processPath;
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::string username;
    std::string signingId;
    std::optional<ESEventSpec> event;

    // The causing process and its parent by identity; absent when the process (or parent) could not
    // be read or the parent's pid has been taken by a younger process.
    std::optional<Platform::ProcessToken> process;
    std::optional<Platform::ProcessToken> parent;

    // The file the event brought, open read-only, valid while `source` is held; -1 when none. A
    // verdict is taken on this descriptor, never on the path text, which may name another file now.
    int fd = -1;
    std::shared_ptr<const void> source;

    // Whether the event source waits for an answer (an AUTH_ kind). A notification (a file created,
    // removed, renamed or written) happened already: nothing answers it and no deadline applies.
    bool isAuthorization() const noexcept
    {
        switch (type) {
        case ESEventType::AUTH_EXEC:
        case ESEventType::AUTH_OPEN:
        case ESEventType::AUTH_MMAP:
        case ESEventType::AUTH_UNLINK:
        case ESEventType::AUTH_CREATE:
        case ESEventType::AUTH_SETATTRLIST:
        case ESEventType::AUTH_CLONE:
        case ESEventType::AUTH_READDIR:
        case ESEventType::AUTH_COPYFILE:
            return true;
        default:
            return false;
        }
    }

    template <typename T>
    const T* detail() const noexcept
    {
        return event ? std::get_if<T>(&*event) : nullptr;
    }
};

// The login name of a user id, read again after 30 s; empty when there is no such user or the entry
// has no name.
std::string usernameForUid(std::uint32_t uid);

// Failures of the event client, numbered as the design numbers them.
enum class ESClientError : std::int32_t {
    alreadyConnected = 1,
    failedEventSubscription = 2,
    ES_NEW_CLIENT_ERR_INVALID_ARGUMENT = 3,
    ES_NEW_CLIENT_ERR_INTERNAL = 4,
    ES_NEW_CLIENT_ERR_NOT_ENTITLED = 5,
    ES_NEW_CLIENT_ERR_NOT_PERMITTED = 6,
    ES_NEW_CLIENT_ERR_NOT_PRIVILEGED = 7,
    ES_NEW_CLIENT_ERR_TOO_MANY_CLIENTS = 8,
    ES_NEW_CLIENT_ERR_UNKNOWN = 9,
};

std::optional<ESClientError> esClientErrorFromRawValue(std::int64_t rawValue) noexcept;
const char* esClientErrorMessage(ESClientError error) noexcept;
// "com_orvanta_vuraviziz_macos_direct_Antivirus.ESClientError"
const char* esClientErrorDomain() noexcept;

class ESClientException : public std::runtime_error {
public:
    explicit ESClientException(ESClientError error)
        : std::runtime_error(esClientErrorMessage(error)), error_(error)
    {
    }
    ESClientError error() const noexcept { return error_; }

private:
    ESClientError error_;
};

} // namespace Antivirus
