#pragma once
// The web destinations under "/lt/", recognised by path alone under any scheme and host, in
// every build.

#include "OVModels/DeepLinks/AppLink.hpp"
#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace OVModels {

class WebLink {
public:
    // The first component of every web path.
    static constexpr std::string_view webPathComponent = "lt";

    enum class Case { webDedicatedIp, webVireonId, webOstrel, webAntivirus, webReferrals, webAlert };

    explicit constexpr WebLink(Case linkCase) : case_(linkCase) {}

    Case linkCase() const noexcept { return case_; }
    // The path of the app link of the same name ("/lt/alert").
    std::string_view path() const noexcept;
    // The app link of the same name.
    AppLink appLink() const;
    static const std::vector<Case>& allCases();

    static DeepLinkResult<WebLink> parse(const URL& url);
    static std::optional<WebLink> fromURL(const URL& url) { return parse(url).optional(); }

    friend bool operator==(const WebLink&, const WebLink&) = default;

private:
    Case case_;
};

} // namespace OVModels

template <>
struct std::hash<OVModels::WebLink> {
    std::size_t operator()(const OVModels::WebLink& link) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(link.linkCase()));
    }
};
