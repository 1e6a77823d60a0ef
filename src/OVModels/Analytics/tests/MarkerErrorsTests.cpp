/*
 * Checks that the marker error types turn into platform errors with the domain, code and user info
 * a report can be grouped by. The list macro and markerErrorDomains are both compared by position
 * with expectedTypes, so the three must agree in order as well as in names. The second test spells
 * one domain out in full, independently of the loop's string building.
 */
#include "OVModels/Analytics/MarkerErrors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;

// The report groups' names as the error-report service knows them.
const std::vector<std::string> expectedTypes = {
    "CTLCreateTokensJsonError", "CTLKechainLibError", "CTLMigrateOldTokenError", "CTLCryptKeyFetchFromKeychainError",
    "CTLCryptKeyFetchError", "CTLTokenNotFoundError", "CTLTokenCryptError", "CKSCryptKeySaveToKeychainError",
    "LLBadRequestProtectedDataNotAvailable", "UMFeatchUserError", "CSUnauthorizedWithValidToken", "CSRenewTokenExpired",
    "CASaveTokensOnLoginError", "CASaveTokensOnLoginThirdPartyError", "CASaveTokensOnLoginWithCodeError",
    "CASaveUserTokenError", "ADProtectedDataNotAvailableMigration", "ADTokenFetchAfterMigrationError",
    "ADBadFirstRunDetection", "ADProtectedDataOnFirstRun", "ATPMErrorFeatchVpnCreds", "VCCGetVpnServicePswRef",
    "VCCGetVpnServiceAccount", "VCCVpnServiceCredentials", "VCCCredsIsBlank", "VCCGetTokensError",
    "RIDatabaseInitializationError", "CrashReportTestError",
};

TEST(MarkerErrorsTest, EveryTypeBridgesToItsOwnDomainWithCodeZero)
{
// The list macro applies BRIDGE to its types in list order. The comma after the last one is legal
// in a braced list.
#define BRIDGE(Type) bridgedError(Type::error),
    const std::vector<Platform::Error> bridged{OVMODELS_MARKER_ERRORS(BRIDGE)};
#undef BRIDGE
    // ASSERT ends the test on a size mismatch, because the loop uses one index for all three
    // containers and would read past the shorter one.
    ASSERT_EQ(bridged.size(), expectedTypes.size());
    ASSERT_EQ(markerErrorDomains.size(), expectedTypes.size());
    std::set<std::string> domains;
    for (std::size_t i = 0; i < bridged.size(); ++i) {
        EXPECT_EQ(bridged[i].domain(), "OVModels." + expectedTypes[i]);
        EXPECT_EQ(markerErrorDomains[i], "OVModels." + expectedTypes[i]);
        EXPECT_EQ(bridged[i].code(), 0);
        EXPECT_TRUE(bridged[i].userInfo().empty()) << expectedTypes[i];
        domains.insert(bridged[i].domain());
    }
    // Two different types never meet in one group.
    EXPECT_EQ(domains.size(), 28U);
}

TEST(MarkerErrorsTest, TokenNotFound)
{
    const auto error = bridgedError(CTLTokenNotFoundError::error);
    EXPECT_EQ(error.domain(), "OVModels.CTLTokenNotFoundError");
    EXPECT_EQ(error.code(), 0);
    EXPECT_NE(error.domain(), bridgedError(CTLTokenCryptError::error).domain());
    EXPECT_EQ(CrashReportTestError::error, CrashReportTestError::error);
}

} // namespace
