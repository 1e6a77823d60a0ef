/*
 * Flattens a parameter dictionary into escaped key and value pairs and joins them to a query or
 * form body, or writes it as a JSON body. Nested lists and objects are walked recursively, and
 * escaping happens once, at the leaves. The request is changed in place: the HTTP method decides
 * where URL-encoded parameters go, and a Content-Type that is already set stays.
 */
#include "OrvantaApiSDK/URLEncoding.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace OrvantaApiSDK {

namespace {

// Bytes from 0x80 up match none of the ranges, so a multi-byte UTF-8 character becomes one escape
// per byte.
bool keptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~' || c == '/' || c == '?';
}

std::string scalarText(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "1" : "0";
    // Taken out directly because dump() would put quotes around the text; numbers go through
    // dump() below.
    case nlohmann::json::value_t::string: return value.get<std::string>();
    default: return value.dump();
    }
}

// The key grows unescaped on the way down: {"a":{"b":[1]}} reaches the leaf as "a[b][]" and comes
// out as "a%5Bb%5D%5B%5D=1". An empty list or object adds no pair.
void components(const std::string& key, const nlohmann::json& value,
                std::vector<std::pair<std::string, std::string>>& out)
{
    if (value.is_object()) {
        for (const auto& [nested, inner] : value.items()) {
            components(key + "[" + nested + "]", inner, out);
        }
    } else if (value.is_array()) {
        for (const auto& inner : value) {
            components(key + "[]", inner, out);
        }
    } else {
        out.emplace_back(percentEscapeQueryComponent(key), percentEscapeQueryComponent(scalarText(value)));
    }
}

} // namespace

std::string percentEscapeQueryComponent(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and index
        // outside the digit table. As unsigned it gives 12 and 3, hence "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::string queryString(const Parameters& parameters)
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& [key, value] : parameters) {
        components(key, value, parts);
    }
    std::string query;
    for (const auto& [key, value] : parts) {
        if (!query.empty()) {
            query += '&';
        }
        query += key + "=" + value;
    }
    return query;
}

void urlEncode(HTTP::URLRequest& request, const std::optional<Parameters>& parameters)
{
    if (!parameters || parameters->empty()) {
        return;
    }
    const std::string& method = request.httpMethod;
    if (method == "GET" || method == "HEAD" || method == "DELETE") {
        // Checked before the query is built, so the request is unchanged when this throws.
        if (!request.url) {
            throw std::invalid_argument("parameters for a request without a URL");
        }
        const std::string query = queryString(*parameters);
        auto& existing = request.url->percentEncodedQuery;
        existing = existing ? *existing + "&" + query : query;
    } else {
        if (!request.headers.contains("Content-Type")) {
            request.headers.update("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
        }
        request.httpBody = bytesOf(queryString(*parameters));
    }
}

void jsonEncode(HTTP::URLRequest& request, const std::optional<Parameters>& parameters)
{
    // Unlike urlEncode(), an empty dictionary is not skipped here and sends "{}". The body is
    // written to text before the headers are touched, so a failure there leaves the request as it
    // was.
    if (!parameters) {
        return;
    }
    // Throws for text that is not UTF-8: the request then fails before it is sent.
    const std::string body = nlohmann::json(*parameters).dump();
    if (!request.headers.contains("Content-Type")) {
        request.headers.update("Content-Type", "application/json");
    }
    request.httpBody = bytesOf(body);
}

} // namespace OrvantaApiSDK
