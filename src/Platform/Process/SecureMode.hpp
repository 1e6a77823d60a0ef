#pragma once
// Secure mode of the setgid programs (the file-manager extension and the main application).
//
// Such a program is the group's only door, so it trusts nothing of its caller's making. Run with
// a group it did not start with, it reads no environment variable that names a path, a command
// or a root folder (OV_*, XDG_*, HOME: the home folder comes from the password database), uses
// the installed locations only, and gives the group up for good once its group work is done,
// and always before it starts another program or opens a path the user chose.
//
// A setgid program calls enter() first thing in main(); FileSystemLayout and Workspace follow
// active() from then on. Processes that never enter it (root services, tools, test probes) keep
// reading their environment; a test that needs other locations runs the program without setgid.

#include <sys/types.h>

#include <optional>
#include <string>

namespace Platform::SecureMode {

// The process runs with ids it did not start with: the kernel's AT_SECURE, or real, effective
// and saved group (or user) ids that differ.
bool elevated() noexcept;

// Enters secure mode when elevated(); once entered it holds for the process's life, also after
// the group is given up. Returns active().
bool enter() noexcept;
bool active() noexcept;

// The value of an environment variable, unless secure mode is active (then never).
std::optional<std::string> variable(const char* name);

// Gives the group up for good: real, effective and saved gid all become the real gid, checked
// afterwards (and that the group cannot be taken back). Nothing to do when the three already
// agree. False when the kernel refused: the caller must then do nothing further for the user.
bool dropGroup() noexcept;

// Whether the process can still take a group other than its real one back.
bool holdsGroup() noexcept;

// For its lifetime the effective gid is the real one while the saved gid keeps the group, so
// what is done on a path the user named is judged with the user's own rights. Nothing to do
// when real and effective gid agree. ok() is false when the switch failed.
class UserRights {
public:
    UserRights() noexcept;
    ~UserRights();
    UserRights(const UserRights&) = delete;
    UserRights& operator=(const UserRights&) = delete;

    bool ok() const noexcept { return ok_; }

private:
    gid_t restore_ = 0;
    bool switched_ = false;
    bool ok_ = true;
};

} // namespace Platform::SecureMode
