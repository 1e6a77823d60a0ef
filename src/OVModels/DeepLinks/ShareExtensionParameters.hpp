#pragma once
// The text the share extension hands over: the value of the first "url" item of the host
// "shareextension", taken as given (no URL syntax is checked in it).

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

struct ShareExtensionParameters {
    static constexpr std::string_view host = "shareextension";

    std::string url;

    static DeepLinkResult<ShareExtensionParameters> parse(const URL& link);
    static std::optional<ShareExtensionParameters> fromURL(const URL& link) { return parse(link).optional(); }

    friend bool operator==(const ShareExtensionParameters&, const ShareExtensionParameters&) = default;
};

} // namespace OVModels
