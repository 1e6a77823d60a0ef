#pragma once
// An HTTP request kept in the settings store so that it can be sent later (today only the
// connection rating). The record only holds the request; it sends nothing.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace OrvantaApiSDK {
class OTApiHostData;
}

namespace OVModels {

enum class PersistedRequestType : std::int64_t { connectionRating = 0 };

std::int64_t rawValue(PersistedRequestType type);
// Nothing for anything but 0.
std::optional<PersistedRequestType> persistedRequestTypeFromRawValue(std::int64_t rawValue);

// Whether text is an absolute URL: a scheme (a letter, then letters, digits, "+", "-", ".")
// followed by ":" and a non-empty rest made only of characters a URL may hold (no blanks,
// controls or non-ASCII bytes; "%" only before two hexadecimal digits).
bool isAbsoluteURL(std::string_view text) noexcept;

// "Authorization", "Proxy-Authorization" and "Cookie", in any letter case.
bool isCredentialHeader(std::string_view name) noexcept;

class OVPersistedRequest {
public:
    using Headers = std::map<std::string, std::string>;

    // std::invalid_argument when requestUrl is not an absolute URL, or when a credential header
    // rides on anything but an https URL without user-info (a kept bearer token must not be
    // replayable in clear text or to a host the URL's user part disguises).
    OVPersistedRequest(std::string requestUrl, PersistedRequestType type, std::optional<Platform::PropertyListData> body,
                       Headers headers, std::string method);

    const std::string& requestUrl() const noexcept { return requestUrl_; }
    PersistedRequestType type() const noexcept { return type_; }
    const std::optional<Platform::PropertyListData>& body() const noexcept { return body_; }
    const Headers& headers() const noexcept { return headers_; }
    const std::string& method() const noexcept { return method_; }

    // True only for an https URL without user-info whose host (and port, when one is written)
    // is one of the four the host data names. A replayer asks this first and sends nothing else.
    bool mayBeSentTo(const OrvantaApiSDK::OTApiHostData& hostData) const;

    // The kind takes no part: it has one case. An absent body differs from an empty one.
    friend bool operator==(const OVPersistedRequest& a, const OVPersistedRequest& b);

private:
    std::string requestUrl_;
    PersistedRequestType type_;
    std::optional<Platform::PropertyListData> body_;
    Headers headers_;
    std::string method_;
};

// Method, scheme, host and path, header names and the body's size; never a header value, the
// body, the query or user-info.
std::ostream& operator<<(std::ostream& out, const OVPersistedRequest& request);
void PrintTo(const OVPersistedRequest& request, std::ostream* out);

template <>
struct RawRepresentation<PersistedRequestType> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const PersistedRequestType& type) { return OVModels::rawValue(type); }
    static std::optional<PersistedRequestType> fromRawValue(const RawValue& raw)
    {
        return persistedRequestTypeFromRawValue(raw);
    }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::PersistedRequestType> : OVModels::RawValueCoding<OVModels::PersistedRequestType> {};

// {"requestUrl": text, "type": 0, "body": Base64 text (left out when absent), "headers": {name:
// value}, "method": text}. A requestUrl that is not an absolute URL, or a credential header
// the URL may not carry, is dataCorrupted.
template <>
struct Support::Coding::Coding<OVModels::OVPersistedRequest> {
    static OVModels::OVPersistedRequest decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVPersistedRequest& request);
};
