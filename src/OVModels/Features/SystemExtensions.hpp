#pragma once
// The four system extensions the main application works with, named by bundle identifier, and
// their permission screens with texts, buttons and setup videos. Texts that depend on the
// operating-system version ask the running version on every call.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

enum class SysExType { wireGuard, antivirus, transparentProxy, dnsProxy };

inline constexpr std::array<SysExType, 4> allSysExTypes{SysExType::wireGuard, SysExType::antivirus,
                                                       SysExType::transparentProxy, SysExType::dnsProxy};

// The raw value: the main application's bundle identifier and the extension's suffix.
std::string bundleIdentifier(SysExType type);
inline std::string rawValue(SysExType type) { return bundleIdentifier(type); }
// The first case whose identifier is exactly the text; nothing otherwise.
std::optional<SysExType> sysExTypeFromRawValue(std::string_view rawValue);

enum class SysExPermissionType { wireGuard, trelvane, antivirus, webContentBlocker };

inline constexpr std::array<SysExPermissionType, 4> allSysExPermissionTypes{
    SysExPermissionType::wireGuard, SysExPermissionType::trelvane, SysExPermissionType::antivirus,
    SysExPermissionType::webContentBlocker};

SysExType sysExType(SysExPermissionType type) noexcept;
std::string title(SysExPermissionType type);
// How to approve the extension on the running version (15 or later, 13 or later, earlier).
std::string description(SysExPermissionType type);
std::string approveButtonTitle(SysExPermissionType type);
// Only the WireGuard and antivirus screens have a learn button.
std::optional<std::string> learnButtonTitle(SysExPermissionType type);
// The resource name of the setup video.
std::string video(SysExPermissionType type);

} // namespace OVModels
