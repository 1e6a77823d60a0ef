/*
 * Pins the exact text that Error and SecurityStatus hand back. Error takes its description from
 * its user info when that holds text and otherwise builds a sentence from domain and code, while
 * SecurityStatus looks a number up and may have no answer. Strings are compared whole, so even the
 * curly apostrophe matters.
 */
#include "Platform/Foundation/Error.hpp"
#include "Platform/Security/SecurityStatus.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace Platform;

TEST(Error, LocalizedDescriptionPrefersTheUserInfoText)
{
    const Error described("Domain", 7, {{std::string(NSLocalizedDescriptionKey), std::string("Described.")}});
    EXPECT_EQ(described.localizedDescription(), "Described.");
    EXPECT_EQ(described.domain(), "Domain");
    EXPECT_EQ(described.code(), 7);

    // With no user info, the fallback sentence carries the domain and the signed code, here
    // -25300.
    const Error plain(std::string(NSOSStatusErrorDomain), -25300);
    EXPECT_EQ(plain.localizedDescription(),
              "The operation couldn\u2019t be completed. (NSOSStatusErrorDomain error -25300.)");

    // The key is present but holds the integer 5, so finding the key is not enough: a value that
    // isn't text leads to the fallback.
    const Error notText("Domain", 1, {{std::string(NSLocalizedDescriptionKey), 5}});
    EXPECT_EQ(notText.localizedDescription(), "The operation couldn\u2019t be completed. (Domain error 1.)");
}

TEST(SecurityStatus, KnownCodesHaveTheFrameworksTextOthersNone)
{
    struct Case {
        std::int32_t status;
        std::optional<std::string> message;
    };
    // Zero counts as a known status with its own text. The last five rows must give no message at
    // all rather than an empty or generic one, and they include both ends of the 32-bit range.
    const Case cases[] = {
        {0, "No error."},
        {-25300, "The specified item could not be found in the keychain."},
        {-25299, "The specified item already exists in the keychain."},
        {-25293, "The user name or passphrase you entered is not correct."},
        {-25291, "No keychain is available. You may need to restart your computer."},
        {-25308, "User interaction is not allowed."},
        {-34018, "A required entitlement isn't present."},
        {-128, "User canceled the operation."},
        {-50, "One or more parameters passed to a function were not valid."},
        {-108, "Failed to allocate memory."},
        {-26275, "Unable to decode the provided data."},
        {1, std::nullopt},
        {-1, std::nullopt},
        {-25321, std::nullopt},
        {INT32_MIN, std::nullopt},
        {INT32_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(SecurityStatus::errorMessage(c.status), c.message);
    }
}
