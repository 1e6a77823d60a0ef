/*
 * Expands a single list of names three times: into one enum class per name, one
 * PlatformErrorBridge specialisation per name, and one array of domain texts. A new marker needs
 * only a new row, and the three results cannot drift apart. The enums have to come before the
 * bridges, because each specialisation names its enum as a template argument. The domain text is
 * made from the row's spelling, so renaming a row also changes the domain its reports carry. The
 * list macro stays defined for whoever includes this header, while the three helper macros are
 * undefined after use.
 */
#pragma once
// Marker errors for the error-report service: each names one failure point of token, keychain,
// log-in, account, credential or database handling, so its reports group apart by type alone.
// Each has the single value `error`, no payload and no message; bridged to the platform's
// error it has the domain "OVModels.<Type>", code 0 and no details. The spellings are the
// report groups' names, "Kechain" and "Featch" included.

#include "OVModels/Logging/ErrorBridging.hpp"

#include "Platform/Foundation/Error.hpp"

#include <array>
#include <string>
#include <string_view>

// The one table of marker types.
#define OVMODELS_MARKER_ERRORS(X)                                                                                      \
    X(CTLCreateTokensJsonError)                                                                                        \
    X(CTLKechainLibError)                                                                                              \
    X(CTLMigrateOldTokenError)                                                                                         \
    X(CTLCryptKeyFetchFromKeychainError)                                                                               \
    X(CTLCryptKeyFetchError)                                                                                           \
    X(CTLTokenNotFoundError)                                                                                           \
    X(CTLTokenCryptError)                                                                                              \
    X(CKSCryptKeySaveToKeychainError)                                                                                  \
    X(LLBadRequestProtectedDataNotAvailable)                                                                           \
    X(UMFeatchUserError)                                                                                               \
    X(CSUnauthorizedWithValidToken)                                                                                    \
    X(CSRenewTokenExpired)                                                                                             \
    X(CASaveTokensOnLoginError)                                                                                        \
    X(CASaveTokensOnLoginThirdPartyError)                                                                              \
    X(CASaveTokensOnLoginWithCodeError)                                                                                \
    X(CASaveUserTokenError)                                                                                            \
    X(ADProtectedDataNotAvailableMigration)                                                                            \
    X(ADTokenFetchAfterMigrationError)                                                                                 \
    X(ADBadFirstRunDetection)                                                                                          \
    X(ADProtectedDataOnFirstRun)                                                                                       \
    X(ATPMErrorFeatchVpnCreds)                                                                                         \
    X(VCCGetVpnServicePswRef)                                                                                          \
    X(VCCGetVpnServiceAccount)                                                                                         \
    X(VCCVpnServiceCredentials)                                                                                        \
    X(VCCCredsIsBlank)                                                                                                 \
    X(VCCGetTokensError)                                                                                               \
    X(RIDatabaseInitializationError)                                                                                   \
    X(CrashReportTestError)

namespace OVModels {

// Takes one name and declares a type of its own for it. The enum is scoped, so every marker can
// call its value error without a clash, and a value of one marker does not convert to another. For
// CTLTokenCryptError the row becomes an enum class of that name with the value
// CTLTokenCryptError::error, and the bridge below maps it to the domain
// "OVModels.CTLTokenCryptError" with code 0.
#define OVMODELS_DECLARE_MARKER_ERROR(Type) enum class Type { error };
// A name listed twice would define the same enum twice and fail to compile, so the domains built
// from the list are free of duplicates. The types must be complete in namespace OVModels at this
// point, ahead of the second expansion. The array further down takes its length from the rows, so
// no count has to be kept in step when the list grows.
OVMODELS_MARKER_ERRORS(OVMODELS_DECLARE_MARKER_ERROR)
#undef OVMODELS_DECLARE_MARKER_ERROR

#define OVMODELS_BRIDGE_MARKER_ERROR(Type)                                                                             \
    template <>                                                                                                        \
    struct PlatformErrorBridge<Type> {                                                                                 \
        static Platform::Error bridge(const Type&) { return Platform::Error("OVModels." #Type, 0); }                   \
    };
OVMODELS_MARKER_ERRORS(OVMODELS_BRIDGE_MARKER_ERROR)
#undef OVMODELS_BRIDGE_MARKER_ERROR

// Every marker's domain, in table order.
#define OVMODELS_MARKER_ERROR_DOMAIN(Type) std::string_view("OVModels." #Type),
inline constexpr std::array markerErrorDomains{OVMODELS_MARKER_ERRORS(OVMODELS_MARKER_ERROR_DOMAIN)};
#undef OVMODELS_MARKER_ERROR_DOMAIN

} // namespace OVModels
