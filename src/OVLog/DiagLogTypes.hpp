#pragma once
// The channels of the diagnostic logger, the kinds of their lines and the kinds of channel
// file, and the process tests that decide which channels a component has.

#include "OVLog/LogLevel.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVLog {

// The channels of DiagLog.
enum class DiagnosticsLogType { application, api, appAntivirus, googleAnalytics, restricted, wireguard, dnsProxy, debug, velqor };

inline constexpr DiagnosticsLogType allDiagnosticsLogTypes[] = {
    DiagnosticsLogType::application, DiagnosticsLogType::api,       DiagnosticsLogType::appAntivirus,
    DiagnosticsLogType::googleAnalytics, DiagnosticsLogType::restricted, DiagnosticsLogType::wireguard,
    DiagnosticsLogType::dnsProxy,    DiagnosticsLogType::debug,     DiagnosticsLogType::velqor,
};

std::string_view name(DiagnosticsLogType type) noexcept;

// The kind of one diagnostic line.
enum class DiagLogFlag { error, info, warning, appAction, parameterChange, api, analytics };

// error 1, warning 2, every other kind info 4: no line is written as debug or verbose.
LogFlag logFlag(DiagLogFlag flag) noexcept;
// The level the flag-to-level rule gives for logFlag(flag).
LogLevel logLevel(DiagLogFlag flag) noexcept;
// The text that leads the line ("Error⛔️", "Infoℹ️", ...).
std::string_view label(DiagLogFlag flag) noexcept;

// The kinds of channel file; each has a folder inside the base folder and a postfix that ends
// its file names.
enum class DiagnosticsLogFileKind {
    application,
    api,
    appAntivirus,
    antivirus,
    googleAnalytics,
    restricted,
    wireguard,
    dnsProxy,
    debug,
    vpnStats,
    velqor,
};

// Empty for `antivirus`, whose files lie in the base folder itself.
std::string_view folderName(DiagnosticsLogFileKind kind) noexcept;
// "-app.log", "-api.log", ...
std::string_view postfix(DiagnosticsLogFileKind kind) noexcept;
// The kind a channel's files have; the antivirus extension's application channel is `antivirus`.
DiagnosticsLogFileKind fileKind(DiagnosticsLogType type, bool antivirusExtension) noexcept;

// Process tests on a main-bundle identifier; false without one.
bool isAntivirusExtension(const std::optional<std::string>& bundleIdentifier);
bool isWireGuardTunnelProcess(const std::optional<std::string>& bundleIdentifier);
bool isVelqorTunnelProcess(const std::optional<std::string>& bundleIdentifier);
bool isDNSProxyTunnelProcess(const std::optional<std::string>& bundleIdentifier);

// The same tests on the running process's main bundle.
bool isAntivirusExtension();
bool isWireGuardTunnelProcess();
bool isVelqorTunnelProcess();
bool isDNSProxyTunnelProcess();

} // namespace OVLog
