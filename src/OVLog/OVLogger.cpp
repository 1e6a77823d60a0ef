/*
 * Creates loggers, keeps their levels in the shared registry and passes their lines to the proxy.
 * make() constructs the logger, which attaches its level mirror to the registry, then stores its
 * own levels if they differ from the defaults, and logs the banner last so that the final levels
 * gate it. The destructor detaches the mirror again.
 */
#include "OVLog/OVLogger.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>

namespace OVLog {

namespace {
OVLogger::UUID makeUUID()
{
    // One generator per thread, so loggers can be made on several threads at once without a lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    OVLogger::UUID uuid{};
    for (std::size_t i = 0; i < uuid.size(); i += 8) {
        auto word = generator();
        for (std::size_t j = 0; j < 8; ++j) {
            uuid[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // Version 4, variant 1.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    // Byte 8 keeps its low six bits and gets binary 10 on top, so 0xFF becomes 0xBF.
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

void printChange(const char* side, const std::string& logger, LogLevel from, LogLevel to)
{
    // No operation queue to defer to here: the line is printed at once.
    std::fputs(fmt::format("{} log level for logger \"{}\" was changed from \"{}\" to \"{}\"\n", side, logger, description(from),
                           description(to))
                   .c_str(),
               stdout);
    std::fflush(stdout);
}
} // namespace

OVLogger::OVLogger(std::shared_ptr<const Platform::Bundle> bundle, std::shared_ptr<OVDDLogProxyProtocol> proxy)
    : bundle_(std::move(bundle)), proxy_(std::move(proxy)), uuid_(makeUUID())
{
    if (!bundle_ || !proxy_) {
        throw std::invalid_argument("OVLogger needs a bundle and a proxy");
    }
    description_ = bundleDisplayName(*bundle_);
    isMainBundle_ = isMainBundle(*bundle_);
    // Attaching comes last because a constructor that throws runs no destructor: had a step above
    // thrown after it, the registry would keep a pointer to freed levels.
    detail::LoggerRegistry::shared().attach(levels_);
}

// Must happen before levels_ goes away, since the registry writes to every attached mirror when a
// default changes.
OVLogger::~OVLogger() { detail::LoggerRegistry::shared().detach(levels_); }

std::shared_ptr<OVLogger> OVLogger::make(std::shared_ptr<const Platform::Bundle> bundle, std::shared_ptr<OVDDLogProxyProtocol> proxy,
                                         LogLevel fileLogLevel, LogLevel consoleLogLevel)
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<OVLogger> logger(new OVLogger(std::move(bundle), std::move(proxy)));
    // A pair equal to the defaults is not stored, so the logger goes on following later default
    // changes. If only one level differs, both still end up in an entry.
    if (fileLogLevel != defaultFileLogLevel() || consoleLogLevel != defaultConsoleLogLevel()) {
        logger->setFileLogLevel(fileLogLevel);
        logger->setConsoleLogLevel(consoleLogLevel);
    }
    logger->writeBanner();
    return logger;
}

std::shared_ptr<OVLogger> OVLogger::make(std::shared_ptr<const Platform::Bundle> bundle, std::shared_ptr<OVDDLogProxyProtocol> proxy)
{
    return make(std::move(bundle), std::move(proxy), defaultFileLogLevel(), defaultConsoleLogLevel());
}

OVLoggerConfiguration OVLogger::configuration() const { return detail::LoggerRegistry::shared().configuration(levels_); }

void OVLogger::setConfiguration(OVLoggerConfiguration configuration)
{
    // set() has released the registry's lock by the time it returns, so the printing below does
    // not hold up other loggers.
    const auto old = detail::LoggerRegistry::shared().set(levels_, configuration);
    if (old.fileLogLevel != configuration.fileLogLevel) {
        printChange("File", description_, old.fileLogLevel, configuration.fileLogLevel);
    }
    if (old.consoleLogLevel != configuration.consoleLogLevel) {
        printChange("Console", description_, old.consoleLogLevel, configuration.consoleLogLevel);
    }
}

void OVLogger::setFileLogLevel(LogLevel level)
{
    // Without an entry this reads the two defaults, so setting one level also fixes the other at
    // its present default.
    auto current = configuration();
    current.fileLogLevel = level;
    setConfiguration(current);
}

void OVLogger::setConsoleLogLevel(LogLevel level)
{
    auto current = configuration();
    current.consoleLogLevel = level;
    setConfiguration(current);
}

std::size_t OVLogger::hash() const noexcept
{
    std::size_t seed = 0;
    // Mixing in the shifted seed makes the order of the values count, not just which values occur.
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    for (auto byte : uuid_) {
        combine(byte);
    }
    combine(std::hash<std::string>{}(bundle_->bundlePath().string()));
    combine(std::hash<std::string>{}(bundle_->bundleIdentifier().value_or(std::string())));
    return seed;
}

// The bundles are compared by value only when the two loggers do not share one bundle object.
bool operator==(const OVLogger& a, const OVLogger& b) { return a.uuid_ == b.uuid_ && (a.bundle_ == b.bundle_ || *a.bundle_ == *b.bundle_); }

void OVLogger::send(const DeferredMessage& message, LogFlag flag, long context, const char* file, const char* function, long line,
                    std::any tag, std::optional<TimePoint> timestamp, bool async) const
{
    proxy_->log(message, flag, context, file, function, line, std::move(tag), timestamp, *this, async);
}

void OVLogger::flush() const { proxy_->flush(); }

void OVLogger::writeBanner() const
{
    // Built only when info lines are admitted, so a silent logger does not open a log file.
    auto banner = [this] {
        // For a main bundle the text runs like "New logger:", "Bundle: App v1.2 (34)", "File:
        // ...", "Levels: ...", each part after the first on its own indented line. Other bundles
        // get neither build nor file path, and a bundle without an info dictionary gets no bundle
        // line.
        std::string text = "New logger:";
        const bool isMain = isMainBundle_;
        if (bundle_->infoDictionary() != nullptr) {
            text += "\n\tBundle: " + description_ + " ";
            if (auto version = bundle_->infoString("CFBundleShortVersionString")) {
                text += "v" + *version;
            }
            if (isMain) {
                if (auto build = bundle_->infoString("CFBundleVersion")) {
                    text += " (" + *build + ")";
                }
            }
        }
        if (isMain) {
            if (auto path = proxy_->currentLogFilePath()) {
                text += "\n\tFile: " + *path;
            }
        }
        const auto levels = levelsInForce();
        text += "\n\tLevels: File: " + OVLog::description(levels.fileLogLevel) + ". Console: " + OVLog::description(levels.consoleLogLevel);
        return text;
    };
    if (admits(LogFlag::info)) {
        proxy_->log(DeferredMessage(banner), LogFlag::info, 0, "", "", 0, {}, std::nullopt, *this, true);
    }
}

} // namespace OVLog
