#include "OVModels/Engagement/OVPersistedRequest.hpp"

#include <stdexcept>
#include <utility>

namespace OVModels {

std::int64_t rawValue(PersistedRequestType type) { return static_cast<std::int64_t>(type); }

std::optional<PersistedRequestType> persistedRequestTypeFromRawValue(std::int64_t rawValue)
{
    if (rawValue == 0) {
        return PersistedRequestType::connectionRating;
    }
    return std::nullopt;
}

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Unreserved and reserved characters; "%" is checked apart.
bool isURLCharacter(char c)
{
    if (isAlpha(c) || isDigit(c)) {
        return true;
    }
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

} // namespace

bool isAbsoluteURL(std::string_view text) noexcept
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() || !isAlpha(text[0])) {
        return false;
    }
    for (const char c : text.substr(1, colon - 1)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!isURLCharacter(text[i])) {
            return false;
        }
    }
    return true;
}

OVPersistedRequest::OVPersistedRequest(std::string requestUrl, PersistedRequestType type,
                                       std::optional<Platform::PropertyListData> body, Headers headers, std::string method)
    : requestUrl_(std::move(requestUrl)), type_(type), body_(std::move(body)), headers_(std::move(headers)),
      method_(std::move(method))
{
    if (!isAbsoluteURL(requestUrl_)) {
        throw std::invalid_argument("OVPersistedRequest: the request URL is not an absolute URL");
    }
}

bool operator==(const OVPersistedRequest& a, const OVPersistedRequest& b)
{
    return a.requestUrl_ == b.requestUrl_ && a.body_ == b.body_ && a.headers_ == b.headers_ && a.method_ == b.method_;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::OVPersistedRequest Coding<OVModels::OVPersistedRequest>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto requestUrl = container.decode<std::string>("requestUrl");
    if (!OVModels::isAbsoluteURL(requestUrl)) {
        throw container.nestedDecoder("requestUrl").dataCorrupted("Invalid URL string.");
    }
    const auto type = container.decode<OVModels::PersistedRequestType>("type");
    std::optional<Platform::PropertyListData> body;
    if (auto data = container.decodeIfPresent<Data>("body")) {
        body = std::move(data->bytes);
    }
    auto headers = container.decode<OVModels::OVPersistedRequest::Headers>("headers");
    auto method = container.decode<std::string>("method");
    return OVModels::OVPersistedRequest(std::move(requestUrl), type, std::move(body), std::move(headers), std::move(method));
}

void Coding<OVModels::OVPersistedRequest>::encode(Encoder& encoder, const OVModels::OVPersistedRequest& request)
{
    auto container = encoder.container();
    container.encode("requestUrl", request.requestUrl());
    container.encode("type", request.type());
    if (request.body()) {
        container.encode("body", Data{*request.body()});
    }
    container.encode("headers", request.headers());
    container.encode("method", request.method());
}

} // namespace Support::Coding
