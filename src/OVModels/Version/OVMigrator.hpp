#pragma once
// One-time data migrations on upgrade. For each step the caller hands over the versioned object
// whose version counts (the main application's bundle), the version the step belongs to and its
// code; the step runs when that version lies above what was migrated before for the object and
// not above the installed version, and is then recorded.
//
// State, in the process's standard suite: "ov_migration" (JSON text: identifier -> version of
// the last completed step, build included) and "ov_lastKnownMainBundleVersion" (version text).
// After each completed step "ui_appMigrationDate" of the settings' UI group is set to now.
//
// Steps of several threads or processes may run at once: the record of a completed step is
// merged into the stored one under the suite's lock, so no entry is lost. A step's code runs on
// the caller's thread.

#include "OVModels/Version/OVSemanticVersion.hpp"
#include "OVModels/Version/OVSemanticVersionable.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace OVModels {

class OVMigrator {
public:
    using CompletedMigrations = std::map<std::string, OVSemanticVersion>;

    OVMigrator() = delete;

    // Stands in for a missing or unreadable "ov_lastKnownMainBundleVersion": 1.1.0.
    static const OVSemanticVersion& defaultVersion();

    // Empty when "ov_migration" is missing, not a text, or not a valid document.
    static CompletedMigrations completedMigrations();
    // Nothing is stored when the dictionary cannot be written.
    static void setCompletedMigrations(const CompletedMigrations& migrations);

    // The stored version text parsed (build 0), else defaultVersion().
    static OVSemanticVersion lastKnownMainBundleVersion();
    static void setLastKnownMainBundleVersion(const OVSemanticVersion& version);

    // The object's entry of completedMigrations(), else lastKnownMainBundleVersion().
    static std::optional<OVSemanticVersion> lastMigratedVersion(const OVSemanticVersionable& object);

    // Runs `handler` at most once, when the step for `target` is due (see above), and passes on
    // what it throws; a step that throws is not recorded and is due again next time.
    static void migrate(const OVSemanticVersionable& object, const OVSemanticVersion& target,
                        const std::function<void()>& handler);

    // Test seam: the standard suite and the settings' group suite to use instead of the
    // process's (null: the process's again).
    static void setSuitesForTesting(std::shared_ptr<Platform::UserDefaults> standard,
                                    std::shared_ptr<Platform::UserDefaults> group);
};

} // namespace OVModels
