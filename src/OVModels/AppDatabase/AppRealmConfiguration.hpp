#pragma once
// The configuration of the application's object database: the file "orvanta.app.realm" in the
// database folder at schema version 24, the schema made of every registered object class, and
// the steps that carry older files forward. The encrypted per-identifier files are named by the
// SHA-512 digest of the identifier's text.

#include "OVModels/Crypto/KeyProvider.hpp"
#include "OVModels/Database/Realm.hpp"

#include "Support/UUID.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

enum class AppRealmConfigurationError : int { missingRealmFilePath = 1 };

inline constexpr std::string_view appRealmConfigurationErrorDomain = "Orvanta.AppRealmConfigurationError";
// missingRealmFilePath for the domain above with code 1; nothing for anything else.
std::optional<AppRealmConfigurationError> appRealmConfigurationError(std::string_view domain, std::int64_t code);

class AppRealmConfiguration {
public:
    AppRealmConfiguration() = delete;

    // Every object class of the application's database, one line per class.
    static std::vector<ObjectSchema> objectTypes();

    // Built anew at each call.
    static RealmConfiguration getConfig();
    // The same configuration over another file and classes (tests give the classes they touch).
    static RealmConfiguration configuration(std::filesystem::path file, std::vector<ObjectSchema> objectTypes);

    // <database folder>/<128 lower-case hex digits of SHA-512 over the upper-case UUID text>.realm.
    static std::filesystem::path encryptedFileURL(const Support::UUID& identifier);
    // getConfig() over the identifier's own file, sealed with the provider's key for it. None
    // when no configuration can be built (never for a UUID, whose text is always UTF-8);
    // KeyProviderError when the provider's secret is unavailable.
    static std::optional<RealmConfiguration> getEncryptedConfig(const Support::UUID& identifier, KeyProvider& keyProvider);

    // The steps from an older schema version, in order; each runs for every version up to its
    // bound, over the classes the file holds.
    static void migrate(Migration& migration, std::uint64_t oldSchemaVersion);
};

} // namespace OVModels
