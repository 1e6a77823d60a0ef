// The account records' decoders and the pass-phrase decryption on arbitrary input: no crash, no
// leak, no undefined behaviour, whatever the text.

#include "OVModels/Account/AccountEnums.hpp"
#include "OVModels/Account/OVAPILoginRecords.hpp"
#include "OVModels/Account/OVAPIUser.hpp"
#include "OVModels/Crypto/AESEncryption.hpp"
#include "OVModels/Crypto/OTTokens.hpp"
#include "OVModels/Dates/ISO8601.hpp"
#include "Support/Coding/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

// The decoded value is thrown away, as only the decoding itself is exercised. A DecodingError is
// the expected answer to bad text; an exception of another type is not caught here and ends the
// fuzz run.
template <typename T>
void tryDecode(std::string_view text, const Support::Coding::DecodingOptions& options)
{
    try {
        (void)Support::Coding::decode<T>(text, options);
    } catch (const Support::Coding::DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Built on the first input and reused for later ones, so the date strategy is set up just
    // once.
    static const Support::Coding::DecodingOptions options = [] {
        Support::Coding::DecodingOptions o;
        o.dateDecodingStrategy = OVModels::defaultISO8601();
        return o;
    }();
    using namespace OVModels;
    tryDecode<OVAPIUser>(text, options);
    tryDecode<OVAPISubscription>(text, options);
    tryDecode<OVAPITokens>(text, options);
    tryDecode<OVAPIReward>(text, options);
    tryDecode<OVAPIExternalPlans>(text, options);
    tryDecode<OVAPILoginWithCodeCredentials>(text, options);
    tryDecode<OVAPINotificationAuthorization>(text, options);
    tryDecode<OVAPIPublicKey>(text, options);
    tryDecode<UserAccountAgeStatus>(text, options);
    // This type is decoded with default options, without the ISO 8601 date strategy used above.
    tryDecode<OTTokens>(text, {});

    // The first line is the pass phrase, the rest the base64 text.
    const auto newline = text.find('\n');
    // The input "key\nQUJD" gives the pass phrase "key" and the body "QUJD". Without a newline the
    // whole input is the body, so short inputs still reach the decryption.
    const auto passphrase = newline == std::string_view::npos ? std::string_view() : text.substr(0, newline);
    const auto body = newline == std::string_view::npos ? text : text.substr(newline + 1);
    std::fflush(stdout);
    (void)AESEncryption().decrypt(body, passphrase);
    return 0;
}
