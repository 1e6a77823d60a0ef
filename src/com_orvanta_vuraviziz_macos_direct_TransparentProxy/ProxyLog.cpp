/*
 * Keeps the process-wide logger in a mutex-guarded slot that is built on first use, and joins the
 * pieces of a log line into one string.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

#include <mutex>

namespace TransparentProxy {

namespace {

struct ProxyLoggerSlot {
    std::mutex mutex;
    std::shared_ptr<OVLog::OVLogger> logger;
};

ProxyLoggerSlot& proxyLoggerSlot()
{
    static ProxyLoggerSlot slot;
    return slot;
}

} // namespace

std::shared_ptr<OVLog::OVLogger> proxyLogger()
{
    auto& slot = proxyLoggerSlot();
    std::lock_guard lock(slot.mutex);
    // The pointer is copied under the lock, so the caller's logger stays alive even if
    // setProxyLogger() replaces it meanwhile.
    return slot.logger;
}

void setProxyLogger(std::shared_ptr<OVLog::OVLogger> logger)
{
    auto& slot = proxyLoggerSlot();
    std::lock_guard lock(slot.mutex);
    slot.logger = std::move(logger);
}

std::string logText(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (std::string_view piece : pieces) {
        text.append(piece);
    }
    return text;
}

} // namespace TransparentProxy
