#pragma once
// A thin bridge to the crash and error reporting client: non-fatal errors, messages and caught
// exceptions, each with optional tags and extra values. Nothing is returned or thrown; the
// client does its own synchronisation and sending, and drops what it cannot write.

#include "Platform/CrashReporter/CrashReporter.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace OVLog {

class CrashReportLogger {
public:
    using Tags = std::optional<Platform::CrashReportTags>;
    using Extras = std::optional<Platform::CrashReportExtras>;

    // Reports go to `client`, or to the process-wide client at each call when none is given.
    explicit CrashReportLogger(std::shared_ptr<Platform::CrashReporter> client = nullptr);

    // The error as the client's error object, captured with a scope that gets the tags, then the
    // extras.
    void error(const Platform::CrashReportError& error, const Tags& tags = std::nullopt, const Extras& extra = std::nullopt) const;
    // std::error_code: domain = category name, code = value, description in the user info.
    void error(const std::error_code& error, const Tags& tags = std::nullopt, const Extras& extra = std::nullopt) const;
    // Any exception caught as an error: domain = its type, code = the system error code if any.
    void error(const std::exception& error, const Tags& tags = std::nullopt, const Extras& extra = std::nullopt) const;

    // A new event of that level whose message, extras and tags are the given ones (absent ones stay
    // absent).
    void message(const std::string& message, Platform::CrashReportLevel level, const Tags& tags = std::nullopt,
                 const Extras& extra = std::nullopt) const;

    void exception(const Platform::CrashReportException& exception, const Tags& tags = std::nullopt,
                   const Extras& extra = std::nullopt) const;

    // The client's error object for an error code or an exception.
    static Platform::CrashReportError errorObject(const std::error_code& error);
    static Platform::CrashReportError errorObject(const std::exception& error);

private:
    std::shared_ptr<Platform::CrashReporter> client() const;

    std::shared_ptr<Platform::CrashReporter> client_;
};

// The process-wide logger, made once on first use.
class CrashReportBridge {
public:
    CrashReportBridge() = delete;
    static CrashReportLogger& log();
};

} // namespace OVLog
