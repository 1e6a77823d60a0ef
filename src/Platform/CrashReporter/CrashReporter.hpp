#pragma once
// Stand-in for the crash and error reporting client. Each captured error, message or exception,
// with its level, tags and extra values, is appended as one JSON line to "crash-reports.jsonl"
// in the report folder (by default the product's system log folder). A program starts the client
// explicitly; captures before start() are dropped, and so are captures that cannot be written.
// The folder is reached without following a link at its last component and the file is never
// written through a link, nor when another user owns it or it has other links. The first report
// that cannot be written says why on standard error.
// Safe to use from any thread.

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace Platform {

enum class CrashReportLevel { debug, info, warning, error, fatal };

// "debug", "info", "warning", "error", "fatal".
const char* name(CrashReportLevel level) noexcept;

using CrashReportTags = std::map<std::string, std::string>;
// Extra values: any JSON value under a text key.
using CrashReportExtras = std::map<std::string, nlohmann::json>;

// The client's error object.
struct CrashReportError {
    std::string domain;
    std::int64_t code = 0;
    nlohmann::json userInfo = nlohmann::json::object();
};

// The client's exception object.
struct CrashReportException {
    std::string name;
    std::string reason;
    nlohmann::json userInfo = nlohmann::json::object();
};

// The per-report scope handed to a capture's scope callback.
class CrashReportScope {
public:
    void setTag(const std::string& key, const std::string& value) { tags_[key] = value; }
    void setExtra(const std::string& key, nlohmann::json value) { extras_[key] = std::move(value); }
    const CrashReportTags& tags() const noexcept { return tags_; }
    const CrashReportExtras& extras() const noexcept { return extras_; }

private:
    CrashReportTags tags_;
    CrashReportExtras extras_;
};

// An event captured as is: its tags and extras travel on the event, not on a scope.
struct CrashReportEvent {
    CrashReportLevel level = CrashReportLevel::info;
    std::string message;
    std::optional<CrashReportExtras> extra;
    std::optional<CrashReportTags> tags;
};

// The client's options, set by the program's configuration callback before the client starts.
struct CrashReporterOptions {
    // Where reports go: "https://<public key>@<ingestion host>/<project number>".
    std::string dsn;
    bool enableAutoPerformanceTracing = true;
    bool enableCoreDataTracing = true;
    bool enableNetworkTracking = true;
    // The share of captured events that is kept (0 to 1, each event drawn on its own).
    double sampleRate = 1.0;
    double tracesSampleRate = 0.0;
    double profilesSampleRate = 0.0;
    bool enableMetricKit = false;

    friend bool operator==(const CrashReporterOptions&, const CrashReporterOptions&) = default;
};

class CrashReporter {
public:
    using ScopeCallback = std::function<void(CrashReportScope&)>;

    static constexpr const char* reportFileName = "crash-reports.jsonl";
    // The product's system log folder.
    static std::filesystem::path defaultFolder();

    explicit CrashReporter(std::filesystem::path folder = defaultFolder());
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // The process-wide client (made on first use with the default folder; not started).
    static std::shared_ptr<CrashReporter> shared();
    // Replaces the process-wide client (hosts and tests); null restores a fresh default one.
    static void setShared(std::shared_ptr<CrashReporter> reporter);

    void start();
    // Starts with the options `configure` sets on the defaults.
    void start(const std::function<void(CrashReporterOptions&)>& configure);
    bool isStarted() const;
    CrashReporterOptions options() const;

    const std::filesystem::path& folder() const noexcept { return folder_; }
    std::filesystem::path reportFilePath() const { return folder_ / reportFileName; }

    // The callback runs on the calling thread, before the line is written.
    void captureError(const CrashReportError& error, const ScopeCallback& configureScope = {});
    void captureException(const CrashReportException& exception, const ScopeCallback& configureScope = {});
    void captureEvent(const CrashReportEvent& event);

    // Lines that could not be written since start (for diagnostics and tests).
    std::uint64_t droppedReports() const;

private:
    void append(nlohmann::json report);
    void refused(const std::string& why);

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    bool started_ = false;
    CrashReporterOptions options_;
    std::mt19937_64 sampler_{std::random_device{}()};
    std::uint64_t dropped_ = 0;
    bool refusalReported_ = false;
};

} // namespace Platform
