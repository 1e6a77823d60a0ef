#pragma once
// Who may use the helper: the main application and nothing else. The caller's executable, read
// through the connection's pinned process, must meet the application's own requirement (its
// path and its digest or its signature by the application's key), so another program of the
// same publisher is refused too.
//
// A caller that is simply another program is refused silently; a check that could not be made
// (the caller has gone, its executable cannot be read or its signature does not validate) is
// refused with one line "Code signing check failed with error: <why>" in the system log, at a
// bounded rate: one line per caller uid and kind of failure a minute (Platform::XPC::RefusalLog).

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/CodeSigning/Requirement.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/PeerIdentity.hpp"
#include "Platform/XPC/RefusalLog.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace PrivilegedHelper {

class HelperAuthorization {
public:
    using SystemLog = std::function<void(const std::string&)>;

    // RequirementError for a requirement that cannot identify a program; std::invalid_argument
    // for a null checker. Lines go to stderr when no log is given.
    HelperAuthorization(std::shared_ptr<Platform::CodeSigning::CodeSigningChecker> checker,
                        Platform::CodeSigning::Requirement applicationRequirement, SystemLog systemLog = nullptr);

    // The connection's peer as the socket named it; a connection without one is refused.
    bool isCallerAllowed(const Platform::XPC::Connection& connection) const;
    bool isCallerAllowed(const std::optional<Platform::XPC::PeerIdentity>& peer) const;

    const Platform::CodeSigning::Requirement& applicationRequirement() const noexcept { return requirement_; }

private:
    std::shared_ptr<Platform::CodeSigning::CodeSigningChecker> checker_;
    Platform::CodeSigning::Requirement requirement_;
    SystemLog systemLog_;
    std::unique_ptr<Platform::XPC::RefusalLog> refusals_;
};

} // namespace PrivilegedHelper
