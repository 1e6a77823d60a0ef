/*
 * Decides whether an upgrade step is due for a versioned object, runs its handler and records the
 * outcome. migrate() takes the object's last migrated version from the stored map, or the last
 * known bundle version when there is no entry, and compares it with the target and the installed
 * version. Once a step is recorded, a step with a lower target is no longer due for that object,
 * so callers must run an object's steps in ascending order. Failures while reading or writing the
 * standard suite are swallowed and lead to defaults or to nothing being stored, whereas the
 * handler's exceptions reach the caller.
 */
#include "OVModels/Version/OVMigrator.hpp"

#include "OVModels/Settings/DeclaredKeys.hpp"
#include "OVModels/Settings/OVSettings.hpp"

#include "OVLog/DiagLog.hpp"
#include "Platform/Foundation/Date.hpp"

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace OVModels {

namespace {

constexpr const char* migrationKey = "ov_migration";
constexpr const char* lastKnownKey = "ov_lastKnownMainBundleVersion";

// Replacements for the real suites; a null pointer means that none is set. The mutex guards both
// pointers, so they are read and written only while it is held.
struct MigratorTestSuites {
    std::mutex mutex;
    std::shared_ptr<Platform::UserDefaults> standard;
    std::shared_ptr<Platform::UserDefaults> group;
};

MigratorTestSuites& migratorTestSuites()
{
    static MigratorTestSuites suites;
    return suites;
}

// Null when the process's suite cannot be opened, so callers have to check the result.
std::shared_ptr<Platform::UserDefaults> migratorStandardSuite()
{
    {
        std::lock_guard lock(migratorTestSuites().mutex);
        if (migratorTestSuites().standard) {
            return migratorTestSuites().standard;
        }
    }
    try {
        return Platform::UserDefaults::standard();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<Platform::UserDefaults> migratorGroupSuite()
{
    {
        std::lock_guard lock(migratorTestSuites().mutex);
        if (migratorTestSuites().group) {
            return migratorTestSuites().group;
        }
    }
    return OVSettings::standard().ui.userDefaults;
}

// A missing value, a value that is not text and text that does not decode all end in an empty map,
// so a damaged record counts as no record.
OVMigrator::CompletedMigrations decodeCompletedMigrations(const std::optional<Platform::PropertyListValue>& stored)
{
    const std::string* text = stored ? stored->asString() : nullptr;
    if (!text) {
        return {};
    }
    try {
        return Support::Coding::decode<OVMigrator::CompletedMigrations>(*text);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

const OVSemanticVersion& OVMigrator::defaultVersion()
{
    using namespace SemanticVersionLiterals;
    static const OVSemanticVersion version = "1.1.0"_semver;
    return version;
}

OVMigrator::CompletedMigrations OVMigrator::completedMigrations()
{
    const auto suite = migratorStandardSuite();
    if (!suite) {
        return {};
    }
    try {
        return decodeCompletedMigrations(suite->object(migrationKey));
    } catch (const std::exception&) {
        return {};
    }
}

void OVMigrator::setCompletedMigrations(const CompletedMigrations& migrations)
{
    const auto suite = migratorStandardSuite();
    if (!suite) {
        return;
    }
    try {
        // The map is replaced as a whole, without a merge; migrate() uses update() instead so that
        // entries written by others survive.
        suite->set(migrationKey, Platform::PropertyListValue(Support::Coding::encode(migrations)));
    } catch (const std::exception&) {
        // Nothing stored.
    }
}

OVSemanticVersion OVMigrator::lastKnownMainBundleVersion()
{
    std::optional<std::string> text;
    if (const auto suite = migratorStandardSuite()) {
        try {
            text = suite->string(lastKnownKey);
        } catch (const std::exception&) {
        }
    }
    // Text that is present but is no valid version falls through to the default, just as a missing
    // one does.
    if (text) {
        if (auto version = OVSemanticVersion::parse(*text)) {
            return std::move(*version);
        }
    }
    return defaultVersion();
}

void OVMigrator::setLastKnownMainBundleVersion(const OVSemanticVersion& version)
{
    const auto suite = migratorStandardSuite();
    if (!suite) {
        return;
    }
    try {
        // description() leaves out the build, so the version reads back with build 0.
        suite->set(lastKnownKey, Platform::PropertyListValue(version.description()));
    } catch (const std::exception&) {
    }
}

std::optional<OVSemanticVersion> OVMigrator::lastMigratedVersion(const OVSemanticVersionable& object)
{
    // The map is held in a local because the iterator found below points into it.
    const auto migrations = completedMigrations();
    if (const auto entry = migrations.find(object.semanticVersionIdentifier()); entry != migrations.end()) {
        return entry->second;
    }
    return lastKnownMainBundleVersion();
}

void OVMigrator::migrate(const OVSemanticVersionable& object, const OVSemanticVersion& target,
                         const std::function<void()>& handler)
{
    const auto last = lastMigratedVersion(object);
    const auto installed = object.semanticVersion();
    if (!installed) {
        return;
    }
    // A target without a build that equals the installed version takes over the installed build.
    // With target 2.3.0, installed 2.3.0 build 57 and last 2.3.0 build 40, the step becomes due
    // because 40 < 57. With build 0 it would not, since buildPrecedes() never orders equal
    // versions when one build is 0.
    const OVSemanticVersion effective = (target.build() == 0 && target == *installed) ? *installed : target;
    if (!last || !buildPrecedes(*last, effective)) {
        return;
    }
    const auto recordInstalled = [&object] { setLastKnownMainBundleVersion(object.semanticVersion().value_or(defaultVersion())); };
    // Leaves when the step lies above the installed version, for example target 3.0.0 on 2.3.0.
    // The test for identical versions is needed because buildPrecedes() is false for two equal
    // ones, and a step for exactly the installed version must run.
    if (!buildPrecedes(effective, *installed) && !identical(effective, *installed)) {
        recordInstalled();
        return;
    }
    OVLog::DiagLog::shared()->logInfo("[OVMigrator] migrate to " + target.description(), std::optional<OVLog::DiagValue>(),
                                      OVLog::DiagSource("OVModels/OVMigrator", "migrate(bundle:to:handler:)", __LINE__));
    try {
        if (handler) {
            handler();
        }
    } catch (...) {
        recordInstalled();
        throw;
    }
    // Reached only after the handler has returned, so a step that throws leaves the date as it
    // was.
    DeclaredKeys::ui_appMigrationDate().write(Platform::Date::now(), *migratorGroupSuite());
    if (const auto suite = migratorStandardSuite()) {
        const std::string identifier = object.semanticVersionIdentifier();
        try {
            // Merged under the suite lock: a step completed meanwhile elsewhere keeps its entry.
            suite->update(migrationKey, [&](std::optional<Platform::PropertyListValue> current)
                                            -> std::optional<Platform::PropertyListValue> {
                // Decodes the value handed in under the lock, not the map read at the start, which
                // may be outdated by the time the handler is done.
                auto migrations = decodeCompletedMigrations(current);
                // Stores the effective version, not the target, so that the installed build taken
                // over above is there for the next comparison.
                migrations.insert_or_assign(identifier, effective);
                return Platform::PropertyListValue(Support::Coding::encode(migrations));
            });
        } catch (const std::exception&) {
            // Not recorded; the step is due again.
        }
    }
    recordInstalled();
}

void OVMigrator::setSuitesForTesting(std::shared_ptr<Platform::UserDefaults> standard,
                                     std::shared_ptr<Platform::UserDefaults> group)
{
    // Both pointers change under one lock. Suites that calls have already fetched stay in use
    // there, because they hold shared pointers.
    std::lock_guard lock(migratorTestSuites().mutex);
    migratorTestSuites().standard = std::move(standard);
    migratorTestSuites().group = std::move(group);
}

} // namespace OVModels
