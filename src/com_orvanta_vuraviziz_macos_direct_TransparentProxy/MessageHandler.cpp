/*
 * Decodes a provider message, hands its configuration to the manager and answers through the
 * completion. Failures are logged and turned into an encoded error for the reply, which otherwise
 * stays empty. The completion is called after all of this, on the calling thread.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/MessageHandler.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

#include "TransparentProxyShared/ProxyError.hpp"
#include "TransparentProxyShared/ProxyMessage.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include <string_view>

namespace TransparentProxy {

namespace {

std::optional<MessageHandler::Data> encodedProxyError(const std::string& text)
{
    try {
        const std::string json = Support::Coding::encode(TransparentProxyShared::ProxyError::messageDecodingError(text));
        return MessageHandler::Data(json.begin(), json.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void logMessageHandlerError(const std::string& text)
{
    if (auto log = proxyLogger()) {
        log->error(text, 0, "MessageHandler", "handleAppMessage(_:_:)");
    }
}

} // namespace

MessageHandler::MessageHandler(std::shared_ptr<TransparentProxyManager> transparentProxyManager)
    : transparentProxyManager_(std::move(transparentProxyManager))
{
}

void MessageHandler::handleAppMessage(const Data& messageData, const std::optional<ReplyCompletion>& completion)
{
    std::optional<Data> reply;
    try {
        // The view borrows the message's bytes without copying them, so `messageData` must stay
        // unchanged while decoding runs.
        auto message = Support::Coding::decode<TransparentProxyShared::ProxyMessage>(
            std::string_view(reinterpret_cast<const char*>(messageData.data()), messageData.size()));
        try {
            // A refused configuration is caught right here, which keeps its log text apart from
            // that of a message that failed to decode.
            transparentProxyManager_->setProxyConfig(std::move(message.config));
        } catch (const ProxyConfigurationError& error) {
            logMessageHandlerError(logText({"Error applying configuration: ", error.what()}));
            reply = encodedProxyError(error.what());
        }
    } catch (const std::exception& error) {
        logMessageHandlerError(logText({"Error decoding message: ", error.what()}));
        reply = encodedProxyError(error.what());
    }
    // Both the optional and the function inside it may be empty, and calling an empty
    // std::function throws. The call stands outside the try block, so an exception from the
    // completion is not mistaken for a decoding error and answered twice.
    if (completion && *completion) {
        (*completion)(std::move(reply));
    }
}

} // namespace TransparentProxy
