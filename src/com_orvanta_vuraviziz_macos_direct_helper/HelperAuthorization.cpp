/*
 * Turns a connection's peer identity into a yes or no by having the code-signing checker compare
 * the process with the application's requirement. The connection overload only extracts the
 * identity; the other one decides, and passes the failures worth reporting to the rate-limited
 * refusal log.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperAuthorization.hpp"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace PrivilegedHelper {

using Platform::CodeSigning::Refusal;

HelperAuthorization::HelperAuthorization(std::shared_ptr<Platform::CodeSigning::CodeSigningChecker> checker,
                                         Platform::CodeSigning::Requirement applicationRequirement,
                                         SystemLog systemLog)
    : checker_(std::move(checker)), requirement_(std::move(applicationRequirement)), systemLog_(std::move(systemLog))
{
    if (!checker_) {
        throw std::invalid_argument("HelperAuthorization: the code-signing checker is null");
    }
    requirement_.validate();
    if (!systemLog_) {
        systemLog_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    }
    // Built last because it is given the log function, which must have its stderr fallback by now.
    refusals_ = std::make_unique<Platform::XPC::RefusalLog>(systemLog_);
}

bool HelperAuthorization::isCallerAllowed(const Platform::XPC::Connection& connection) const
{
    return isCallerAllowed(connection.peerIdentity());
}

bool HelperAuthorization::isCallerAllowed(const std::optional<Platform::XPC::PeerIdentity>& peer) const
{
    if (!peer) {
        // With no peer there is no uid, so -1 takes its place and all unknown callers count as one
        // for the rate limit.
        refusals_->report(static_cast<uid_t>(-1), "unknown caller",
                          "Code signing check failed with error: the caller's identity is unknown");
        return false;
    }
    const auto verdict = checker_->checkProcess(*peer, requirement_);
    // There is no default label, so compilers that warn about unhandled enumerators point out a
    // new Refusal value. Until it is given a case, such a value falls through to the report and is
    // refused.
    switch (verdict.refusal) {
    case Refusal::none:
        return true;
    // Another program: refused, nothing to report.
    case Refusal::wrongPath:
    case Refusal::wrongHash:
        return false;
    case Refusal::invalidRequirement:
    case Refusal::untrustedCaller:
    case Refusal::processGone:
    case Refusal::unreadable:
    case Refusal::missingSignature:
    case Refusal::badSignature:
        break;
    }
    refusals_->report(peer->uid(), Platform::CodeSigning::toString(verdict.refusal),
                      "Code signing check failed with error: " + verdict.message);
    return false;
}

} // namespace PrivilegedHelper
