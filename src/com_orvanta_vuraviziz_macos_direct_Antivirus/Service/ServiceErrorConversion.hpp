#pragma once
// How a failure inside the extension reaches the application: a {domain, code} error without
// details. nsError names the extension's own error types by domain and their cases by code;
// defaultNSError is the general conversion used where no typed mapping is wanted (ping, the
// error reports sent to the application).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"

#include "Platform/Foundation/Error.hpp"

#include <cstdint>

#include <exception>
#include <string_view>

namespace Antivirus {

inline constexpr std::string_view quarantineServiceErrorDomain = "Orvanta.QuarantineServiceError";
// Code of an error that names no case of a known type.
inline constexpr std::int64_t unknownErrorCode = -9999;

// AntivirusServiceError, QuarantineServiceException, AntivirusRealmConfigurationException and
// RansomwareServiceError by their domains and codes; anything else with its description as the
// domain and -9999. A Platform::Error passes as it is; a null pointer counts as unknown.
Platform::Error nsError(std::exception_ptr error);

// A Platform::Error (thrown as such) unchanged; XPCConnectionError in its domain with the case's
// position; Support::PromiseError in "Support.PromiseError"; the types nsError knows as there;
// anything else as nsError does.
Platform::Error defaultNSError(std::exception_ptr error);

// The code of a quarantine failure (1 to 5 as designed; 6 for a refused argument).
std::int64_t quarantineErrorCode(QuarantineServiceError error) noexcept;

} // namespace Antivirus
