#pragma once
// An HTTP request kept in the settings store so that it can be sent later (today only the
// connection rating). The record only holds the request; it sends nothing.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

enum class PersistedRequestType : std::int64_t { connectionRating = 0 };

std::int64_t rawValue(PersistedRequestType type);
// Nothing for anything but 0.
std::optional<PersistedRequestType> persistedRequestTypeFromRawValue(std::int64_t rawValue);

// Whether text is an absolute URL: a scheme (a letter, then letters, digits, "+", "-", ".")
// followed by ":" and a non-empty rest made only of characters a URL may hold (no blanks,
// controls or non-ASCII bytes; "%" only before two hexadecimal digits).
bool isAbsoluteURL(std::string_view text) noexcept;

class OVPersistedRequest {
public:
    using Headers = std::map<std::string, std::string>;

    // std::invalid_argument when requestUrl is not an absolute URL.
    OVPersistedRequest(std::string requestUrl, PersistedRequestType type, std::optional<Platform::PropertyListData> body,
                       Headers headers, std::string method);

    const std::string& requestUrl() const noexcept { return requestUrl_; }
    PersistedRequestType type() const noexcept { return type_; }
    const std::optional<Platform::PropertyListData>& body() const noexcept { return body_; }
    const Headers& headers() const noexcept { return headers_; }
    const std::string& method() const noexcept { return method_; }

    // The kind takes no part: it has one case. An absent body differs from an empty one.
    friend bool operator==(const OVPersistedRequest& a, const OVPersistedRequest& b);

private:
    std::string requestUrl_;
    PersistedRequestType type_;
    std::optional<Platform::PropertyListData> body_;
    Headers headers_;
    std::string method_;
};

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
// value}, "method": text}. A requestUrl that is not an absolute URL is dataCorrupted.
template <>
struct Support::Coding::Coding<OVModels::OVPersistedRequest> {
    static OVModels::OVPersistedRequest decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVPersistedRequest& request);
};
