#include "OVLog/OVDDLogMessage.hpp"

#include <cstdint>
#include <string>

namespace OVLog {

namespace {
template <typename T>
bool sameValue(const std::any& a, const std::any& b, bool& decided)
{
    if (a.type() != typeid(T)) {
        return false;
    }
    decided = true;
    return std::any_cast<const T&>(a) == std::any_cast<const T&>(b);
}

bool tagsEqual(const std::any& a, const std::any& b)
{
    if (!a.has_value() || !b.has_value()) {
        return a.has_value() == b.has_value();
    }
    if (a.type() != b.type()) {
        return false;
    }
    bool decided = false;
    bool equal = sameValue<std::string>(a, b, decided) || sameValue<int>(a, b, decided) || sameValue<long>(a, b, decided) ||
                 sameValue<long long>(a, b, decided) || sameValue<unsigned>(a, b, decided) || sameValue<unsigned long>(a, b, decided) ||
                 sameValue<double>(a, b, decided) || sameValue<bool>(a, b, decided);
    return decided && equal;
}
} // namespace

bool operator==(const OVDDLogMessage& a, const OVDDLogMessage& b)
{
    if (&a == &b) {
        return true;
    }
    const bool loggersEqual = a.logger_ == b.logger_ || (a.logger_ && b.logger_ && *a.logger_ == *b.logger_);
    return tagsEqual(a.tag(), b.tag()) && a.message() == b.message() && a.flag() == b.flag() && a.level() == b.level() &&
           a.context() == b.context() && a.file() == b.file() && a.function() == b.function() && a.line() == b.line() &&
           a.timestamp() == b.timestamp() && loggersEqual && a.threadID() == b.threadID() && a.threadName() == b.threadName() &&
           a.queueLabel() == b.queueLabel();
}

} // namespace OVLog
