/*
 * Builds the settings a Realm is opened with: file, schema classes, schema version and migration
 * function. getConfig and getEncryptedConfig both go through configuration(), so they share
 * version and migration and differ in the path and the key. migrate is handed over as a function
 * pointer and receives the version the older file was written with.
 */
#include "OVModels/AppDatabase/AppRealmConfiguration.hpp"

#include "OVModels/Account/UserObjects.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Engagement/MessageCentre.hpp"
#include "OVModels/Features/NetworkProfile.hpp"
#include "OVModels/Features/WebContentBlockerObjects.hpp"
#include "OVModels/IdentityProtection/IdentityObjects.hpp"
#include "OVModels/IdentityProtection/VireonIDProfileObjects.hpp"
#include "OVModels/Probes/PortScanData.hpp"
#include "OVModels/ServerLocations/DBPrefetchedLocations.hpp"
#include "OVModels/ServerLocations/DedicatedIPToken.hpp"
#include "OVModels/ServerLocations/LocationCluster.hpp"
#include "OVModels/VPN/VPNServer.hpp"

#include <openssl/sha.h>

#include <utility>

namespace OVModels {

namespace {

constexpr const char* vonageProviderRawValue = "MzikxvdYkzlmh9";

// A step over one class: each stored object that survives the migration.
void forEachMigrated(Migration& migration, const std::string& className,
                     const std::function<void(MigrationObject& migrated)>& step)
{
    // The second argument can be null for an object with no migrated counterpart; the check spares
    // the steps from testing for it.
    migration.enumerateObjects(className, [&](const MigrationObject*, MigrationObject* migrated) {
        if (migrated) {
            step(*migrated);
        }
    });
}

} // namespace

std::optional<AppRealmConfigurationError> appRealmConfigurationError(std::string_view domain, std::int64_t code)
{
    if (domain == appRealmConfigurationErrorDomain && code == 1) {
        return AppRealmConfigurationError::missingRealmFilePath;
    }
    return std::nullopt;
}

std::vector<ObjectSchema> AppRealmConfiguration::objectTypes()
{
    std::vector<ObjectSchema> types;
    // Elements of an initializer list are const, so auto copies each group; that copy is what
    // allows its schemas to be moved out below.
    for (auto group : {accountObjectSchemas(), identityProtectionObjectSchemas(), vireonIDProfileObjectSchemas(),
                       messageCentreObjectSchemas(), webContentBlockerObjectSchemas()}) {
        for (auto& schema : group) {
            types.push_back(std::move(schema));
        }
    }
    // Taking addresses avoids copying the schemas into the initializer list first; each is copied
    // once, into types.
    for (const auto* schema : {&LocationCluster::schema(), &UnrestrictedServer::schema(), &DedicatedIPToken::schema(),
                               &VPNServer::schema(), &DBPrefetchedLocations::schema(), &PortScanDataEntity::schema(),
                               &DBNetworkProfile::schema()}) {
        types.push_back(*schema);
    }
    return types;
}

RealmConfiguration AppRealmConfiguration::configuration(std::filesystem::path file, std::vector<ObjectSchema> objectTypes)
{
    RealmConfiguration configuration;
    configuration.fileURL = std::move(file);
    configuration.schemaVersion = Constants::realmSchemaVersion;
    configuration.migrationBlock = &AppRealmConfiguration::migrate;
    configuration.objectTypes = std::move(objectTypes);
    return configuration;
}

RealmConfiguration AppRealmConfiguration::getConfig()
{
    return configuration(Constants::appRealmUrl(), objectTypes());
}

std::filesystem::path AppRealmConfiguration::encryptedFileURL(const Support::UUID& identifier)
{
    const std::string text = identifier.uuidString();
    unsigned char digest[SHA512_DIGEST_LENGTH];
    // The digest covers the exact text, so another spelling of the same identifier, such as lower
    // case, would name a different file.
    SHA512(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    // 64 digest bytes give 128 hex digits and ".realm" adds 6, so 134 characters.
    name.reserve(SHA512_DIGEST_LENGTH * 2 + 6);
    for (const unsigned char byte : digest) {
        // High half first, with leading zeros kept: 0xaf gives "af" and 0x05 gives "05", so the
        // name has a fixed length.
        name += hex[byte >> 4];
        name += hex[byte & 0x0f];
    }
    return Constants::appRealmDirectory() / (name + ".realm");
}

std::optional<RealmConfiguration> AppRealmConfiguration::getEncryptedConfig(
    const Support::UUID& identifier, KeyProvider& keyProvider)
{
    // The key comes first, so a provider that throws ends the call before a configuration is
    // built.
    auto key = RealmEncryptionKey(keyProvider.databaseKey(identifier));
    auto configuration = AppRealmConfiguration::configuration(encryptedFileURL(identifier), objectTypes());
    configuration.encryptionKey.emplace(std::move(key));
    return configuration;
}

// The conditions add up rather than exclude each other: a file at version 10 runs all three
// blocks, one at 18 only the providerName step, one at 22 none. Raising an old bound would run its
// step again on files that have already passed it and overwrite their values.
void AppRealmConfiguration::migrate(Migration& migration, std::uint64_t oldSchemaVersion)
{
    if (oldSchemaVersion <= 11) {
        migration.deleteAll("VireonIDProfile");
    }
    if (oldSchemaVersion <= 17) {
        forEachMigrated(migration, "VireonIDConversationDBO",
                        [](MigrationObject& migrated) { migrated.setValue("lastMessageId", std::string()); });
        forEachMigrated(migration, "LocationCluster",
                        [](MigrationObject& migrated) { migrated.setValue("isAvailable", std::int64_t{1}); });
    }
    if (oldSchemaVersion <= 20) {
        forEachMigrated(migration, "VireonIDNumber",
                        [](MigrationObject& migrated) { migrated.setValue("providerName", std::string(vonageProviderRawValue)); });
    }
    // 21 to 23: the schema change alone.
}

} // namespace OVModels
