/*
 * Holds the out-of-line parts of the event types: the path of a newly created file, the login name
 * an event carries, and the translation of client failures between numbers, enum values and text.
 * The pieces do not depend on each other. The name lookup alone keeps state, a small process-wide
 * table behind a mutex.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEvent.hpp"

#include <pwd.h>

#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Antivirus {

ESEventCreate ESEventCreate::newFile(const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        return {name, true};
    }
    // The root directory already ends in a slash: "/" and "a" give "/a", while "/tmp" and "a" fall
    // through to the last line and give "/tmp/a".
    if (directory.back() == '/') {
        return {directory + name, true};
    }
    return {directory + "/" + name, true};
}

std::string usernameForUid(std::uint32_t uid)
{
    // Every event carries its user's name and a lookup reads the user database, so a name is kept
    // for a while; it only labels the event.
    struct Known {
        std::string name;
        std::chrono::steady_clock::time_point at;
    };
    static constexpr auto keptFor = std::chrono::seconds(30);
    static constexpr std::size_t kept = 256;
    // Never destroyed: events may still be made while the process exits.
    static auto* const mutex = new std::mutex;
    static auto* const names = new std::unordered_map<std::uint32_t, Known>;
    const auto now = std::chrono::steady_clock::now();
    {
        // Held for the table only, not for the lookup below, so a slow user database does not
        // block threads whose name is known. Two threads may look up the same id at once; the
        // later result overwrites the earlier.
        std::lock_guard lock(*mutex);
        if (const auto it = names->find(uid); it != names->end() && now - it->second.at < keptFor) {
            return it->second.name;
        }
    }
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings point into this buffer, hence the copy into name. An entry too big for
    // it makes the call fail and leaves the name empty.
    std::vector<char> buffer(16384);
    std::string name;
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name) {
        name = found->pw_name;
    }
    std::lock_guard lock(*mutex);
    // Emptied whole at 256 names, so the table never grows past that. Empty names are stored too,
    // which spares a lookup per event for an unknown id.
    if (names->size() >= kept) {
        names->clear();
    }
    names->insert_or_assign(uid, Known{name, now});
    return name;
}

std::optional<ESClientError> esClientErrorFromRawValue(std::int64_t rawValue) noexcept
{
    // Checked before narrowing to 32 bits, so 4294967297 is refused instead of becoming 1. The
    // bounds are the first and last enumerators and must move with them.
    if (rawValue < 1 || rawValue > 9) {
        return std::nullopt;
    }
    return static_cast<ESClientError>(rawValue);
}

const char* esClientErrorMessage(ESClientError error) noexcept
{
    switch (error) {
    case ESClientError::alreadyConnected:
        return "ES client already connected.";
    case ESClientError::failedEventSubscription:
        return "Failed to subscribe to events.";
    case ESClientError::ES_NEW_CLIENT_ERR_INVALID_ARGUMENT:
        return "Invalid argument to es_new_client(); client or handler was null.";
    case ESClientError::ES_NEW_CLIENT_ERR_INTERNAL:
        return "Failed to connect to the Endpoint Security subsystem.";
    case ESClientError::ES_NEW_CLIENT_ERR_NOT_ENTITLED:
        return "Extension is missing an entitlement.";
    case ESClientError::ES_NEW_CLIENT_ERR_NOT_PERMITTED:
        return "The caller is not permitted to connect. They lack Transparency, Consent, and Control (TCC) approval "
               "form the user (Full Disk access).";
    case ESClientError::ES_NEW_CLIENT_ERR_NOT_PRIVILEGED:
        return "Extension is not running as root.";
    case ESClientError::ES_NEW_CLIENT_ERR_TOO_MANY_CLIENTS:
        return "Exceeded maximum number of simultaneously-connected ES clients.";
    case ESClientError::ES_NEW_CLIENT_ERR_UNKNOWN:
        return "Got unknown ES_NEW_CLIENT_RESULT_ERR.";
    }
    // Reached only by a value outside the enum.
    return "Got unknown ES_NEW_CLIENT_RESULT_ERR.";
}

const char* esClientErrorDomain() noexcept
{
    return "com_orvanta_vuraviziz_macos_direct_Antivirus.ESClientError";
}

} // namespace Antivirus
