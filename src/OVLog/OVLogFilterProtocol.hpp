#pragma once
// The optional line filter of a log proxy (and of the diagnostic logger). Both calls get the
// line's source file identifier and run on the logging thread of the caller.

#include <string_view>

namespace OVLog {

class OVLogFilterProtocol {
public:
    virtual ~OVLogFilterProtocol() = default;

    // Called first for every admitted line; nothing is taken from it.
    virtual void inspect(std::string_view file) = 0;
    // False drops the line.
    virtual bool shouldLog(std::string_view file) = 0;
};

} // namespace OVLog
