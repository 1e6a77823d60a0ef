/*
 * Creates the process's log proxy on demand and makes loggers that write through it. The log file
 * queries and both makeLogger() overloads fetch the proxy through sharedLogProxy(), so a proxy
 * installed for a test reaches them all. The mutex guards the pointer itself, not the work done
 * with the proxy afterwards.
 */
#include "OVModels/Logging/OVLoggerExtensions.hpp"

#include "OVModels/Constants/Constants.hpp"

#include <mutex>
#include <stdexcept>

namespace OVModels {

namespace {

struct SharedProxy {
    std::mutex mutex;
    std::shared_ptr<OVLog::OVDDLogProxy> proxy;
};

SharedProxy& sharedProxy()
{
    // Never destroyed: loggers may write through the proxy while static objects are destroyed.
    static auto* shared = new SharedProxy;
    return *shared;
}

} // namespace

std::shared_ptr<OVLog::OVDDLogProxy> sharedLogProxy()
{
    auto& shared = sharedProxy();
    std::lock_guard lock(shared.mutex);
    // Checked under the lock, so two threads asking first cannot build two proxies. The caller
    // gets its own shared_ptr, which keeps the proxy alive even if a test replaces it.
    if (!shared.proxy) {
        shared.proxy = OVLog::OVDDLogProxy::shared(Constants::mainFileManagerApplicationGroupID(), Platform::Bundle::main());
    }
    return shared.proxy;
}

void setSharedLogProxyForTesting(std::shared_ptr<OVLog::OVDDLogProxy> proxy)
{
    auto& shared = sharedProxy();
    std::lock_guard lock(shared.mutex);
    shared.proxy = std::move(proxy);
}

std::optional<std::filesystem::path> currentLogFileURL()
{
    if (auto path = sharedLogProxy()->currentLogFilePath()) {
        return std::filesystem::path(*path);
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> sortedLogFileURLs()
{
    const auto paths = sharedLogProxy()->sortedLogFilePaths();
    return {paths.begin(), paths.end()};
}

std::shared_ptr<OVLog::OVLogger> makeLogger(std::shared_ptr<const Platform::Bundle> bundle)
{
    if (!bundle) {
        throw std::invalid_argument("makeLogger needs a bundle");
    }
    return OVLog::OVLogger::make(std::move(bundle), sharedLogProxy(), OVLog::defaultFileLogLevel(), OVLog::defaultConsoleLogLevel());
}

std::shared_ptr<OVLog::OVLogger> makeLogger(std::shared_ptr<const Platform::Bundle> bundle,
                                            std::shared_ptr<OVLog::OVLogFilterProtocol> logFilter)
{
    // Both arguments are checked before the filter is installed; leaving the bundle to the other
    // overload would throw after the shared filter had already changed.
    if (!bundle) {
        throw std::invalid_argument("makeLogger needs a bundle");
    }
    if (!logFilter) {
        throw std::invalid_argument("makeLogger needs a log filter");
    }
    sharedLogProxy()->setLogFilter(std::move(logFilter));
    return makeLogger(std::move(bundle));
}

} // namespace OVModels
