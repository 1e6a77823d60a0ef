/*
 * Turns any captured exception into a Platform::Error made of a domain and a code. defaultNSError
 * looks for connection and promise errors first and passes the rest to nsError, which tries the
 * typed mapping and then a generic fallback. The type is found by rethrowing the exception_ptr and
 * catching it again, so a null pointer is answered before any rethrow.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/ServiceErrorConversion.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerRights.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"
#include "Support/Promise/PromiseError.hpp"

#include <optional>
#include <string>

namespace Antivirus {

// The numbers are written out so that reordering the enumeration does not change the codes;
// fileDoesNotExist, for example, is 4. A value outside the enumeration gets unknownErrorCode.
std::int64_t quarantineErrorCode(QuarantineServiceError error) noexcept
{
    switch (error) {
    case QuarantineServiceError::fileWithSameNameExist: return 1;
    case QuarantineServiceError::notEnoughDiscSpace: return 2;
    case QuarantineServiceError::incompatibleOSVersion: return 3;
    case QuarantineServiceError::fileDoesNotExist: return 4;
    case QuarantineServiceError::failedToWriteToDatabase: return 5;
    case QuarantineServiceError::invalidArgument: return 6;
    }
    return unknownErrorCode;
}

namespace {

// The typed mapping, when the error is of a type the extension names.
std::optional<Platform::Error> knownError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Platform::Error& e) {
        return e;
    } catch (const CallerNotPermitted& e) {
        return e.error();
    } catch (const AntivirusServiceError& e) {
        return Platform::Error(std::string(AntivirusServiceError::errorDomain), e.errorCode());
    } catch (const QuarantineServiceException& e) {
        return Platform::Error(std::string(quarantineServiceErrorDomain), quarantineErrorCode(e.error()));
    } catch (const OVAVRealmModels::AntivirusRealmConfigurationException& e) {
        return Platform::Error(std::string(OVAVRealmModels::AntivirusRealmConfigurationError::errorDomain),
                               e.error().errorCode());
    } catch (const RansomwareServiceError& e) {
        return Platform::Error(std::string(RansomwareServiceError::errorDomain), e.errorCode());
    } catch (...) {
        // Swallowing the unlisted type is what lets nsError go on to its fallback; the
        // exception_ptr still holds the exception for another rethrow.
        return std::nullopt;
    }
}

// The exception's own text takes the place where the typed mapping puts the domain, so a
// std::runtime_error("disk full") becomes the error "disk full" with unknownErrorCode. Exceptions
// not derived from std::exception keep the default text.
Platform::Error unknown(const std::exception_ptr& error)
{
    std::string text = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    return Platform::Error(std::move(text), unknownErrorCode);
}

} // namespace

Platform::Error nsError(std::exception_ptr error)
{
    if (!error) {
        return Platform::Error("unknown error", unknownErrorCode);
    }
    if (auto known = knownError(error)) {
        return *known;
    }
    return unknown(error);
}

Platform::Error defaultNSError(std::exception_ptr error)
{
    if (!error) {
        return Platform::Error("unknown error", unknownErrorCode);
    }
    try {
        std::rethrow_exception(error);
    } catch (const XPCConnectionError& e) {
        // An unknown connection error that carries a cause is replaced by that cause; without one
        // it is reported under the connection domain like the other cases, with the enumerator's
        // value as its code.
        if (e.errorCase() == XPCConnectionError::Case::unknownError && e.underlying()) {
            return *e.underlying();
        }
        return Platform::Error(std::string(XPCConnectionError::errorDomain), static_cast<std::int64_t>(e.errorCase()));
    } catch (const Support::PromiseError& e) {
        return Platform::Error("Support.PromiseError", static_cast<std::int64_t>(e.code()));
    } catch (...) {
    }
    // Reached for types not caught above; the same exception_ptr is examined again there.
    return nsError(error);
}

} // namespace Antivirus
