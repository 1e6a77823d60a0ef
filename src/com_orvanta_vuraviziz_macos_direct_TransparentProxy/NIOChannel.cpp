/*
 * Offers the close to the relay with a copy of the completion, keeping the original to answer a
 * refusal.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/NIOChannel.hpp"

namespace TransparentProxy {

void NIOChannel::close(CloseCompletion completion)
{
    if (isActive() && requestClose_ && requestClose_(completion)) {
        return;
    }
    if (completion) {
        completion(std::string(alreadyClosed));
    }
}

} // namespace TransparentProxy
