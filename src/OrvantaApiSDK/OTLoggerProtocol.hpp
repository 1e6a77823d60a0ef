#pragma once
// The caller's logger. The transport writes a request line, a response line and an error line;
// never bodies, parameters or header values.

#include <string>

namespace OrvantaApiSDK {

class OTLoggerProtocol {
public:
    virtual ~OTLoggerProtocol() = default;
    virtual void log(const std::string& message, const std::string& file, const std::string& function, int line) = 0;

    void logApiEvent(const std::string& message, const std::string& file, const std::string& function, int line)
    {
        log(message, file, function, line);
    }
};

} // namespace OrvantaApiSDK
