#pragma once
// The file manager's scan request: the host "findersync" with the bare query item "scan".
// The selection itself travels in the settings, never in the link. One case, `scan`.

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace OVModels {

class FinderSyncParameters {
public:
    static constexpr std::string_view host = "findersync";

    static FinderSyncParameters scan() { return FinderSyncParameters(); }

    // Needs an item "scan" without a value among the query items; "scan=" or "scan=1" does
    // not count, other items beside it do not matter.
    static DeepLinkResult<FinderSyncParameters> parse(const URL& url);
    static std::optional<FinderSyncParameters> fromURL(const URL& url) { return parse(url).optional(); }

    friend bool operator==(const FinderSyncParameters&, const FinderSyncParameters&) = default;

private:
    FinderSyncParameters() = default;
};

} // namespace OVModels

template <>
struct std::hash<OVModels::FinderSyncParameters> {
    std::size_t operator()(const OVModels::FinderSyncParameters&) const noexcept { return 0; }
};
