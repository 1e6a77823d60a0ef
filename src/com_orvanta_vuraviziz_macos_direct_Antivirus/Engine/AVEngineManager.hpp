#pragma once
// Starts the engine from the paths the main application stored in the settings, through the C shim.
// Holds no state of its own besides the settings it reads; one is shared by the service and the
// scanners.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManagerProtocol.hpp"

#include "OVModels/Settings/OVSettings.hpp"

#include <string_view>

namespace Antivirus {

class AVEngineManager final : public AVEngineManagerProtocol {
public:
    // The main application bundle when none is stored.
    static constexpr std::string_view defaultMainAppPath = "/Applications/Orvanta.app/";

    explicit AVEngineManager(OVModels::OVSettings settings) : settings_(std::move(settings)) {}

    // Reads, in order: the product id (productKeyIsMissing), the update folder
    // (noAntivirusFolderInAppCatalog, also when it lies outside the product's folders), the database
    // path (AntivirusRealmConfigurationException missingRealmFilePath), the cloud-file folder
    // (noAntivirusFolderInExtensionCatalog), the main application path (defaultMainAppPath).
    AntivirusSetupConfiguration loadSetupConfiguration() const override;
    // av_init with the update folder as engine folder and the cloud-file folder.
    std::int32_t initEngine(const AntivirusSetupConfiguration& configuration, KELDRO_LOG_CALLBACK_UNIX logCallback) override;
    std::int32_t deinitEngine() override;

    av_instance_result createInstance(const char* userData, KELDRO_CALLBACK scanCallback, bool realtime) override;
    std::int32_t releaseInstance(KELDRO_INSTANCE* instance, KELDRO_CALLBACK scanCallback) override;
    std::int32_t scan(KELDRO_INSTANCE* instance, const std::string& path) override;
    std::int32_t clqScan(KELDRO_INSTANCE* instance, const std::string& path) override;
    std::int32_t stopScan(KELDRO_INSTANCE* instance) override;
    std::int32_t setFileOperations(KELDRO_INSTANCE* instance, const KELDRO_FOPS* fops, void* userData) override;

private:
    OVModels::OVSettings settings_;
};

} // namespace Antivirus
