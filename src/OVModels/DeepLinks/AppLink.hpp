#pragma once
// The screens and features of the application a link can open: universal links of the web site
// (paths ending in "-ul"), a few plain paths, the login-code link and the web destinations under
// "/lt/". Recognised by path alone, under any scheme and host, except the login code, which is
// taken only from the application's own links (orvanta://app), so that no other site can log
// the application in with a code of its choosing.

#include "OVModels/DeepLinks/DeepLinkError.hpp"
#include "OVModels/DeepLinks/URL.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

class AppLink {
public:
    static constexpr std::string_view host = "app";
    // The query item that carries the login code.
    static constexpr std::string_view loginCodeItem = "login-code";

    enum class Case {
        loginCode,
        veldana,
        killSwitch,
        trelvane,
        features,
        servers,
        referralsAccount,
        referralsHome,
        referAFriend,
        alert,
        search,
        autoConnect,
        inAppRenewal,
        vpn,
        virIdPhone,
        virIdEmail,
        virIdPersona,
        dedicatedIp,
        notifications,
        protocolSelection,
        createAccount,
        login,
        home,
        antivirus,
        AVExtraTools,
        AVManualScans,
        AVSettings,
        AVRealtimeProtection,
        AVQuarantine,
        AVScheduledScans,
        AVExclusions,
        AVExternalStorage,
        webDedicatedIp,
        webVireonId,
        webOstrel,
        webAntivirus,
        webReferrals,
        webAlert,
    };

    // A case without payload; std::invalid_argument for Case::loginCode (use loginCode()).
    explicit AppLink(Case linkCase);
    static AppLink loginCode(std::string code);

    Case linkCase() const noexcept { return case_; }
    // The login code; none for the other cases.
    std::optional<std::string> code() const;

    // The path of the case ("/search-ul"; "/login-code" without its code).
    std::string_view path() const noexcept { return path(case_); }
    static std::string_view path(Case linkCase) noexcept;
    // The relative URL of the path alone; present for every case.
    std::optional<URL> url() const;
    // Recognised only in the direct build (antivirus and the AV cases).
    static bool isDirectOnly(Case linkCase) noexcept;
    // Every case in declaration order.
    static const std::vector<Case>& allCases();

    // Reads the direct-build flag of the models library at each call.
    static DeepLinkResult<AppLink> parse(const URL& url);
    static std::optional<AppLink> fromURL(const URL& url) { return parse(url).optional(); }

    // The case's name; a login code is never shown.
    std::string description() const;

    friend bool operator==(const AppLink&, const AppLink&) = default;

private:
    AppLink(Case linkCase, std::string code) : case_(linkCase), code_(std::move(code)) {}
    Case case_;
    std::string code_;
};

std::ostream& operator<<(std::ostream& out, const AppLink& link);

} // namespace OVModels
