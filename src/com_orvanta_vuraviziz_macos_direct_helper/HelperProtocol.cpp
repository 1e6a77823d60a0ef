/*
 * Translates between XPC messages and C++ calls in both directions. For incoming calls,
 * makeHelperInterface registers one handler per method through serve; each handler checks the
 * arguments, locks the helper and calls it with a completion that wraps the reply. For outgoing
 * lines, XPCAppProxy sends one-way log messages to the application.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperProtocol.hpp"

#include <utility>
#include <vector>

namespace PrivilegedHelper {

namespace {

using Platform::XPC::PayloadError;
using Platform::XPC::Reply;
using Platform::XPC::Request;

// The arguments must be a list of exactly `count` texts.
std::vector<std::string> textArguments(const Request& request, std::size_t count)
{
    const auto& arguments = request.arguments;
    // The array test is needed besides the count, because other JSON values have a size too: null
    // has size 0 and would pass for a method without arguments, and an object with one member
    // would pass for a count of 1.
    if (!arguments.is_array() || arguments.size() != count) {
        throw PayloadError(request.method + ": expected a list of " + std::to_string(count) + " text argument(s)");
    }
    std::vector<std::string> texts;
    for (std::size_t index = 0; index < count; ++index) {
        if (!arguments[index].is_string()) {
            throw PayloadError(request.method + ": argument " + std::to_string(index) + " is not a text");
        }
        texts.push_back(arguments[index].get<std::string>());
    }
    return texts;
}

using Call = std::function<void(HelperProtocol&, std::vector<std::string>, Reply)>;

void serve(Platform::XPC::ExportedInterface& interface, std::string_view method, std::size_t argumentCount,
           const std::weak_ptr<HelperProtocol>& weakHelper, Call call)
{
    // The handler keeps a weak reference because Helper owns this interface; a strong one would
    // keep the helper alive for good.
    interface.onCall(std::string(method), [weakHelper, argumentCount, call = std::move(call)](const Request& request,
                                                                                              Reply reply) {
        // Done before the helper is locked, so malformed arguments throw PayloadError without any
        // helper method being entered.
        auto arguments = textArguments(request, argumentCount);
        // A helper that is gone drops the reply: the caller gets noReply.
        if (auto helper = weakHelper.lock()) {
            // The locked pointer keeps the helper alive for the length of this call only. Work
            // that finishes later relies on the completion, which owns the reply.
            call(*helper, std::move(arguments), std::move(reply));
        }
    });
}

NumberReply numberReply(Reply reply)
{
    // The reply moves into the closure, so the completion can be called after the handler has
    // returned and from another thread. std::function also requires the closure, and with it the
    // captured Reply, to be copyable.
    return [reply = std::move(reply)](int value) { reply.send(value); };
}

TextReply textReply(Reply reply)
{
    return [reply = std::move(reply)](std::string value) { reply.send(std::move(value)); };
}

} // namespace

std::shared_ptr<const Platform::XPC::ExportedInterface> makeHelperInterface(std::weak_ptr<HelperProtocol> helper)
{
    auto interface = std::make_shared<Platform::XPC::ExportedInterface>();
    serve(*interface, HelperMethod::getVersion, 0, helper,
          [](HelperProtocol& h, std::vector<std::string>, Reply reply) { h.getVersion(textReply(std::move(reply))); });
    serve(*interface, HelperMethod::unload, 0, helper,
          [](HelperProtocol& h, std::vector<std::string>, Reply reply) { h.unload(numberReply(std::move(reply))); });
    serve(*interface, HelperMethod::anyFirewallEnabled, 0, helper, [](HelperProtocol& h, std::vector<std::string>, Reply reply) {
        h.anyFirewallEnabled(numberReply(std::move(reply)));
    });
    serve(*interface, HelperMethod::firewallEnabledMatchingString, 1, helper,
          [](HelperProtocol& h, std::vector<std::string> arguments, Reply reply) {
              // Index 0 exists because serve was given a count of 1 for this method; the count and
              // the indexes used in the lambda have to be changed together.
              h.firewallEnabledMatchingString(std::move(arguments[0]), numberReply(std::move(reply)));
          });
    serve(*interface, HelperMethod::getFirewallRules, 0, helper, [](HelperProtocol& h, std::vector<std::string>, Reply reply) {
        h.getFirewallRules(textReply(std::move(reply)));
    });
    serve(*interface, HelperMethod::enableFirewallWith, 1, helper,
          [](HelperProtocol& h, std::vector<std::string> arguments, Reply reply) {
              h.enableFirewallWith(std::move(arguments[0]), numberReply(std::move(reply)));
          });
    serve(*interface, HelperMethod::disableFirewall, 0, helper, [](HelperProtocol& h, std::vector<std::string>, Reply reply) {
        h.disableFirewall(numberReply(std::move(reply)));
    });
    return interface;
}

void XPCAppProxy::log(const std::string& text)
{
    // Firewall operations can still hold the proxy after the connection has been removed from the
    // helper's list. The weak reference keeps them from prolonging its life, and the line is then
    // dropped.
    if (auto connection = connection_.lock()) {
        // The text travels as a list of one, "x" as ["x"], like the arguments in the other
        // direction.
        connection->send(std::string(AppMethod::log), Platform::XPC::Payload::array({text}));
    }
}

} // namespace PrivilegedHelper
