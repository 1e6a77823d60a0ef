#pragma once
// The one error of the API client: the backend's own error body, or one of the four errors
// the client makes itself (no connection, cancelled, server error, unknown).
//
// Its printable form (printableForm(), operator<<) shows the code and the HTTP status only: `data` and `dataString`
// may carry answer bodies and never reach it.

#include "OrvantaApiSDK/Bytes.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <exception>
#include <ostream>
#include <optional>
#include <string>

namespace OrvantaApiSDK {

class OTApiError : public std::exception {
public:
    OTApiError() = default;
    // Note the argument order, which differs from the order of the properties.
    OTApiError(std::optional<std::string> error, std::optional<std::string> description,
               std::optional<std::int64_t> statusCode, std::optional<Bytes> data = std::nullopt,
               std::optional<std::string> dataString = std::nullopt);

    std::optional<std::string> error;
    std::optional<std::int64_t> statusCode;
    std::optional<std::string> description;
    std::optional<Bytes> data;
    std::optional<std::string> dataString;

    bool isUnauthorized() const noexcept { return statusCode == 401; }
    bool isTwoFactorAuthenticationError() const noexcept { return statusCode == 423; }
    bool isNoInternet() const noexcept { return error == "no_internet"; }

    static OTApiError unknown();
    static OTApiError noInternet();
    static OTApiError internalServerError();
    static OTApiError cancelled();

    // "OTApiError(error: <code>, statusCode: <status>)", absent parts left out.
    std::string printableForm() const;
    // A fixed text: the fields may change while another thread reads it.
    const char* what() const noexcept override;
};

std::ostream& operator<<(std::ostream& out, const OTApiError& error);

} // namespace OrvantaApiSDK

template <>
struct Support::Coding::Coding<OrvantaApiSDK::OTApiError> {
    static OrvantaApiSDK::OTApiError decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OrvantaApiSDK::OTApiError& value);
};
