/*
 * Turns each capture call into a JSON object and passes it to append, which samples it, stamps it
 * with the time, serializes it and writes it as one line. The capture methods check that the
 * client is started before they build anything, and they run the scope callback with no lock held.
 * mutex_ guards the started flag, the options, the sampler and the drop count, while a separate
 * mutex guards the process-wide instance. A report that cannot be serialized, opened or fully
 * written is counted as a drop.
 */
#include "Platform/CrashReporter/CrashReporter.hpp"

#include "Platform/FileSystem/NoFollowFolder.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace Platform {

namespace {
// The function-local statics here and in sharedSlot are built on first call, so shared() also
// works while other static objects are being initialized.
std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<CrashReporter>& sharedSlot()
{
    static std::shared_ptr<CrashReporter> slot;
    return slot;
}

// UTC, milliseconds: 2026-12-15T08:30:01.123Z.
std::string timestampNow()
{
    const auto now = std::chrono::system_clock::now();
    // The remainder by 1000 keeps the part below the second: 1700000000123 ms gives 123.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // Fills the local tm instead of a static buffer, which matters because append calls this
    // without holding a lock.
    gmtime_r(&seconds, &tm);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return text;
}

nlohmann::json toJSON(const CrashReportTags& tags)
{
    // Starting from object() makes an empty map come out as {} rather than null.
    auto object = nlohmann::json::object();
    for (const auto& [key, value] : tags) {
        object[key] = value;
    }
    return object;
}

nlohmann::json toJSON(const CrashReportExtras& extras)
{
    auto object = nlohmann::json::object();
    for (const auto& [key, value] : extras) {
        object[key] = value;
    }
    return object;
}
} // namespace

const char* name(CrashReportLevel level) noexcept
{
    switch (level) {
    case CrashReportLevel::debug:
        return "debug";
    case CrashReportLevel::info:
        return "info";
    case CrashReportLevel::warning:
        return "warning";
    case CrashReportLevel::error:
        return "error";
    case CrashReportLevel::fatal:
        return "fatal";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "error";
}

std::filesystem::path CrashReporter::defaultFolder() { return FileSystemLayout::systemLogs("Orvanta"); }

CrashReporter::CrashReporter(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::shared_ptr<CrashReporter> CrashReporter::shared()
{
    std::lock_guard lock(sharedMutex());
    // The check and the creation share one lock, so two first callers get the same instance. A
    // null stored by setShared leads here too.
    if (!sharedSlot()) {
        sharedSlot() = std::make_shared<CrashReporter>();
    }
    return sharedSlot();
}

void CrashReporter::setShared(std::shared_ptr<CrashReporter> reporter)
{
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(reporter);
}

void CrashReporter::start()
{
    std::lock_guard lock(mutex_);
    // Options set by an earlier start(configure) stay in force.
    started_ = true;
}

void CrashReporter::start(const std::function<void(CrashReporterOptions&)>& configure)
{
    // The callback fills a local object with no lock held, so it may call this reporter's own
    // methods. The result replaces earlier options as a whole, and an empty callback gives the
    // defaults.
    CrashReporterOptions options;
    if (configure) {
        configure(options);
    }
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    started_ = true;
}

CrashReporterOptions CrashReporter::options() const
{
    std::lock_guard lock(mutex_);
    return options_;
}

bool CrashReporter::isStarted() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

std::uint64_t CrashReporter::droppedReports() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

void CrashReporter::captureError(const CrashReportError& error, const ScopeCallback& configureScope)
{
    // Comes before the scope callback, so a client that is not started runs no caller code.
    // Captures that end here do not raise droppedReports().
    if (!isStarted()) {
        return;
    }
    CrashReportScope scope;
    if (configureScope) {
        configureScope(scope);
    }
    append({{"kind", "error"},
            {"level", name(CrashReportLevel::error)},
            {"error", {{"domain", error.domain}, {"code", error.code}, {"userInfo", error.userInfo}}},
            {"tags", toJSON(scope.tags())},
            {"extra", toJSON(scope.extras())}});
}

void CrashReporter::captureException(const CrashReportException& exception, const ScopeCallback& configureScope)
{
    if (!isStarted()) {
        return;
    }
    CrashReportScope scope;
    if (configureScope) {
        configureScope(scope);
    }
    append({{"kind", "exception"},
            {"level", name(CrashReportLevel::error)},
            {"exception", {{"name", exception.name}, {"reason", exception.reason}, {"userInfo", exception.userInfo}}},
            {"tags", toJSON(scope.tags())},
            {"extra", toJSON(scope.extras())}});
}

void CrashReporter::captureEvent(const CrashReportEvent& event)
{
    if (!isStarted()) {
        return;
    }
    // An absent optional is written as null, a present but empty map as {}.
    append({{"kind", "message"},
            {"level", name(event.level)},
            {"message", event.message},
            {"tags", event.tags ? toJSON(*event.tags) : nlohmann::json(nullptr)},
            {"extra", event.extra ? toJSON(*event.extra) : nlohmann::json(nullptr)}});
}

void CrashReporter::append(nlohmann::json report)
{
    {
        std::lock_guard lock(mutex_);
        // With a rate of 0.25, a draw of 0.10 is kept and 0.25 or more is discarded; a rate of 0
        // discards every draw, and 1.0 skips drawing. Sampled-out reports are not counted as
        // dropped. The lock is needed because each draw changes sampler_.
        if (options_.sampleRate < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(sampler_) >= options_.sampleRate) {
            return;
        }
    }
    report["time"] = timestampNow();
    // Serialized without the lock, so threads can do this side by side; lines may therefore reach
    // the file slightly out of time order.
    std::string line;
    try {
        // Text that is not UTF-8 is replaced rather than refused.
        line = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        std::lock_guard lock(mutex_);
        ++dropped_;
        return;
    }
    line.push_back('\n');

    std::lock_guard lock(mutex_);
    // The log folder may be shared with other users' programs: reached and written without
    // following a link, and the report file only appended to when it is ours alone.
    auto opened = NoFollowFolder::under({}, folder_).open(true);
    if (!opened.descriptor) {
        refused(opened.refusal.empty() ? "the folder cannot be opened or made" : opened.refusal);
        return;
    }
    const auto fd = openForAppend(opened.descriptor.get(), reportFileName, true);
    if (!fd) {
        // Copied at once, because later library calls may overwrite errno.
        const int error = errno;
        refused(error == ELOOP   ? "it is a symbolic link"
                : error == EMLINK ? "it has other links"
                : error == EPERM  ? "it belongs to another user"
                : error == EINVAL ? "it is not a regular file"
                                  : std::error_code(error, std::generic_category()).message());
        return;
    }
    // One write per report, so concurrent writers never interleave inside a line.
    const ssize_t written = ::write(fd.get(), line.data(), line.size());
    // A failed write returns -1, which also differs from the size.
    if (written != static_cast<ssize_t>(line.size())) {
        ++dropped_;
    }
}

// The caller holds mutex_. Each refusal is counted but only the first is printed, so a folder that
// stays unusable does not flood standard error.
void CrashReporter::refused(const std::string& why)
{
    ++dropped_;
    if (!refusalReported_) {
        refusalReported_ = true;
        std::fprintf(stderr, "CrashReporter: not writing reports to %s: %s\n", reportFilePath().c_str(), why.c_str());
    }
}

} // namespace Platform
