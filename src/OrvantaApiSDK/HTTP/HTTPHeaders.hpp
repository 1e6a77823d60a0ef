#pragma once
// Request and response header fields in the order set; names compare without regard to case.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OrvantaApiSDK::HTTP {

class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    // Replaces every field of that name (the first keeps its place) or appends one.
    void update(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }

    const std::vector<Field>& fields() const noexcept { return fields_; }
    bool empty() const noexcept { return fields_.empty(); }

    static bool sameName(std::string_view a, std::string_view b) noexcept;

private:
    std::vector<Field> fields_;
};

} // namespace OrvantaApiSDK::HTTP
