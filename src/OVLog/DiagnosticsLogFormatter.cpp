/*
 * Builds the text of a channel line in two steps. composeLine redacts message and value and sets
 * the label and bars around them. formatLogMessage then puts date and source position in front,
 * taking the message text as it is.
 */
#include "OVLog/DiagnosticsLogFormatter.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <utility>

namespace OVLog {

DiagnosticsLogFormatter::DiagnosticsLogFormatter(OVLoggingOptions outputOptions, std::string dateFormat)
    : outputOptions_(outputOptions), dateFormat_(std::move(dateFormat))
{
}

std::string DiagnosticsLogFormatter::formatLogMessage(const DiagnosticsLogMessage& message) const
{
    using Option = OVLoggingOptions::OptionsEnum;
    std::string line;
    // Only a capacity hint; longer lines still grow.
    line.reserve(message.message().size() + 64);
    // Adds a blank only after an earlier field, so a line without date or position starts with its
    // text.
    auto separate = [&line] {
        if (!line.empty()) {
            line += ' ';
        }
    };
    if (outputOptions_.contains(Option::date)) {
        cachedDateFormatter(dateFormat_).append(line, message.timestamp());
    }
    if (outputOptions_.contains(Option::fileName) && !message.file().empty()) {
        separate();
        line += '[';
        line += message.fileName();
        if (outputOptions_.contains(Option::lineNumber)) {
            line += ':';
            line += std::to_string(message.line());
        }
        line += ']';
    } else if (outputOptions_.contains(Option::lineNumber) && message.line() != 0) {
        separate();
        line += '[';
        line += std::to_string(message.line());
        line += ']';
    }
    separate();
    line += message.message();
    return line;
}

std::string composeLine(std::string_view message, DiagLogFlag flag, const std::optional<DiagValue>& value)
{
    std::string text(label(flag));
    text += '|';
    text += sensitivelyDescribing(message);
    // The comparison uses the value's text before redaction.
    if (value && value->description() != "()") {
        text += " [with value: ";
        text += sensitivelyDescribing(std::string_view(value->description()));
        text += ']';
    }
    text += '|';
    return text;
}

} // namespace OVLog
