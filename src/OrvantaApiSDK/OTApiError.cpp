/*
 * Makes the client's own errors, prints them, and converts them to and from their coded form.
 * Printing and coding differ on purpose in what they reveal: the printed text holds code and
 * status, while the coded form carries every field, answer bodies included.
 */
#include "OrvantaApiSDK/OTApiError.hpp"

namespace OrvantaApiSDK {

// error and description have the same type and stand side by side, so swapping them at a call
// compiles without complaint.
OTApiError::OTApiError(std::optional<std::string> error, std::optional<std::string> description,
                       std::optional<std::int64_t> statusCode, std::optional<Bytes> data,
                       std::optional<std::string> dataString)
    : error(std::move(error)), statusCode(statusCode), description(std::move(description)), data(std::move(data)),
      dataString(std::move(dataString))
{
}

OTApiError OTApiError::unknown()
{
    return OTApiError("unknown", std::nullopt, std::nullopt);
}

// isNoInternet() compares against this exact code, so the two must change together.
OTApiError OTApiError::noInternet()
{
    return OTApiError("no_internet", "No internet connection", std::nullopt);
}

OTApiError OTApiError::internalServerError()
{
    return OTApiError("internal_server_error", "Server Error", std::nullopt);
}

OTApiError OTApiError::cancelled()
{
    return OTApiError("cancelled", std::nullopt, std::nullopt);
}

std::string OTApiError::printableForm() const
{
    std::string text = "OTApiError(";
    // Tracks whether a separator is needed. With "cancelled" and no status the text is
    // "OTApiError(error: cancelled)", with only status 401 it is "OTApiError(statusCode: 401)",
    // and with neither it is "OTApiError()".
    bool first = true;
    if (error) {
        text += "error: " + *error;
        first = false;
    }
    if (statusCode) {
        text += (first ? "" : ", ") + std::string("statusCode: ") + std::to_string(*statusCode);
    }
    return text + ")";
}

const char* OTApiError::what() const noexcept
{
    return "OTApiError";
}

std::ostream& operator<<(std::ostream& out, const OTApiError& error)
{
    return out << error.printableForm();
}

} // namespace OrvantaApiSDK

using OrvantaApiSDK::OTApiError;

// Each field is optional, so a body lacking some keys still decodes and leaves those fields empty.
OTApiError Support::Coding::Coding<OTApiError>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OTApiError value;
    value.error = c.decodeIfPresent<std::string>("error");
    value.statusCode = c.decodeIfPresent<std::int64_t>("statusCode");
    value.description = c.decodeIfPresent<std::string>("description");
    value.data = c.decodeIfPresent<Data>("data");
    value.dataString = c.decodeIfPresent<std::string>("dataString");
    return value;
}

// The keys must match those in decode(), or a field is lost on the way back. The result includes
// data and dataString, so it does not belong in log lines.
void Support::Coding::Coding<OTApiError>::encode(Encoder& encoder, const OTApiError& value)
{
    auto c = encoder.container();
    c.encodeIfPresent("error", value.error);
    c.encodeIfPresent("statusCode", value.statusCode);
    c.encodeIfPresent("description", value.description);
    c.encodeIfPresent("data", value.data);
    c.encodeIfPresent("dataString", value.dataString);
}
