/*
 * Supplies the non-template half of the tracing operators: one function adapts a logger to the
 * callback that streams expect, the other writes a single entry to the diagnostic log.
 */
#include "OVModels/Logging/SignalsLogging.hpp"

#include "OVModels/Logging/OVLoggerReactiveEvents.hpp"

#include <stdexcept>

namespace OVModels::SignalsLoggingDetail {

Support::Reactive::EventLogger eventLogger(std::shared_ptr<const OVLog::OVLogger> logger,
                                           std::optional<OVLog::LogLevel> level)
{
    // Checked before the closure exists, because a null logger would otherwise surface only at the
    // first event.
    if (!logger) {
        throw std::invalid_argument("Reactive event logging needs a logger");
    }
    return [logger = std::move(logger), level](const std::string& identifier, const std::string& event,
                                               const std::string& fileName, const std::string& functionName, int line) {
        // The captured pointer is const inside the lambda, so each event passes on a copy and the
        // closure keeps its own.
        logReactiveEvent(identifier, event, fileName, functionName, line, logger, level);
    };
}

void record(const std::string& message, OVLog::DiagLogFlag flag, std::optional<OVLog::DiagValue> value,
            const std::optional<OVLog::DiagError>& error)
{
    OVLog::DiagLog::shared()->logEvent(message, flag, std::move(value), error,
                                       OVLog::DiagSource("OVModels/Signals+logging",
                                                         "log(_:success:failure:successValue:failureValue:)",
                                                         __LINE__));
}

} // namespace OVModels::SignalsLoggingDetail
