/*
 * Maps link paths to application destinations and back through one constant table. Parsing splits
 * the URL, handles the login code first because it alone depends on scheme, host and a query item,
 * and then looks for a row with exactly the same path. Names, paths and the direct-build
 * restriction are read from the same table by using the case's number as the index, so the rows
 * must stay in step with the enumeration in the header.
 */
#include "OVModels/DeepLinks/AppLink.hpp"

#include "OVModels/DeepLinks/LinkSupport.hpp"
#include "OVModels/DirectBuild.hpp"

#include <array>
#include <ostream>
#include <stdexcept>

namespace OVModels {

namespace AppLinkDetail {

// One row per case. The views refer to string literals, so a path handed out by AppLink::path
// stays valid for the whole run of the program.
struct Entry {
    AppLink::Case linkCase;
    std::string_view name;
    std::string_view path;
    bool directOnly;
};

using C = AppLink::Case;

// In the order of the cases; the paths are all distinct.
constexpr std::array<Entry, 38> entries{{
    {C::loginCode, "loginCode", "/login-code", false},
    {C::veldana, "veldana", "/features/vel-dana-ul", false},
    {C::killSwitch, "killSwitch", "/features/kill-switch-ul", false},
    {C::trelvane, "trelvane", "/features/calvessor-ul", false},
    {C::features, "features", "/features-ul", false},
    {C::servers, "servers", "/locations-ul", false},
    {C::referralsAccount, "referralsAccount", "/account/referrals-ul", false},
    {C::referralsHome, "referralsHome", "/home/referrals-ul", false},
    {C::referAFriend, "referAFriend", "/refer-a-friend-ul", false},
    {C::alert, "alert", "/alert/email-ul", false},
    {C::search, "search", "/search-ul", false},
    {C::autoConnect, "autoConnect", "/blog/wifi-vpn-ul", false},
    {C::inAppRenewal, "inAppRenewal", "/settings/account-ul", false},
    {C::vpn, "vpn", "/vpn-ul", false},
    {C::virIdPhone, "virIdPhone", "/vireon-id-ul", false},
    {C::virIdEmail, "virIdEmail", "/vireon-id-ul/email", false},
    {C::virIdPersona, "virIdPersona", "/vireon-id-ul/persona", false},
    {C::dedicatedIp, "dedicatedIp", "/dedicated-ip-ul", false},
    {C::notifications, "notifications", "/notifications-ul", false},
    {C::protocolSelection, "protocolSelection", "/protocol-ul", false},
    {C::createAccount, "createAccount", "/create_account", false},
    {C::login, "login", "/login", false},
    {C::home, "home", "/home", false},
    {C::antivirus, "antivirus", "/antivirus-ul", true},
    {C::AVExtraTools, "AVExtraTools", "/antivirus/extratools-ul", true},
    {C::AVManualScans, "AVManualScans", "/antivirus/manualscans-ul", true},
    {C::AVSettings, "AVSettings", "/antivirus/settings-ul", true},
    {C::AVRealtimeProtection, "AVRealtimeProtection", "/antivirus/rtp-ul", true},
    {C::AVQuarantine, "AVQuarantine", "/antivirus/quarantine-ul", true},
    {C::AVScheduledScans, "AVScheduledScans", "/antivirus/scheduledscans-ul", true},
    {C::AVExclusions, "AVExclusions", "/antivirus/exclusions-ul", true},
    {C::AVExternalStorage, "AVExternalStorage", "/antivirus/externalstorage-ul", true},
    {C::webDedicatedIp, "webDedicatedIp", "/lt/dedicated-ip", false},
    {C::webVireonId, "webVireonId", "/lt/vireon-id", false},
    {C::webOstrel, "webOstrel", "/lt/ostrel", false},
    {C::webAntivirus, "webAntivirus", "/lt/antivirus", false},
    {C::webReferrals, "webReferrals", "/lt/referrals", false},
    {C::webAlert, "webAlert", "/lt/alert", false},
}};

// Relies on the row order: veldana has the value 1 and must be row 1. A new case needs its row at
// the same position, and the array size raised with it, or later cases would get another case's
// path. The index is not checked, so only declared cases may be passed.
const Entry& entry(AppLink::Case linkCase) { return entries[static_cast<std::size_t>(linkCase)]; }

} // namespace AppLinkDetail

AppLink::AppLink(Case linkCase) : case_(linkCase)
{
    // Keeps a login-code link from existing without anyone supplying a code; the private
    // constructor, reached through loginCode(), is the way to make one.
    if (linkCase == Case::loginCode) {
        throw std::invalid_argument("a login-code app link needs its code");
    }
}

AppLink AppLink::loginCode(std::string code) { return AppLink(Case::loginCode, std::move(code)); }

std::optional<std::string> AppLink::code() const
{
    // Decided by the case and not by whether code_ is empty, since the other cases hold an empty
    // string there.
    return case_ == Case::loginCode ? std::optional<std::string>(code_) : std::nullopt;
}

std::string_view AppLink::path(Case linkCase) noexcept { return AppLinkDetail::entry(linkCase).path; }

bool AppLink::isDirectOnly(Case linkCase) noexcept { return AppLinkDetail::entry(linkCase).directOnly; }

const std::vector<AppLink::Case>& AppLink::allCases()
{
    // Taken from the table, so a new row appears here without further work. Built on the first
    // call and kept, so the returned reference stays valid.
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        for (const auto& entry : AppLinkDetail::entries) {
            all.push_back(entry.linkCase);
        }
        return all;
    }();
    return cases;
}

std::optional<URL> AppLink::url() const
{
    // Only the path is set. For a login-code link the code is therefore missing, and the resulting
    // URL cannot be parsed back into the link.
    URLComponents parts;
    parts.setPath(path());
    return parts.url();
}

DeepLinkResult<AppLink> AppLink::parse(const URL& url)
{
    const auto parts = DeepLinkSupport::components(url);
    if (!parts) {
        return parts.error();
    }
    const auto path = parts.value().path();
    if (path == AppLinkDetail::entry(Case::loginCode).path) {
        // Scheme and host are checked before the query is looked at, so a foreign link gets the
        // same error whether or not it carries a code.
        if (parts.value().scheme != DeepLinkSupport::applicationScheme || parts.value().host != host) {
            return deepLinkError(DeepLinkError::Code::untrustedOrigin);
        }
        const auto items = parts.value().queryItems.value_or(std::vector<URLQueryItem>{});
        const auto* item = DeepLinkSupport::firstItem(items, loginCodeItem);
        // An absent item and an item without a value are reported alike.
        if (item == nullptr || !item->value) {
            return deepLinkError(DeepLinkError::Code::missingItem, "login-code with a value");
        }
        return loginCode(*item->value);
    }
    for (const auto& entry : AppLinkDetail::entries) {
        // The whole path must match, so "/vireon-id-ul" does not catch "/vireon-id-ul/email" and
        // the row order has no effect on the search. Skipping the login code keeps it away from
        // the constructor below, which throws for it.
        if (entry.linkCase == Case::loginCode || entry.path != path) {
            continue;
        }
        // The flag is loaded only once a restricted path has matched. The caller then learns that
        // the destination exists but belongs to the direct build, instead of getting unknownPath.
        if (entry.directOnly && !kDIRECT.load()) {
            return deepLinkError(DeepLinkError::Code::directBuildOnly);
        }
        return AppLink(entry.linkCase);
    }
    return deepLinkError(DeepLinkError::Code::unknownPath);
}

std::string AppLink::description() const
{
    std::string text(AppLinkDetail::entry(case_).name);
    if (case_ == Case::loginCode) {
        // Stream output goes through this text too, so printing such a link gives
        // "loginCode(<redacted>)".
        text += "(<redacted>)";
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const AppLink& link) { return out << link.description(); }

} // namespace OVModels
