#pragma once
// Request parameters: a dictionary from text keys to JSON values (kept in key order). Every
// parameter record turns into one through asDictionary(): encoded with a default encoder and
// parsed back, so it holds exactly the keys the record wrote; any failure gives an empty one.

#include "OrvantaApiSDK/Bytes.hpp"
#include "Support/Coding/Coding.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace OrvantaApiSDK {

using Parameters = nlohmann::json::object_t;

template <typename Record>
concept ParamsRecord = Support::Coding::Encodable<Record>;

template <ParamsRecord Record>
Parameters asDictionary(const Record& record) noexcept
{
    try {
        const std::string text = Support::Coding::encode(record);
        nlohmann::json parsed = Support::Coding::parseJSON(text);
        if (!parsed.is_object()) {
            return {};
        }
        return parsed.get<Parameters>();
    } catch (...) {
        return {};
    }
}

// JSON text for callers, pretty-printed with sorted keys; nothing when the bytes are not a JSON
// object or list, or the dictionary cannot be written as JSON.
std::optional<std::string> jsonString(const Bytes& data);
std::optional<std::string> jsonString(const Parameters& dictionary);

} // namespace OrvantaApiSDK
