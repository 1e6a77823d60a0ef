/*
 * Answers what an extension is called and what its permission screen shows, by switching over the
 * enum values. Texts and videos that differ by macOS version hand three candidates to byEra, which
 * asks runningEra for the current version and calls just the matching one. The permission screens
 * have their own enum, and sysExType leads from a screen to the extension it is for. In most
 * switches the last case breaks out to the final return, so that return belongs to a real case and
 * isn't an error path.
 */
#include "OVModels/Features/SystemExtensions.hpp"

#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Constants/VPNManager.hpp"

#include "Localizations/L10n.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"

namespace OVModels {

namespace {

// Each name covers a range: sequoia is 15 and later, ventura is 13 up to but not including 15, and
// earlier is everything below 13.
enum class Era { sequoia, ventura, earlier };

// Asked anew on every call: the version is never cached.
Era runningEra()
{
    const auto version = Platform::LocaleEnvironment::current()->operatingSystemVersion();
    // The newest threshold is tested first because 15.1 is also at least 13 and would otherwise
    // count as ventura. With this order 14.5 falls through to ventura and 12.6 to earlier.
    if (version.isAtLeast({15, 0, 0})) {
        return Era::sequoia;
    }
    if (version.isAtLeast({13, 0, 0})) {
        return Era::ventura;
    }
    return Era::earlier;
}

// Takes callables instead of finished strings, so only the text for the running version is looked
// up. Each must take no arguments and return something that converts to std::string.
template <class Sequoia, class Ventura, class Earlier>
std::string byEra(Sequoia sequoia, Ventura ventura, Earlier earlier)
{
    switch (runningEra()) {
    case Era::sequoia: return sequoia();
    case Era::ventura: return ventura();
    case Era::earlier: break;
    }
    return earlier();
}

std::string videoName(std::string_view text)
{
    return std::string(text);
}

} // namespace

std::string bundleIdentifier(SysExType type)
{
    switch (type) {
    case SysExType::wireGuard: return Constants::VPN::Manager(Constants::VPN::Manager::wireGuard).bundleIdentifier();
    case SysExType::antivirus: return Constants::Antivirus::bundleIdentifier();
    case SysExType::transparentProxy: return Constants::TransparentProxy::bundleIdentifier();
    case SysExType::dnsProxy: break;
    }
    return Constants::DNSProxy::bundleIdentifier();
}

std::optional<SysExType> sysExTypeFromRawValue(std::string_view rawValue)
{
    // Compares against freshly built identifiers instead of a second list of texts, so reading and
    // writing the raw value can't drift apart.
    for (const auto type : allSysExTypes) {
        if (bundleIdentifier(type) == rawValue) {
            return type;
        }
    }
    return std::nullopt;
}

// The two enums differ in names and order, so a cast can't replace this switch: antivirus is 2
// among the permission types but 1 among the extensions. The screens trelvane and
// webContentBlocker stand for transparentProxy and dnsProxy.
SysExType sysExType(SysExPermissionType type) noexcept
{
    switch (type) {
    case SysExPermissionType::wireGuard: return SysExType::wireGuard;
    case SysExPermissionType::trelvane: return SysExType::transparentProxy;
    case SysExPermissionType::antivirus: return SysExType::antivirus;
    case SysExPermissionType::webContentBlocker: break;
    }
    return SysExType::dnsProxy;
}

std::string title(SysExPermissionType type)
{
    switch (type) {
    case SysExPermissionType::wireGuard: return L10n::Connection::wireguardSetupPermissionTitle();
    case SysExPermissionType::trelvane: return L10n::Trelvane::trelvaneSetupPermissionTitle();
    case SysExPermissionType::antivirus: return L10n::Antivirus::sysexPermissionTitle();
    case SysExPermissionType::webContentBlocker: break;
    }
    return L10n::WebContentBlocker::wcbSetupPermissionTitle();
}

std::string description(SysExPermissionType type)
{
    switch (type) {
    case SysExPermissionType::wireGuard:
        // The functions are passed uncalled, in the order 15 and later, 13 and later, earlier.
        // Nothing in the types tells them apart, so a swap would compile and show the steps for
        // another version.
        return byEra(L10n::Connection::wireguardSequoiaSetupPermissionDescription,
                     L10n::Connection::wireguardVenturaSetupPermissionDescription,
                     L10n::Connection::wireguardSetupPermissionDescription);
    case SysExPermissionType::trelvane:
        return byEra(L10n::Trelvane::trelvaneSequoiaSetupPermissionDescription,
                     L10n::Trelvane::trelvaneVenturaSetupPermissionDescription,
                     L10n::Trelvane::trelvaneSetupPermissionDescription);
    case SysExPermissionType::antivirus:
        return byEra(L10n::Antivirus::sysexSequoiaPermissionDescription, L10n::Antivirus::sysexVenturaPermissionDescription,
                     L10n::Antivirus::sysexPermissionDescription);
    case SysExPermissionType::webContentBlocker: break;
    }
    return byEra(L10n::WebContentBlocker::wcbSequoiaSetupPermissionDescription,
                 L10n::WebContentBlocker::wcbVenturaSetupPermissionDescription,
                 L10n::WebContentBlocker::wcbSetupPermissionDescription);
}

// The type is ignored: every screen shares the antivirus button texts, and only the system version
// changes the result.
std::string approveButtonTitle(SysExPermissionType)
{
    return byEra(L10n::Antivirus::sysexSequoiaButton, L10n::Antivirus::sysexVenturaButton, L10n::Antivirus::sysexButton);
}

std::optional<std::string> learnButtonTitle(SysExPermissionType type)
{
    switch (type) {
    case SysExPermissionType::wireGuard: return L10n::Connection::wireguardSetupLearnAboutWireguardButton();
    case SysExPermissionType::antivirus: return L10n::Antivirus::avPermissionsScreensLearnButtonTitle();
    case SysExPermissionType::trelvane:
    case SysExPermissionType::webContentBlocker: break;
    }
    return std::nullopt;
}

std::string video(SysExPermissionType type)
{
    // Only the video for 15 and later depends on the type; the older two are shared. For
    // antivirus, version 15 gives "sequoiaAntivirusSysExSetupVideo" and version 14 gives
    // "venturaSysExSetupVideo".
    std::string_view sequoia;
    switch (type) {
    case SysExPermissionType::wireGuard: sequoia = "sequoiaWireguardSysExSetupVideo"; break;
    case SysExPermissionType::trelvane: sequoia = "sequoiaTrelvaneSysExSetupVideo"; break;
    case SysExPermissionType::antivirus: sequoia = "sequoiaAntivirusSysExSetupVideo"; break;
    case SysExPermissionType::webContentBlocker: sequoia = "sequoiaWebContentBlockerSysExSetupVideo"; break;
    }
    // Capturing the view by value is enough because it points at a string literal, which lives as
    // long as the program.
    return byEra([sequoia] { return videoName(sequoia); }, [] { return videoName("venturaSysExSetupVideo"); },
                 [] { return videoName("sysExSetupVideo"); });
}

} // namespace OVModels
