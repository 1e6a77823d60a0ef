#pragma once
// Who asked, as the connection's credentials say, and what that allows. Being the main application
// is not being root: the application runs for whichever user started it, so a request is judged by
// that user's rights. Switches that act on the whole machine are for root and members of the
// administrators' group; quarantined items for the user whose file was taken (and those two);
// requested paths are walked with the user's own rights (CallerFileAccess).

#include "Platform/Foundation/Error.hpp"

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::XPC {
class PeerIdentity;
}

namespace Antivirus {

inline constexpr std::string_view callerRightsErrorDomain = "Antivirus.CallerRights";
// The code of a refused request: EPERM.
inline constexpr std::int64_t notPermittedCode = 1;

// The administrators' group of the build (the build setting OV_ADMINISTRATORS_GROUP, "sudo" by
// default).
std::string_view defaultAdministratorsGroup() noexcept;

struct CallerRights {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // Root, or a member of the administrators' group when the request was judged.
    bool administrator = true;

    // The service's own rights, for work nobody asked for.
    static CallerRights service() { return CallerRights{}; }
    // The peer's connect-time credentials; `administratorsGroup` is looked up by name now, so a
    // group made or changed since start counts as it is.
    static CallerRights of(const Platform::XPC::PeerIdentity& peer, std::string_view administratorsGroup);

    bool isRoot() const noexcept { return uid == 0; }
    bool isMemberOf(gid_t group) const noexcept;
    // None: every quarantined item; else only the items of this owner.
    std::optional<uid_t> quarantineOwner() const noexcept
    {
        return administrator ? std::nullopt : std::optional<uid_t>(uid);
    }
};

// What a refused request answers: {callerRightsErrorDomain, notPermittedCode} with `what` in words.
Platform::Error notPermittedError(const std::string& what);

// Thrown where a request reaches something its caller may not touch.
class CallerNotPermitted : public std::runtime_error {
public:
    explicit CallerNotPermitted(const std::string& what) : std::runtime_error(what) {}
    Platform::Error error() const { return notPermittedError(what()); }
};

} // namespace Antivirus
