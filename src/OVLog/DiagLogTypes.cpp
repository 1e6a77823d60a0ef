/*
 * Maps the logger's enums to their texts, levels and file kinds, and tells from a bundle
 * identifier which component is running. The mappings are pure switches without shared state. A
 * line's flag goes through logFlag to its level and, separately, through label to its leading
 * text. A channel's type goes through fileKind, and the resulting kind selects the folder name and
 * the file-name postfix. The process tests without an argument fetch the main bundle's identifier
 * and pass it to the overload that takes one.
 */
#include "OVLog/DiagLogTypes.hpp"

#include "Platform/Bundle/Bundle.hpp"

namespace OVLog {

namespace {

// A case-sensitive search for the part anywhere in the identifier. A missing identifier gives
// false before the optional is dereferenced.
bool identifierContains(const std::optional<std::string>& identifier, std::string_view part)
{
    return identifier && identifier->find(part) != std::string::npos;
}

// Asks the bundle again at each call; nothing is cached here.
std::optional<std::string> mainBundleIdentifier()
{
    return Platform::Bundle::main()->bundleIdentifier();
}

} // namespace

// The returned views point at string literals, so they stay valid for the whole run.
std::string_view name(DiagnosticsLogType type) noexcept
{
    // Without a default label the compiler can warn when a new channel has no case here.
    switch (type) {
    case DiagnosticsLogType::application:
        return "application";
    case DiagnosticsLogType::api:
        return "api";
    case DiagnosticsLogType::appAntivirus:
        return "appAntivirus";
    case DiagnosticsLogType::googleAnalytics:
        return "googleAnalytics";
    case DiagnosticsLogType::restricted:
        return "restricted";
    case DiagnosticsLogType::wireguard:
        return "wireguard";
    case DiagnosticsLogType::dnsProxy:
        return "dnsProxy";
    case DiagnosticsLogType::debug:
        return "debug";
    case DiagnosticsLogType::velqor:
        return "velqor";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

LogFlag logFlag(DiagLogFlag flag) noexcept
{
    switch (flag) {
    case DiagLogFlag::error:
        return LogFlag::error;
    case DiagLogFlag::warning:
        return LogFlag::warning;
    // Takes info, appAction, parameterChange, api and analytics. A kind added to the enum also
    // lands here, without a compiler warning.
    default:
        return LogFlag::info;
    }
}

// Two flags with the same LogFlag cannot differ in level: appAction and info come out equal.
LogLevel logLevel(DiagLogFlag flag) noexcept
{
    return levelForFlag(logFlag(flag));
}

// U+FE0F after a symbol asks for its emoji form. The size of the view counts bytes, not
// characters: in UTF-8 the error label has 5 + 3 + 3 = 11.
std::string_view label(DiagLogFlag flag) noexcept
{
    switch (flag) {
    case DiagLogFlag::error:
        return "Error\u26D4\uFE0F";
    case DiagLogFlag::info:
        return "Info\u2139\uFE0F";
    case DiagLogFlag::warning:
        return "Warning\U0001F932";
    case DiagLogFlag::appAction:
        return "App action\U0001F3AC";
    case DiagLogFlag::parameterChange:
        return "Parameter\u2699\uFE0F";
    case DiagLogFlag::api:
        return "API\U0001F4E9";
    case DiagLogFlag::analytics:
        return "Analytics\U0001F4CA";
    }
    return "";
}

std::string_view folderName(DiagnosticsLogFileKind kind) noexcept
{
    switch (kind) {
    case DiagnosticsLogFileKind::application:
        return "application";
    case DiagnosticsLogFileKind::api:
        return "api";
    case DiagnosticsLogFileKind::appAntivirus:
        return "appAntivirus";
    case DiagnosticsLogFileKind::antivirus:
        return "";
    case DiagnosticsLogFileKind::googleAnalytics:
        return "googleAnalytics";
    case DiagnosticsLogFileKind::restricted:
        return "restricted";
    case DiagnosticsLogFileKind::wireguard:
        return "wireguard";
    case DiagnosticsLogFileKind::dnsProxy:
        return "dnsProxy";
    case DiagnosticsLogFileKind::debug:
        return "debug";
    // No channel type leads to this kind through fileKind.
    case DiagnosticsLogFileKind::vpnStats:
        return "vpnStats";
    case DiagnosticsLogFileKind::velqor:
        return "velqor";
    }
    return "";
}

// DiangosticsLogFileManager cuts ".log" off these texts and compares the rest exactly, so each
// kind needs a postfix of its own. "-av.log" and "-appav.log" stay apart although both end in
// "av.log".
std::string_view postfix(DiagnosticsLogFileKind kind) noexcept
{
    switch (kind) {
    case DiagnosticsLogFileKind::application:
        return "-app.log";
    case DiagnosticsLogFileKind::api:
        return "-api.log";
    case DiagnosticsLogFileKind::appAntivirus:
        return "-appav.log";
    case DiagnosticsLogFileKind::antivirus:
        return "-av.log";
    case DiagnosticsLogFileKind::googleAnalytics:
        return "-ga.log";
    case DiagnosticsLogFileKind::restricted:
        return "-restricted.log";
    case DiagnosticsLogFileKind::wireguard:
        return "-wireguard.log";
    case DiagnosticsLogFileKind::dnsProxy:
        return "-dnsProxy.log";
    case DiagnosticsLogFileKind::debug:
        return "-debug.log";
    case DiagnosticsLogFileKind::vpnStats:
        return "-vpnStats.log";
    case DiagnosticsLogFileKind::velqor:
        return "-velqor.log";
    }
    return ".log";
}

DiagnosticsLogFileKind fileKind(DiagnosticsLogType type, bool antivirusExtension) noexcept
{
    switch (type) {
    case DiagnosticsLogType::application:
        // The extension flag matters for this channel alone; the other types ignore it.
        return antivirusExtension ? DiagnosticsLogFileKind::antivirus : DiagnosticsLogFileKind::application;
    case DiagnosticsLogType::api:
        return DiagnosticsLogFileKind::api;
    case DiagnosticsLogType::appAntivirus:
        return DiagnosticsLogFileKind::appAntivirus;
    case DiagnosticsLogType::googleAnalytics:
        return DiagnosticsLogFileKind::googleAnalytics;
    case DiagnosticsLogType::restricted:
        return DiagnosticsLogFileKind::restricted;
    case DiagnosticsLogType::wireguard:
        return DiagnosticsLogFileKind::wireguard;
    case DiagnosticsLogType::dnsProxy:
        return DiagnosticsLogFileKind::dnsProxy;
    case DiagnosticsLogType::debug:
        return DiagnosticsLogFileKind::debug;
    case DiagnosticsLogType::velqor:
        return DiagnosticsLogFileKind::velqor;
    }
    return DiagnosticsLogFileKind::application;
}

bool isAntivirusExtension(const std::optional<std::string>& bundleIdentifier)
{
    // The leading dot ties the match to the start of an identifier component:
    // "com.x.AntivirusHelper" passes, "com.x.MyAntivirus" does not.
    return identifierContains(bundleIdentifier, ".Antivirus");
}

bool isWireGuardTunnelProcess(const std::optional<std::string>& bundleIdentifier)
{
    // The part after the hyphen tells the three tunnels apart, so "PacketTunnel" alone matches
    // none of them.
    return identifierContains(bundleIdentifier, "PacketTunnel-WireGuard");
}

bool isVelqorTunnelProcess(const std::optional<std::string>& bundleIdentifier)
{
    return identifierContains(bundleIdentifier, "PacketTunnel-Velqor");
}

bool isDNSProxyTunnelProcess(const std::optional<std::string>& bundleIdentifier)
{
    return identifierContains(bundleIdentifier, "PacketTunnel-DNSProxy");
}

bool isAntivirusExtension()
{
    // The optional argument selects the overload above, so this does not call itself.
    return isAntivirusExtension(mainBundleIdentifier());
}

bool isWireGuardTunnelProcess()
{
    return isWireGuardTunnelProcess(mainBundleIdentifier());
}

bool isVelqorTunnelProcess()
{
    return isVelqorTunnelProcess(mainBundleIdentifier());
}

bool isDNSProxyTunnelProcess()
{
    return isDNSProxyTunnelProcess(mainBundleIdentifier());
}

} // namespace OVLog
