/*
 * Passes errors, messages and exceptions on to the crash reporting client. Error codes and
 * standard exceptions are first turned into the client's error object and then share one path to
 * it. Errors and exceptions carry their tags and extras in a scope callback, while a message
 * carries them inside the event. Whatever the client throws ends here, so a report cannot disturb
 * the code that makes it.
 */
#include "OVLog/CrashReportLogger.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <typeinfo>

namespace OVLog {

namespace {
// The callback refers to the caller's tags and extras instead of copying them, so it may run only
// until the capturing call returns. Absent values leave the scope as it is.
Platform::CrashReporter::ScopeCallback scopeApplying(const CrashReportLogger::Tags& tags, const CrashReportLogger::Extras& extra)
{
    return [&tags, &extra](Platform::CrashReportScope& scope) {
        if (tags) {
            for (const auto& [key, value] : *tags) {
                scope.setTag(key, value);
            }
        }
        if (extra) {
            for (const auto& [key, value] : *extra) {
                scope.setExtra(key, value);
            }
        }
    };
}
} // namespace

CrashReportLogger::CrashReportLogger(std::shared_ptr<Platform::CrashReporter> client) : client_(std::move(client)) {}

std::shared_ptr<Platform::CrashReporter> CrashReportLogger::client() const
{
    return client_ ? client_ : Platform::CrashReporter::shared();
}

Platform::CrashReportError CrashReportLogger::errorObject(const std::error_code& error)
{
    // For example, std::errc::no_such_file_or_directory gives the domain "generic" and, on POSIX
    // systems, the code 2.
    return {error.category().name(), error.value(), {{"NSLocalizedDescription", error.message()}}};
}

Platform::CrashReportError CrashReportLogger::errorObject(const std::exception& error)
{
    // Also matches classes derived from std::system_error, such as
    // std::filesystem::filesystem_error. Other exceptions have no code and report 0.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return {system->code().category().name(), system->code().value(), {{"NSLocalizedDescription", std::string(system->what())}}};
    }
    // typeid on a reference to a polymorphic object gives its dynamic type, so the domain names
    // the class really thrown.
    std::string domain = detail::genericDescription(typeid(error));
    // "<std::runtime_error>" -> "std::runtime_error"
    if (domain.size() >= 2 && domain.front() == '<' && domain.back() == '>') {
        domain = domain.substr(1, domain.size() - 2);
    }
    return {domain, 0, {{"NSLocalizedDescription", std::string(error.what())}}};
}

void CrashReportLogger::error(const Platform::CrashReportError& error, const Tags& tags, const Extras& extra) const
{
    // Covers finding the client and building the callback as well as the capture itself.
    try {
        client()->captureError(error, scopeApplying(tags, extra));
    } catch (...) {
    }
}

void CrashReportLogger::error(const std::error_code& error, const Tags& tags, const Extras& extra) const
{
    this->error(errorObject(error), tags, extra);
}

void CrashReportLogger::error(const std::exception& error, const Tags& tags, const Extras& extra) const
{
    this->error(errorObject(error), tags, extra);
}

void CrashReportLogger::message(const std::string& message, Platform::CrashReportLevel level, const Tags& tags, const Extras& extra) const
{
    try {
        client()->captureEvent({level, message, extra, tags});
    } catch (...) {
    }
}

void CrashReportLogger::exception(const Platform::CrashReportException& exception, const Tags& tags, const Extras& extra) const
{
    try {
        client()->captureException(exception, scopeApplying(tags, extra));
    } catch (...) {
    }
}

// Built without a client, so each report looks up the process-wide one. The static's
// initialisation runs once even if several threads arrive together.
CrashReportLogger& CrashReportBridge::log()
{
    // Leaked: reports may come in while static objects are being destroyed.
    static auto* logger = new CrashReportLogger();
    return *logger;
}

} // namespace OVLog
