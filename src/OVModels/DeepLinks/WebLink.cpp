/*
 * Maps the web destinations to the app links of the same name and recognises them in URLs. The
 * path texts live in AppLink alone: path() and appLink() reach it through appCase(), and parse()
 * compares the URL's path with path() of each case in allCases().
 */
#include "OVModels/DeepLinks/WebLink.hpp"

#include "OVModels/DeepLinks/LinkSupport.hpp"

namespace OVModels {

namespace WebLinkDetail {

AppLink::Case appCase(WebLink::Case linkCase)
{
    switch (linkCase) {
    case WebLink::Case::webDedicatedIp:
        return AppLink::Case::webDedicatedIp;
    case WebLink::Case::webVireonId:
        return AppLink::Case::webVireonId;
    case WebLink::Case::webOstrel:
        return AppLink::Case::webOstrel;
    case WebLink::Case::webAntivirus:
        return AppLink::Case::webAntivirus;
    case WebLink::Case::webReferrals:
        return AppLink::Case::webReferrals;
    case WebLink::Case::webAlert:
        return AppLink::Case::webAlert;
    }
    return AppLink::Case::webAlert;
}

} // namespace WebLinkDetail

std::string_view WebLink::path() const noexcept { return AppLink::path(WebLinkDetail::appCase(case_)); }

AppLink WebLink::appLink() const { return AppLink(WebLinkDetail::appCase(case_)); }

const std::vector<WebLink::Case>& WebLink::allCases()
{
    // parse() tries just the cases listed here, so a new enumerator must be added here as well as
    // in appCase().
    static const std::vector<Case> cases{Case::webDedicatedIp, Case::webVireonId, Case::webOstrel,
                                         Case::webAntivirus,   Case::webReferrals, Case::webAlert};
    return cases;
}

DeepLinkResult<WebLink> WebLink::parse(const URL& url)
{
    const auto parts = DeepLinkSupport::components(url);
    if (!parts) {
        return parts.error();
    }
    const auto path = parts.value().path();
    for (auto linkCase : allCases()) {
        // The decoded path must match whole: "/lt/%61lert" decodes to "/lt/alert" and matches,
        // "/lt/alert/" does not.
        if (WebLink(linkCase).path() == path) {
            return WebLink(linkCase);
        }
    }
    return deepLinkError(DeepLinkError::Code::unknownPath);
}

} // namespace OVModels
