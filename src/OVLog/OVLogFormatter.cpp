/*
 * Turns a log message into one line of text, with optional fields in a fixed order followed by ">"
 * and the message. formatLogMessage() appends each enabled field to a single string and leaves out
 * most fields that have nothing to show; threadLabel() supplies the thread field. The formatter's
 * members are set in the constructor and only read afterwards.
 */
#include "OVLog/OVLogFormatter.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "OVLog/OVDDLogMessage.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <fmt/format.h>

namespace OVLog {

namespace {
// The label is fetched once, on first use, and kept for the process, so comparing it costs no
// queue lookup per line.
const std::string& mainQueueLabel()
{
    static const std::string label = Platform::DispatchQueue::main().label();
    return label;
}

void removeAll(std::string& text, const std::string& part)
{
    // An empty part is found at every position and erasing it changes nothing, so the loop below
    // would never end.
    if (part.empty()) {
        return;
    }
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
}
} // namespace

OVLogFormatter::OVLogFormatter(OVLoggingOptions outputOptions, std::string dateFormat, std::string threadLabelPrefix)
    : outputOptions_(outputOptions), dateFormat_(std::move(dateFormat)), threadLabelPrefix_(std::move(threadLabelPrefix))
{
}

// An empty result means there is no label worth showing, as on the main thread and main queue, or
// when the label consists of the prefix alone. formatLogMessage() then drops the brackets too.
std::string OVLogFormatter::threadLabel(const LogMessage& message) const
{
    std::string label;
    const auto threadName = message.threadName();
    const auto queueLabel = message.queueLabel();
    // Unnamed threads carry the main thread's name on this system, so that name counts as none.
    if (!threadName.empty() && threadName != mainThreadName()) {
        label = threadName;
    } else if (!queueLabel.empty() && queueLabel != mainQueueLabel()) {
        label = queueLabel;
    }
    if (threadLabelPrefix_.empty() || label.find(threadLabelPrefix_) == std::string::npos) {
        return label;
    }
    removeAll(label, threadLabelPrefix_);
    return label;
}

std::optional<std::string> OVLogFormatter::formatLogMessage(const LogMessage& message)
{
    using Option = OVLoggingOptions::OptionsEnum;
    std::string line;
    line.reserve(64 + message.message().size());
    // Called before each field, it adds a blank only after earlier text, so whichever field comes
    // first starts the line without one.
    auto separate = [&line] {
        if (!line.empty()) {
            line.push_back(' ');
        }
    };
    if (outputOptions_.contains(Option::date)) {
        separate();
        cachedDateFormatter(dateFormat_).append(line, message.timestamp());
    }
    if (outputOptions_.contains(Option::bundle)) {
        // The cast gives null for messages that are not an OVDDLogMessage; those carry no logger
        // and get no bundle field.
        if (const auto* proxied = dynamic_cast<const OVDDLogMessage*>(&message);
            proxied && proxied->logger() && !proxied->logger()->isMainBundleLogger()) {
            separate();
            line += '[';
            line += proxied->logger()->description();
            line += ']';
        }
    }
    if (outputOptions_.contains(Option::level)) {
        separate();
        line += '[';
        line += description(message.level());
        line += ']';
    }
    if (outputOptions_.contains(Option::threadName)) {
        if (auto label = threadLabel(message); !label.empty()) {
            separate();
            line += '[';
            line += label;
            line += ']';
        }
    }
    const bool withFile = outputOptions_.contains(Option::fileName) && !message.file().empty();
    if (withFile) {
        separate();
        line += '[';
        line += message.fileName();
        if (outputOptions_.contains(Option::lineNumber)) {
            fmt::format_to(std::back_inserter(line), ":{}", message.line());
        }
        line += ']';
    } else if (outputOptions_.contains(Option::lineNumber) && message.line() != 0) {
        separate();
        fmt::format_to(std::back_inserter(line), "[{}]", message.line());
    }
    if (outputOptions_.contains(Option::functionName) && !message.function().empty()) {
        separate();
        line += message.function();
    }
    separate();
    line += '>';
    line += ' ';
    line += message.message();
    return line;
}

} // namespace OVLog
