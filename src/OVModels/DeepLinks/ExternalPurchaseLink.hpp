#pragma once
// A purchase completed outside the application: the host "purchase" with a path component
// "success" anywhere in its path. The query is not read. One case, `success`.

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace OVModels {

class ExternalPurchaseLink {
public:
    static constexpr std::string_view host = "purchase";

    static ExternalPurchaseLink success() { return ExternalPurchaseLink(); }

    static DeepLinkResult<ExternalPurchaseLink> parse(const URL& url);
    static std::optional<ExternalPurchaseLink> fromURL(const URL& url) { return parse(url).optional(); }

    friend bool operator==(const ExternalPurchaseLink&, const ExternalPurchaseLink&) = default;

private:
    ExternalPurchaseLink() = default;
};

} // namespace OVModels

template <>
struct std::hash<OVModels::ExternalPurchaseLink> {
    std::size_t operator()(const OVModels::ExternalPurchaseLink&) const noexcept { return 1; }
};
