/*
 * Decides whether the process runs with more rights than its user, and lets it lay aside an extra
 * group. enter() records the finding in one process-wide flag, which from then on makes variable()
 * answer none, so it has to run before the first variable is read. dropGroup gives the group up
 * for good, while UserRights lays it aside for one scope.
 */
#include "Platform/Process/SecureMode.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace Platform::SecureMode {

namespace {

// Nothing here clears it: after dropGroup the environment is still the one the caller supplied.
std::atomic<bool> secureModeEntered{false};

bool secureModeIdsDiffer() noexcept
{
    gid_t realGid = 0, effectiveGid = 0, savedGid = 0;
    uid_t realUid = 0, effectiveUid = 0, savedUid = 0;
    // Ids that cannot be read count as different, so a failure leads to the stricter mode.
    if (::getresgid(&realGid, &effectiveGid, &savedGid) != 0 || ::getresuid(&realUid, &effectiveUid, &savedUid) != 0) {
        return true;
    }
    return realGid != effectiveGid || realGid != savedGid || realUid != effectiveUid || realUid != savedUid;
}

} // namespace

bool elevated() noexcept
{
    return ::getauxval(AT_SECURE) != 0 || secureModeIdsDiffer();
}

bool enter() noexcept
{
    if (elevated()) {
        secureModeEntered.store(true);
    }
    return active();
}

bool active() noexcept
{
    return secureModeEntered.load();
}

std::optional<std::string> variable(const char* name)
{
    if (active()) {
        return std::nullopt;
    }
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool holdsGroup() noexcept
{
    gid_t realGid = 0, effectiveGid = 0, savedGid = 0;
    if (::getresgid(&realGid, &effectiveGid, &savedGid) != 0) {
        return true;
    }
    return effectiveGid != realGid || savedGid != realGid;
}

bool dropGroup() noexcept
{
    gid_t realGid = 0, effectiveGid = 0, savedGid = 0;
    if (::getresgid(&realGid, &effectiveGid, &savedGid) != 0) {
        return false;
    }
    if (effectiveGid == realGid && savedGid == realGid) {
        return true;
    }
    // Noted before the change, for the test below: with real 1000, effective 1000 and saved 50 it
    // is 50.
    const gid_t held = effectiveGid != realGid ? effectiveGid : savedGid;
    // glibc applies the change to every thread of the process.
    if (::setresgid(realGid, realGid, realGid) != 0) {
        return false;
    }
    if (holdsGroup()) {
        return false;
    }
    // Root could take any group back; anyone else must no longer reach the one given up.
    if (::geteuid() != 0 && ::setegid(held) == 0) {
        ::setresgid(realGid, realGid, realGid);
        return false;
    }
    return true;
}

UserRights::UserRights() noexcept
{
    gid_t realGid = 0, effectiveGid = 0, savedGid = 0;
    if (::getresgid(&realGid, &effectiveGid, &savedGid) != 0) {
        ok_ = false;
        return;
    }
    if (effectiveGid == realGid) {
        return;
    }
    restore_ = effectiveGid;
    // The saved gid keeps the group, so it can be taken back at the end of the scope.
    if (::setresgid(static_cast<gid_t>(-1), realGid, effectiveGid) != 0) {
        ok_ = false;
        return;
    }
    // Set only after a successful switch, so the destructor leaves the ids alone in the other
    // cases.
    switched_ = true;
}

// Taking the group back relies on the saved gid, so dropGroup must not run inside the scope.
UserRights::~UserRights()
{
    if (switched_) {
        ::setresgid(static_cast<gid_t>(-1), restore_, static_cast<gid_t>(-1));
    }
}

} // namespace Platform::SecureMode
