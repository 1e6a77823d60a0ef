#pragma once
// The methods a connection serves: calls (answered through a Reply) and one-way messages.
//
// Handlers run on the connection's serial queue, one at a time and in arrival order; a handler
// that does long work moves it elsewhere and answers later through its Reply. A handler that
// throws PayloadError refuses the call's arguments (the caller gets badPayload); any other
// exception gives the caller handlerFailed. Either way the connection carries on.

#include "Platform/XPC/Message.hpp"

#include <functional>
#include <map>
#include <string>

namespace Platform::XPC {

class ExportedInterface {
public:
    using CallHandler = std::function<void(const Request&, Reply)>;
    using MessageHandler = std::function<void(const Request&)>;

    // Registers (or replaces) the handler of a method; std::invalid_argument for an empty name
    // or an empty handler. Returns *this for chaining.
    ExportedInterface& onCall(const std::string& method, CallHandler handler);
    ExportedInterface& onMessage(const std::string& method, MessageHandler handler);

    const CallHandler* callHandler(const std::string& method) const;
    const MessageHandler* messageHandler(const std::string& method) const;

private:
    std::map<std::string, CallHandler, std::less<>> calls_;
    std::map<std::string, MessageHandler, std::less<>> messages_;
};

} // namespace Platform::XPC
