/*
 * Keeps calls and one-way messages in two separate tables, so one name may stand in both without
 * clashing. Lookup gives a null pointer for an unregistered name.
 */
#include "Platform/XPC/ExportedInterface.hpp"

#include <stdexcept>
#include <utility>

namespace Platform::XPC {

ExportedInterface& ExportedInterface::onCall(const std::string& method, CallHandler handler)
{
    // An empty handler is refused here, so a pointer found by lookup leads to a callable function.
    if (method.empty() || !handler) {
        throw std::invalid_argument("ExportedInterface::onCall needs a method name and a handler");
    }
    calls_.insert_or_assign(method, std::move(handler));
    return *this;
}

ExportedInterface& ExportedInterface::onMessage(const std::string& method, MessageHandler handler)
{
    if (method.empty() || !handler) {
        throw std::invalid_argument("ExportedInterface::onMessage needs a method name and a handler");
    }
    messages_.insert_or_assign(method, std::move(handler));
    return *this;
}

const ExportedInterface::CallHandler* ExportedInterface::callHandler(const std::string& method) const
{
    // The pointer leads into the map: adding other methods leaves it valid.
    const auto found = calls_.find(method);
    return found == calls_.end() ? nullptr : &found->second;
}

const ExportedInterface::MessageHandler* ExportedInterface::messageHandler(const std::string& method) const
{
    const auto found = messages_.find(method);
    return found == messages_.end() ? nullptr : &found->second;
}

} // namespace Platform::XPC
