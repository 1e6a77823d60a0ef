#pragma once
// Where the diagnostic channels of the running component write, and how a channel is built.
//
// Base folder, first match wins:
//  1. the antivirus extension: the parent of the engine update folder stored under
//     "avSysEx_updateFolderPath" in the suite "Q4XW8ZT2RB.com.orvanta.vpn.direct"; none while
//     the key holds no text. The value comes from a settings file, so the folder must be
//     absolute, free of "." and "..", and strictly inside an allowed root (the product's
//     folder in the system's application-support folder, or the application group's container); it is then opened
//     below that root without following links. A refused value gives no base folder and a
//     reason for the caller to report.
//  2. the direct build's WireGuard and Velqor tunnels: the system log folder of "Orvanta"
//     ("/Library/Orvanta/logs/"), with its trailing separator;
//  3. otherwise the application group's container with "logs" appended; none without one.
// The path is percent-decoded (a malformed escape gives no base folder). A channel's folder is
// the base folder itself for kind `antivirus` and "<base>/<kind's folder>" for every other.
// No link is followed below the allowed root (1), the log folder's parent (2) or the container
// (3): other users' programs can write there.

#include "OVLog/DiagChannel.hpp"
#include "OVLog/DiagLogTypes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class Clock;
class UserDefaults;
} // namespace Platform

namespace OVLog {

inline constexpr std::string_view antivirusSettingsSuiteName = "Q4XW8ZT2RB.com.orvanta.vpn.direct";
inline constexpr std::string_view updateFolderPathKey = "avSysEx_updateFolderPath";

// The container of the application group "<team prefix><application group>", worked out once
// per main bundle and root; none when the main bundle has no identifier.
std::optional<std::filesystem::path> groupContainerURL();

// What the channels need to know about the running component. current() reads it from the
// platform; tests build their own.
struct DiagLogEnvironment {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::filesystem::path> groupContainer;
    // "/Library/Orvanta/logs/" of the design.
    std::filesystem::path directTunnelLogsFolder;
    bool direct = true;
    // The suite holding "avSysEx_updateFolderPath"; read only in the antivirus extension, null
    // when it cannot be opened.
    std::shared_ptr<Platform::UserDefaults> settings;
    // Where the antivirus extension's folder may lie (strictly inside one of them).
    std::vector<std::filesystem::path> antivirusFolderRoots;
    std::shared_ptr<Platform::Clock> clock;

    static DiagLogEnvironment current();
};

// A base folder: the path the channels report and how it is opened.
struct DiagBaseFolder {
    std::string path;
    std::filesystem::path trusted;
    std::vector<std::string> below;

    friend bool operator==(const DiagBaseFolder&, const DiagBaseFolder&) = default;
};

struct DiagBaseFolderResult {
    std::optional<DiagBaseFolder> folder;
    // Why a stored folder setting was refused; empty when nothing was refused.
    std::string refusal;
};

// The base folder of the component (rules above), already percent-decoded.
DiagBaseFolderResult logsBaseFolderPath(const DiagLogEnvironment& environment);

// "<container>/logs" with the container as its trusted part: the setgid user programs share the
// container, so "logs" is never followed through a link. None when the path does not decode.
std::optional<DiagBaseFolder> containerLogsFolder(const std::filesystem::path& container);

// The antivirus extension's base folder for an engine update folder setting.
DiagBaseFolderResult antivirusBaseFolder(std::string_view updateFolderPath,
                                         const std::vector<std::filesystem::path>& allowedRoots);

// URL-style percent decoding; none for a "%" without two hexadecimal digits or a result that
// is not UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

// The channel of `kind` in `base`: a file manager with the kind's postfix keeping 3 files, a
// file logger rolling every 86,400 s or at 10 MiB with the diagnostics formatter (`formatter`
// replaces it), on its own queue.
std::shared_ptr<DiagChannel> makeChannelLog(DiagnosticsLogFileKind kind, const DiagBaseFolder& base,
                                            std::shared_ptr<Platform::Clock> clock,
                                            std::shared_ptr<const DiagLogFormatterProtocol> formatter = nullptr);
// The same on the component's base folder; none without one.
std::shared_ptr<DiagChannel> makeChannelLog(DiagnosticsLogFileKind kind, const DiagLogEnvironment& environment);

// The settings of every channel file.
inline constexpr std::chrono::seconds channelRollingFrequency{86'400};
inline constexpr std::uint64_t channelMaximumFileSize = 10'485'760;
inline constexpr std::size_t channelMaximumNumberOfLogFiles = 3;

} // namespace OVLog
