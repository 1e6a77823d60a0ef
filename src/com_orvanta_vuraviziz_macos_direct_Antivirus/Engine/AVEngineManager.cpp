/*
 * Builds the engine's setup configuration from the stored settings and forwards the engine calls
 * to the C shim. A setting that is absent ends the loading with an exception, so a returned
 * configuration has its product id, database path and both folders filled in; the main application
 * path alone has a fallback. The other methods pass their arguments straight on and return the
 * shim's result unchanged, which leaves judging a code to the caller.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"

#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"
#include "OVModels/Settings/TypedKey.hpp"

namespace Antivirus {

namespace {

// The settings group has no accessor of its own for the product identifier.
const OVModels::TypedKey<std::optional<std::string>>& productIdKey()
{
    // Built on the first call and then reused; C++ guarantees that this initialisation is
    // thread-safe.
    static const OVModels::TypedKey<std::optional<std::string>> key("avSysEx_productId");
    return key;
}

} // namespace

AntivirusSetupConfiguration AVEngineManager::loadSetupConfiguration() const
{
    const auto& group = settings_.antivirusSystemExtension;
    AntivirusSetupConfiguration configuration;

    auto productId = productIdKey().read(*group.userDefaults);
    if (!productId) {
        throw AntivirusServiceError::productKeyIsMissing();
    }
    configuration.productId = std::move(*productId);

    if (!group.updateFolderPath()) {
        throw AntivirusServiceError::noAntivirusFolderInAppCatalog();
    }
    // The engine loads code from this folder and the suite is writable by other processes: only a
    // folder inside the product's own folders is used, canonicalised.
    const auto updateFolder = group.updateFolderURL();
    // A path can be stored and still give no URL path here, so this second check guards the
    // dereference below; a refused folder ends in the same error as an absent one.
    if (!updateFolder.path) {
        throw AntivirusServiceError::noAntivirusFolderInAppCatalog();
    }
    configuration.updateFolderPath = updateFolder.path->string();

    auto realmFilePath = group.realmFilePath();
    if (!realmFilePath) {
        throw OVAVRealmModels::AntivirusRealmConfigurationException(
            OVAVRealmModels::AntivirusRealmConfigurationError::missingRealmFilePath(),
            "The extension's database path is not stored");
    }
    configuration.realmFilePath = std::move(*realmFilePath);

    auto clqFileFolderPath = group.clqFileFolderPath();
    if (!clqFileFolderPath) {
        throw AntivirusServiceError::noAntivirusFolderInExtensionCatalog();
    }
    configuration.clqFileFolderPath = std::move(*clqFileFolderPath);

    // The default is a string_view, so it is turned into a std::string to match the type of the
    // stored value.
    configuration.mainAppPath = group.mainAppPath().value_or(std::string(defaultMainAppPath));
    return configuration;
}

std::int32_t AVEngineManager::initEngine(const AntivirusSetupConfiguration& configuration,
                                         KELDRO_LOG_CALLBACK_UNIX logCallback)
{
    // The first three arguments are all plain C strings, so the compiler would not notice a swap:
    // update folder, cloud-file folder, product id. The pointers belong to the configuration's
    // strings and are valid no longer than those are.
    return av_init(configuration.updateFolderPath.c_str(), configuration.clqFileFolderPath.c_str(),
                   configuration.productId.c_str(), logCallback);
}

std::int32_t AVEngineManager::deinitEngine() { return av_deinit(); }

av_instance_result AVEngineManager::createInstance(const char* userData, KELDRO_CALLBACK scanCallback, bool realtime)
{
    return av_create_instance(userData, scanCallback, realtime);
}

std::int32_t AVEngineManager::releaseInstance(KELDRO_INSTANCE* instance, KELDRO_CALLBACK scanCallback)
{
    return av_release_instance(instance, scanCallback);
}

std::int32_t AVEngineManager::scan(KELDRO_INSTANCE* instance, const std::string& path)
{
    return av_scan(instance, path.c_str());
}

std::int32_t AVEngineManager::clqScan(KELDRO_INSTANCE* instance, const std::string& path)
{
    return av_clq_scan(instance, path.c_str());
}

std::int32_t AVEngineManager::stopScan(KELDRO_INSTANCE* instance) { return av_stop_scan(instance); }

std::int32_t AVEngineManager::setFileOperations(KELDRO_INSTANCE* instance, const KELDRO_FOPS* fops, void* userData)
{
    return av_set_file_ops(instance, fops, userData);
}

} // namespace Antivirus
