// The proxy's JSON formats on arbitrary text: decoding fails cleanly or gives a value that
// encodes and decodes back to itself.

#include "TransparentProxyShared/ProxyConfig.hpp"
#include "TransparentProxyShared/ProxyError.hpp"
#include "TransparentProxyShared/ProxyMessage.hpp"

#include "Support/Coding/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class T>
void roundTrip(std::string_view text)
{
    try {
        const T value = Support::Coding::decode<T>(text);
        if (!(Support::Coding::decode<T>(Support::Coding::encode(value)) == value)) {
            std::abort();
        }
    } catch (const Support::Coding::DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<TransparentProxyShared::ProxyConfig>(text);
    roundTrip<TransparentProxyShared::ProxyMessage>(text);
    roundTrip<TransparentProxyShared::ProxyError>(text);
    return 0;
}
