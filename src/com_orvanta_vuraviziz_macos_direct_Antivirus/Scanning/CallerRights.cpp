#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerRights.hpp"

#include "Platform/XPC/PeerIdentity.hpp"

#include <grp.h>

#include <algorithm>

#ifndef OV_ADMINISTRATORS_GROUP
#define OV_ADMINISTRATORS_GROUP "sudo"
#endif

namespace Antivirus {

namespace {

std::optional<gid_t> groupNamed(std::string_view name)
{
    if (name.empty()) {
        return std::nullopt;
    }
    const std::string text(name);
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    while (::getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 22)) {
        buffer.resize(buffer.size() * 2);
    }
    return found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
}

} // namespace

std::string_view defaultAdministratorsGroup() noexcept { return OV_ADMINISTRATORS_GROUP; }

CallerRights CallerRights::of(const Platform::XPC::PeerIdentity& peer, std::string_view administratorsGroup)
{
    CallerRights rights{peer.uid(), peer.gid(), peer.groups(), false};
    // Membership by the caller's own credentials, never by the group's member list: a user added
    // to the group since it logged in has not got the group yet, one removed keeps it until then,
    // exactly as the kernel sees it for files.
    const auto admins = groupNamed(administratorsGroup);
    rights.administrator = rights.isRoot() || (admins && rights.isMemberOf(*admins));
    return rights;
}

bool CallerRights::isMemberOf(gid_t group) const noexcept
{
    return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

Platform::Error notPermittedError(const std::string& what)
{
    return Platform::Error(std::string(callerRightsErrorDomain), notPermittedCode,
                           {{std::string(Platform::NSLocalizedDescriptionKey), "Not permitted: " + what}});
}

} // namespace Antivirus
