#pragma once
// The layout of a diagnostic channel line: date, "[file:line]", then the composed text
// "<label>|<message>[ [with value: <value>]]|".

#include "OVLog/DiagLogFormatterProtocol.hpp"
#include "OVLog/DiagLogTypes.hpp"
#include "OVLog/DiagValue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVLog {

class DiagnosticsLogFormatter final : public DiagLogFormatterProtocol {
public:
    // The channels use OVLoggingOptions::diagnostics() (49) and "yyyy-MM-dd HH:mm:ss.SSS".
    static constexpr std::string_view channelDateFormat = "yyyy-MM-dd HH:mm:ss.SSS";

    DiagnosticsLogFormatter(OVLoggingOptions outputOptions, std::string dateFormat);

    const OVLoggingOptions& outputOptions() const noexcept { return outputOptions_; }
    const std::string& dateFormat() const noexcept { return dateFormat_; }

    // Fields joined by one blank: the date (option date), "[file:line]" (fileName, with
    // lineNumber) or "[line]" (lineNumber alone, or no file identifier; not for line 0), the text.
    std::string formatLogMessage(const DiagnosticsLogMessage& message) const override;

private:
    OVLoggingOptions outputOptions_;
    std::string dateFormat_;
};

// The text of a line before formatting: label, "|", message, value suffix, "|". The suffix is
// " [with value: <value>]", empty without a value or for the value "()". Message and value are
// redacted like every other log text, each on its own so a redaction never eats the bars.
std::string composeLine(std::string_view message, DiagLogFlag flag, const std::optional<DiagValue>& value);

} // namespace OVLog
