/*
 * Renders raw bytes or a parameter dictionary as JSON text indented by two spaces, and returns
 * nullopt instead of throwing when that fails.
 */
#include "OrvantaApiSDK/Params.hpp"

namespace OrvantaApiSDK {

std::optional<std::string> jsonString(const Bytes& data)
{
    try {
        const auto parsed = Support::Coding::parseJSON(textOf(data));
        // A bare value such as 5 or "a" parses but is refused; {} and [] are accepted.
        if (!parsed.is_object() && !parsed.is_array()) {
            return std::nullopt;
        }
        return parsed.dump(2);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> jsonString(const Parameters& dictionary)
{
    // dump throws on strings that are not valid UTF-8, so it has to stay inside the try.
    try {
        return nlohmann::json(dictionary).dump(2);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace OrvantaApiSDK
