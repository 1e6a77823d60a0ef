// Every link parser on arbitrary text. Beyond not crashing: the parts of an accepted URL build
// a URL with the same parts, and every value a parser accepts builds a link that the same
// parser reads back to an equal value. A broken property aborts.

#include "OVModels/DeepLinks/IncomingURL.hpp"
#include "OVModels/DirectBuild.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace OVModels;

namespace {

// Works like assert but stays active when NDEBUG is defined.
void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Goes from parts to text and back to parts, then compares part by part. The URL text itself is
// not compared, so a different spelling of the same parts is allowed. A URL that does not split
// into parts is skipped.
void checkParts(const URL& url)
{
    const auto parts = URLComponents::fromURL(url);
    if (!parts) {
        return;
    }
    const auto rebuilt = URL::fromString(parts->url().absoluteString());
    require(rebuilt.has_value());
    const auto again = URLComponents::fromURL(*rebuilt);
    require(again.has_value());
    require(again->scheme == parts->scheme && again->host == parts->host && again->port == parts->port);
    require(again->path() == parts->path() && again->pathComponents() == parts->pathComponents());
    require(again->queryItems == parts->queryItems && again->fragment == parts->fragment);
}

// What `parse` accepts, lifted to a link, builds a URL that `parse` reads back to it.
template <typename Parse, typename Make>
void checkRoundTrip(const URL& url, Parse parse, Make make)
{
    const auto first = parse(url);
    if (!first) {
        // A refusal is a valid outcome, but it must come with a message.
        require(!first.error().message.empty());
        return;
    }
    // Both values are lifted to IncomingURL before they are compared, so the parsed types need no
    // comparison of their own here.
    const IncomingURL link = make(first.value());
    const auto second = parse(link.url());
    require(second.hasValue() && make(second.value()) == link);
    (void)link.description();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // Bits 0 and 1 of the first byte pick the global flag and the automation policy: 3 turns on
    // both, 2 only the policy. The global is set again for each input, so nothing carries over
    // from the previous one.
    kDIRECT = (data[0] & 1) != 0;
    const AutomationLinkPolicy policy{(data[0] & 2) != 0};
    // Skips the option byte. The size check above keeps the subtraction from wrapping; a one-byte
    // input gives an empty text.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto url = URL::fromString(text);
    if (!url) {
        return 0;
    }
    checkParts(*url);
    checkRoundTrip(*url, WidgetParameters::parse, IncomingURL::widget);
    checkRoundTrip(*url, HomeWidgetParameters::parse, IncomingURL::homeWidget);
    checkRoundTrip(*url, ShareExtensionParameters::parse, IncomingURL::shareExtension);
    checkRoundTrip(*url, FinderSyncParameters::parse, IncomingURL::finderSync);
    checkRoundTrip(*url, ExternalPurchaseLink::parse, IncomingURL::externalPurchase);
    checkRoundTrip(*url, AppLink::parse, IncomingURL::app);
    checkRoundTrip(*url, WebLink::parse, IncomingURL::web);
    // Binds the policy to a two-argument parser, giving the one-argument form that checkRoundTrip
    // calls. The same policy therefore applies to both the first parse and the second.
    const auto gated = [&](auto parser) { return [parser, policy](const URL& u) { return parser(u, policy); }; };
    checkRoundTrip(*url, gated(AutomationTestLoginCredentials::parse), IncomingURL::automationTestLogin);
    checkRoundTrip(*url, gated(AutomationPauseCredentials::parse),
                   [](const AutomationPauseCredentials& p) { return IncomingURL::automationPause(p.pauseDuration); });
    checkRoundTrip(*url, gated(AutomationSendDiagnosticsParameters::parse), IncomingURL::automationSendDiagnostics);
    // This link is built without any value, so the parsed one is ignored and the check is that the
    // built link is accepted again.
    checkRoundTrip(*url, gated(AutomationClearLogoutLink::parse), [](auto) { return IncomingURL::automationClearLogout(); });
    checkRoundTrip(*url, gated(AutomationDefaultToIkeV2::parse), [](auto) { return IncomingURL::automationDefaultToIkeV2(); });
    checkRoundTrip(*url, gated(AutomationResetVPNProfiles::parse),
                   [](auto) { return IncomingURL::automationResetVPNProfiles(); });
    return 0;
}
