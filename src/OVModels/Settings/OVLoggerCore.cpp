/*
 * Hands out one lazily made logger unless an override is set; the override is looked up first on
 * each call, under its mutex.
 */
#include "OVModels/Settings/OVLoggerCore.hpp"

#include "OVModels/Logging/OVLoggerExtensions.hpp"
#include "Platform/Bundle/Bundle.hpp"

#include <mutex>

namespace OVModels {

namespace {

std::mutex& overrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<OVLog::OVLogger>& overrideLogger()
{
    static std::shared_ptr<OVLog::OVLogger> logger;
    return logger;
}

} // namespace

std::shared_ptr<OVLog::OVLogger> coreLogger()
{
    {
        std::lock_guard lock(overrideMutex());
        if (overrideLogger()) {
            return overrideLogger();
        }
    }
    // Initialised by the first call that finds no override. If making it throws, the static stays
    // unset and the next call tries again.
    static const std::shared_ptr<OVLog::OVLogger> logger = makeLogger(Platform::Bundle::module("OVModels"));
    return logger;
}

void setCoreLoggerForTesting(std::shared_ptr<OVLog::OVLogger> logger)
{
    std::lock_guard lock(overrideMutex());
    overrideLogger() = std::move(logger);
}

} // namespace OVModels
