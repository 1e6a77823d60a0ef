/*
 * Decides in which folder a diagnostics channel writes and puts the channel together.
 * DiagLogEnvironment::current collects the facts about the process, logsBaseFolderPath picks a
 * base folder from them, and makeChannelLog adds the folder of the log kind and joins file
 * manager, formatter, logger and queue. A base folder travels as a full path together with the
 * starting folder and the component names below it, and these have to stay in step. Where no base
 * folder can be determined, there is no channel.
 */
#include "OVLog/DiagChannelFiles.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVLog/DiagnosticsLogFormatter.hpp"
#include "Platform/Text/PercentEncoding.hpp"
#include "OVLog/LoggingHelpers.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/Text/Utf8.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <algorithm>
#include <mutex>

namespace OVLog {

namespace fs = std::filesystem;

namespace {

// Splits at slashes and drops empty components: "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// Builds an absolute path from the first `count` parts, which must not exceed the number there
// are. A count of 0 gives "/".
std::string joined(const std::vector<std::string>& parts, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += '/';
        path += parts[i];
    }
    return path.empty() ? "/" : path;
}

std::optional<std::string> decodedPath(const std::string& path)
{
    auto decoded = removingPercentEncoding(path);
    // A decoded "%00" is turned down because file calls taking C strings would stop at it and use
    // a shorter path.
    if (!decoded || decoded->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return decoded;
}

// A system folder: only its last component is below its (root-owned) parent.
std::optional<DiagBaseFolder> systemFolder(const std::string& path)
{
    const auto decoded = decodedPath(path);
    if (!decoded) {
        return std::nullopt;
    }
    const auto split = LogFolder::at(*decoded);
    return DiagBaseFolder{*decoded, split.trusted, split.below};
}


// A kind without a folder name is labelled "antivirus"; its files go straight into the base
// folder.
std::string channelLabel(DiagnosticsLogFileKind kind)
{
    const auto folder = folderName(kind);
    return "com.orvanta.OVLog.diagnostics." + std::string(folder.empty() ? std::string_view("antivirus") : folder);
}

} // namespace

// "<container>/logs": the setgid user programs share the container, so "logs" is never followed.
std::optional<DiagBaseFolder> containerLogsFolder(const fs::path& container)
{
    // The container is decoded by itself and again with "logs" appended, so both paths have the
    // same form when they are split: "/g%20c" becomes "/g c" and "/g c/logs".
    const auto decodedContainer = decodedPath(container.string());
    const auto decoded = decodedPath((container / "logs").string());
    if (!decodedContainer || !decoded) {
        return std::nullopt;
    }
    const auto split = LogFolder::under(*decodedContainer, *decoded);
    return DiagBaseFolder{*decoded, split.trusted, split.below};
}

std::optional<std::string> removingPercentEncoding(std::string_view text)
{
    return Platform::PercentEncoding::decodedText(text);
}

// The answer is cached for the current pair of main bundle and file system root, and worked out
// again when either changes. A failed lookup is cached too, so it is not repeated for the same
// pair.
std::optional<fs::path> groupContainerURL()
{
    static std::mutex mutex;
    // Holding the bundle keeps it alive, so a new bundle cannot turn up at the same address and be
    // taken for the cached one.
    static std::shared_ptr<const Platform::Bundle> cachedBundle;
    static fs::path cachedRoot;
    static std::optional<fs::path> cached;

    const auto bundle = Platform::Bundle::main();
    const auto root = Platform::FileSystemLayout::root();
    std::lock_guard lock(mutex);
    if (cachedBundle != bundle || cachedRoot != root) {
        cachedBundle = bundle;
        cachedRoot = root;
        try {
            cached = Platform::FileSystemLayout::groupContainer(BundleUtils::teamIdentifierPrefix() +
                                                               BundleUtils::applicationGroup());
        } catch (const std::exception&) {
            // Without this, the container of the previous bundle or root would be returned for the
            // new one.
            cached.reset();
        }
    }
    return cached;
}

DiagLogEnvironment DiagLogEnvironment::current()
{
    DiagLogEnvironment environment;
    environment.bundleIdentifier = Platform::Bundle::main()->bundleIdentifier();
    environment.groupContainer = groupContainerURL();
    environment.directTunnelLogsFolder = Platform::FileSystemLayout::systemLogs("Orvanta");
    environment.direct = kDIRECT.load();
    // The product's own folder, never the whole of the system's data folder: root creates the
    // log folder there and writes into it.
    environment.antivirusFolderRoots.push_back(Platform::FileSystemLayout::applicationSupport() / "Orvanta");
    // Comes after the product's folder, and antivirusBaseFolder takes the first root that matches.
    if (environment.groupContainer) {
        environment.antivirusFolderRoots.push_back(*environment.groupContainer);
    }
    // Settings are opened for the antivirus extension alone, as no other branch of
    // logsBaseFolderPath reads them. A failure leaves them null, which leads to no folder there.
    if (isAntivirusExtension(environment.bundleIdentifier)) {
        try {
            environment.settings = Platform::UserDefaults::suite(std::string(antivirusSettingsSuiteName));
        } catch (const std::exception&) {
            environment.settings = nullptr;
        }
    }
    environment.clock = Platform::Clock::current();
    return environment;
}

// The base is the parent of the update folder and must lie in one of the roots. With the root
// "/data/Orvanta", the path "/data/Orvanta/engine/bases" gives the folder "/data/Orvanta/engine"
// with "engine" below the root.
DiagBaseFolderResult antivirusBaseFolder(std::string_view updateFolderPath, const std::vector<fs::path>& allowedRoots)
{
    DiagBaseFolderResult result;
    // Leaves the folder unset and quotes the path as it was given, before decoding.
    auto refuse = [&](const std::string& why) {
        result.refusal = "the engine update folder \"" + std::string(updateFolderPath) + "\" " + why;
        return result;
    };
    if (updateFolderPath.empty() || updateFolderPath.front() != '/') {
        return refuse("is not an absolute path");
    }
    const auto decoded = removingPercentEncoding(updateFolderPath);
    if (!decoded) {
        return refuse("cannot be percent-decoded");
    }
    if (decoded->find('\0') != std::string::npos) {
        return refuse("holds a NUL character");
    }
    const auto parts = components(*decoded);
    // Checked after decoding, so "%2e%2e" is caught as well. It has to come before the comparison
    // with the roots, which works on names alone and would let "/data/Orvanta/../x" pass as
    // inside.
    for (const auto& part : parts) {
        if (part == "." || part == "..") {
            return refuse("holds a \".\" or \"..\" component");
        }
    }
    // A path of slashes alone has no parts, and the subtraction below would wrap around.
    if (parts.empty()) {
        return refuse("has no parent folder");
    }
    const auto parentCount = parts.size() - 1;
    for (const auto& root : allowedRoots) {
        // Whole components are compared, so "/data/Orvanta2/x" does not count as inside
        // "/data/Orvanta". The length test comes first because std::equal would otherwise read
        // past the parts. It uses the parent's length, so an update folder that is the root itself
        // is refused.
        const auto rootParts = components(root.lexically_normal().string());
        // The base may be the root itself: an engine folder directly in the product's folder.
        if (parentCount < rootParts.size() || !std::equal(rootParts.begin(), rootParts.end(), parts.begin())) {
            continue;
        }
        result.folder = DiagBaseFolder{
            joined(parts, parentCount), root,
            std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()),
                                     parts.begin() + static_cast<std::ptrdiff_t>(parentCount))};
        return result;
    }
    std::string roots;
    for (const auto& root : allowedRoots) {
        roots += roots.empty() ? "" : " or ";
        roots += root.string();
    }
    return refuse("does not lie inside " + (roots.empty() ? std::string("an allowed folder") : roots));
}

// The extension is tested first, then the tunnel processes of a direct build, and everything else
// uses the group container. A refusal text is given only when an update folder is set but not
// acceptable; a missing setting or container gives an empty result.
DiagBaseFolderResult logsBaseFolderPath(const DiagLogEnvironment& environment)
{
    const auto& identifier = environment.bundleIdentifier;
    if (isAntivirusExtension(identifier)) {
        if (!environment.settings) {
            return {};
        }
        std::optional<std::string> value;
        try {
            value = environment.settings->string(std::string(updateFolderPathKey));
        } catch (const std::exception&) {
            return {};
        }
        if (!value) {
            return {};
        }
        return antivirusBaseFolder(*value, environment.antivirusFolderRoots);
    }
    if (environment.direct && (isWireGuardTunnelProcess(identifier) || isVelqorTunnelProcess(identifier))) {
        auto path = environment.directTunnelLogsFolder.string();
        if (path.empty() || path.back() != '/') {
            path += '/';
        }
        return {systemFolder(path), {}};
    }
    if (!environment.groupContainer) {
        return {};
    }
    return {containerLogsFolder(*environment.groupContainer), {}};
}

std::shared_ptr<DiagChannel> makeChannelLog(DiagnosticsLogFileKind kind, const DiagBaseFolder& base,
                                            std::shared_ptr<Platform::Clock> clock,
                                            std::shared_ptr<const DiagLogFormatterProtocol> formatter)
{
    DiagChannelFolder folder{base.path, base.trusted, base.below};
    // The name goes into both the path and the list below the starting folder, as the two describe
    // the same place. A base "/data/Orvanta/engine" with "engine" below it and a name "n" become
    // "/data/Orvanta/engine/n" with "engine" and "n".
    if (const auto name = folderName(kind); !name.empty()) {
        folder.path += "/";
        folder.path += name;
        folder.below.emplace_back(name);
    }
    // Manager and logger get the same clock, so they agree on the time. It is copied into the
    // manager first and moved into the logger last.
    if (!clock) {
        clock = Platform::Clock::current();
    }
    auto manager = std::make_shared<DiangosticsLogFileManager>(std::move(folder), std::string(postfix(kind)), clock);
    manager->setMaximumNumberOfLogFiles(channelMaximumNumberOfLogFiles);
    if (!formatter) {
        formatter = std::make_shared<DiagnosticsLogFormatter>(OVLoggingOptions::diagnostics(),
                                                              std::string(DiagnosticsLogFormatter::channelDateFormat));
    }
    auto logger = std::make_shared<DiagFileLogger>(std::move(manager), std::move(formatter), std::move(clock));
    // The limits are set before the channel exists, so no queued job can write without them.
    logger->setRollingFrequency(channelRollingFrequency);
    logger->setMaximumFileSize(channelMaximumFileSize);
    return std::make_shared<DiagChannel>(channelLabel(kind), std::move(logger));
}

std::shared_ptr<DiagChannel> makeChannelLog(DiagnosticsLogFileKind kind, const DiagLogEnvironment& environment)
{
    const auto base = logsBaseFolderPath(environment);
    // The refusal text is not passed on here; a caller that wants the reason has to ask
    // logsBaseFolderPath itself.
    if (!base.folder) {
        return nullptr;
    }
    return makeChannelLog(kind, *base.folder, environment.clock);
}

} // namespace OVLog
