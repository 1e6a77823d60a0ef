#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/NIOChannel.hpp"

namespace TransparentProxy {

std::optional<std::string> NIOChannel::close()
{
    if (active_.exchange(false, std::memory_order_acq_rel) && requestClose_) {
        requestClose_();
    }
    return std::nullopt;
}

} // namespace TransparentProxy
