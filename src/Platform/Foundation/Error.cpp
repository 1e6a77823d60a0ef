/*
 * Carries an error's domain, code and details, and finds the text to show for them.
 */
#include "Platform/Foundation/Error.hpp"

#include <utility>

namespace Platform {

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
{
}

std::string Error::localizedDescription() const
{
    if (const auto it = userInfo_.find(NSLocalizedDescriptionKey); it != userInfo_.end()) {
        if (const auto* text = std::any_cast<std::string>(&it->second)) {
            return *text;
        }
        // any_cast matches only the exact stored type, so C strings need their own test; a null
        // one falls through to the generic sentence.
        if (const auto* text = std::any_cast<const char*>(&it->second); text && *text) {
            return *text;
        }
    }
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

} // namespace Platform
