#pragma once
// The engine as the service, the scanners and their instances see it: start and stop, and the calls
// an instance makes on its engine instance. The real one goes through the C shim; tests replace it.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AntivirusSetupConfiguration.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/av_shim.h"

#include <cstdint>
#include <string>

namespace Antivirus {

class AVEngineManagerProtocol {
public:
    virtual ~AVEngineManagerProtocol() = default;

    // The configuration from the stored settings; throws the error of the first absent setting.
    virtual AntivirusSetupConfiguration loadSetupConfiguration() const = 0;
    // Starts the engine and the cloud lookup; the library's code (0 success).
    virtual std::int32_t initEngine(const AntivirusSetupConfiguration& configuration,
                                    KELDRO_LOG_CALLBACK_UNIX logCallback) = 0;
    // Stops the cloud lookup and the engine; the engine's code (68 while an instance exists).
    virtual std::int32_t deinitEngine() = 0;

    // One engine instance: its user data must stay alive (NUL-terminated) as long as the instance.
    virtual av_instance_result createInstance(const char* userData, KELDRO_CALLBACK scanCallback, bool realtime) = 0;
    virtual std::int32_t releaseInstance(KELDRO_INSTANCE* instance, KELDRO_CALLBACK scanCallback) = 0;
    virtual std::int32_t scan(KELDRO_INSTANCE* instance, const std::string& path) = 0;
    virtual std::int32_t clqScan(KELDRO_INSTANCE* instance, const std::string& path) = 0;
    virtual std::int32_t stopScan(KELDRO_INSTANCE* instance) = 0;
    // Makes the instance read what it scans through `fops` (the scanner's own descriptors); the
    // library's code. Engines that read no files (test fakes) keep this default, and their
    // instances are handed paths only.
    static constexpr std::int32_t fileOperationsNotUsed = -1;
    virtual std::int32_t setFileOperations(KELDRO_INSTANCE* /*instance*/, const KELDRO_FOPS* /*fops*/,
                                           void* /*userData*/)
    {
        return fileOperationsNotUsed;
    }
};

} // namespace Antivirus
