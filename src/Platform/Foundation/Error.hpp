#pragma once
// An error value of the platform's kind: a domain, a code and a dictionary of details.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Platform {

inline constexpr std::string_view NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";

class Error {
public:
    // Transparent, so keys given as string_view constants find their entries.
    using UserInfo = std::map<std::string, std::any, std::less<>>;

    Error(std::string domain, std::int64_t code, UserInfo userInfo = {});

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const UserInfo& userInfo() const noexcept { return userInfo_; }

    // The text under NSLocalizedDescriptionKey (a std::string or const char*), otherwise the
    // platform's generic sentence naming the domain and code.
    std::string localizedDescription() const;

private:
    std::string domain_;
    std::int64_t code_;
    UserInfo userInfo_;
};

} // namespace Platform
