/*
 * Chooses the database file for the running process and opens it. The short overload works out
 * whether this is the extension and passes that on with the allowed folders; the long one resolves
 * the path, throws if it was refused, and otherwise opens the file with the matching
 * configuration.
 */
#include "OVAVRealmModels/AntivirusRealmOpener.hpp"

#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"

#include "OVModels/Constants/Constants.hpp"

#include "Platform/Bundle/Bundle.hpp"

namespace OVAVRealmModels {

std::shared_ptr<OVModels::Realm> openAntivirusRealm(const OVModels::OVSettingsAntivirusSystemExtension& settings,
    bool isAntivirusExtension, const std::vector<std::filesystem::path>& allowed)
{
    const auto checked = settings.realmFileURL(isAntivirusExtension, allowed);
    // The exception type depends on the process, but both carry the refusal text as their message.
    if (!checked.path) {
        if (isAntivirusExtension) {
            throw AntivirusRealmConfigurationException(
                AntivirusRealmConfigurationError::missingRealmFilePath(), checked.refusal);
        }
        throw OVModels::RealmError(OVModels::RealmError::Code::fileAccess, checked.refusal);
    }
    // The same flag chose the path above, so the file and its set of classes belong together.
    return OVModels::Realm::open(AntivirusRealmConfiguration::getConfig(
        *checked.path, isAntivirusExtension, OVModels::Constants::realmSchemaVersion));
}

std::shared_ptr<OVModels::Realm> openAntivirusRealm(const OVModels::OVSettingsAntivirusSystemExtension& settings)
{
    bool isExtension = false;
    try {
        const auto bundle = Platform::Bundle::main();
        // A null bundle leaves the flag false, just as an exception does.
        isExtension = bundle && bundle->bundleIdentifier() == OVModels::Constants::Antivirus::bundleIdentifier();
    } catch (const std::exception&) {
        // Without a main bundle identifier this is no extension: the history database it is.
    }
    return openAntivirusRealm(settings, isExtension, OVModels::OVSettingsAntivirusSystemExtension::allowedFolders());
}

} // namespace OVAVRealmModels
