/*
 * Checks when a migration step runs and what is stored afterwards. A step is due when its target
 * is above the version last migrated for that object and not above the installed one. The version
 * last migrated is the object's own entry in ov_migration or, without one, the last known main
 * bundle version. The fixture points the migrator at two test suites and a recording log; tests
 * seed the stored state, run steps through a helper and read the state back. The final test does
 * this from several processes at once.
 */
#include "OVModels/Version/OVMigrator.hpp"

#include "OVModels/Settings/DeclaredKeys.hpp"

#include "OVLog/DiagLog.hpp"
#include "Support/Coding/Coding.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace migrator_tests {

using OVModels::OVMigrator;
using OVModels::OVSemanticVersion;

// value() throws when the text is not a version, so a mistyped version fails the test at once.
// Without a build argument the build is 0.
OVSemanticVersion ver(const std::string& text, std::int64_t build = 0)
{
    return OVSemanticVersion::parse(text).value().settingBuild(build);
}

// Version and build are optional raw strings, so a test can leave them out or hand over text that
// does not parse.
class FakeBundle : public OVModels::OVSemanticVersionable {
public:
    FakeBundle(std::string identifier, std::optional<std::string> version, std::optional<std::string> build)
        : identifier_(std::move(identifier)), version_(std::move(version)), build_(std::move(build))
    {
    }
    std::string semanticVersionIdentifier() const override { return identifier_; }
    std::optional<std::string> versionString() const override { return version_; }
    std::optional<std::string> buildString() const override { return build_; }

private:
    std::string identifier_;
    std::optional<std::string> version_;
    std::optional<std::string> build_;
};

class RecordingDiagLog : public OVLog::DiagLog {
public:
    explicit RecordingDiagLog(OVLog::DiagLogEnvironment environment) : DiagLog(std::move(environment)) {}
    using DiagLog::logInfo;
    // Overriding one logInfo would hide the base class's other overloads, hence the using line
    // above. The value argument is dropped; text and source are joined into one string so that a
    // single comparison covers both.
    void logInfo(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource source) override
    {
        std::lock_guard lock(mutex);
        lines.push_back(message + " @" + source.file + " " + source.function);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class MigratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The standard suite holds the migration entries and the last known version, the group
        // suite the date of the last migration.
        standard = Platform::UserDefaults::suite("migrator-standard");
        group = Platform::UserDefaults::suite("migrator-group");
        OVMigrator::setSuitesForTesting(standard, group);
        OVLog::DiagLogEnvironment environment;
        environment.directTunnelLogsFolder = root.path() / "logs";
        // Kept before the recording log takes its place, as the shared log outlives this test and
        // TearDown has to put it back.
        previousLog = OVLog::DiagLog::shared();
        log = std::make_shared<RecordingDiagLog>(environment);
        OVLog::DiagLog::setShared(log);
    }
    void TearDown() override
    {
        OVLog::DiagLog::setShared(previousLog);
        OVMigrator::setSuitesForTesting(nullptr, nullptr);
    }

    // Runs the step and tells whether its handler ran.
    bool step(const FakeBundle& bundle, const OVSemanticVersion& target)
    {
        // False does not tell why the handler stayed out: the target may be too high, already
        // done, or the object may have no version.
        bool ran = false;
        OVMigrator::migrate(bundle, target, [&] { ran = true; });
        return ran;
    }
    std::optional<OVSemanticVersion> recorded(const std::string& identifier = "main")
    {
        const auto all = OVMigrator::completedMigrations();
        const auto found = all.find(identifier);
        return found == all.end() ? std::nullopt : std::optional<OVSemanticVersion>(found->second);
    }

    TestSupport::TempRoot root;
    std::shared_ptr<Platform::UserDefaults> standard;
    std::shared_ptr<Platform::UserDefaults> group;
    std::shared_ptr<OVLog::DiagLog> previousLog;
    std::shared_ptr<RecordingDiagLog> log;
};

TEST_F(MigratorTest, FirstRunRunsEveryStepUpToTheInstalledVersion)
{
    const FakeBundle bundle("main", "4.27.0", "12");
    // Nothing is stored yet, so counting starts from the fallback 1.1.0. Both 2.0.0 and 3.0.0 lie
    // above it and below the installed 4.27.0, so both run.
    EXPECT_TRUE(step(bundle, ver("2.0.0")));
    EXPECT_TRUE(step(bundle, ver("3.0.0")));
    // The entry is the target itself with build 0. The installed build 12 is taken over only when
    // the target is the installed version.
    EXPECT_TRUE(identical(recorded().value(), ver("3.0.0")));
    // The last known version is the installed one, not the target of the step.
    EXPECT_EQ(standard->string("ov_lastKnownMainBundleVersion"), "4.27.0");
    EXPECT_TRUE(OVModels::DeclaredKeys::ui_appMigrationDate().read(*group).has_value());
    // Steps handed over in descending order: a lower one after a higher one is skipped.
    EXPECT_FALSE(step(bundle, ver("2.5.0")));
    // A target equal to the entry is not due again; it has to be strictly higher.
    EXPECT_FALSE(step(bundle, ver("3.0.0")));
}

TEST_F(MigratorTest, StepAboveTheInstalledVersionOnlyRecordsTheInstalledOne)
{
    const FakeBundle bundle("main", "4.27.0", "12");
    EXPECT_FALSE(step(bundle, ver("5.0.0")));
    // A step held back leaves no entry and no date, though the last known version still moves up
    // to 4.27.0. The step stays due for a later install of 5.0.0.
    EXPECT_FALSE(standard->object("ov_migration"));
    EXPECT_EQ(standard->string("ov_lastKnownMainBundleVersion"), "4.27.0");
    EXPECT_FALSE(OVModels::DeclaredKeys::ui_appMigrationDate().read(*group));
}

TEST_F(MigratorTest, BuildNumbersOfTheInstalledVersionTable)
{
    struct Row {
        std::string installedBuild;
        OVSemanticVersion target;
        bool runs;
        std::optional<std::int64_t> recordedBuild;
    };
    // One sequence of launches: a lower version was migrated before.
    OVMigrator::setCompletedMigrations({{"main", ver("3.0.0")}});
    // The rows build on each other and cannot be reordered. Target build 13 is above the installed
    // 12, so the first is held back. A target without a build takes the installed one: 12 runs
    // over the entry 3.0.0, then not again, and with 13 installed it runs once more. Naming 13
    // outright is then already done, while 14 is new.
    const std::vector<Row> launches{
        {"12", ver("4.27.0", 13), false, std::nullopt},
        {"12", ver("4.27.0"), true, 12},
        {"12", ver("4.27.0"), false, 12},
        {"13", ver("4.27.0"), true, 13},
        {"13", ver("4.27.0", 13), false, 13},
        {"14", ver("4.27.0", 14), true, 14},
    };
    for (std::size_t i = 0; i < launches.size(); ++i) {
        const auto& row = launches[i];
        const FakeBundle bundle("main", "4.27.0", row.installedBuild);
        EXPECT_EQ(step(bundle, row.target), row.runs) << "launch " << i;
        const auto entry = recorded().value();
        // No recorded build means the entry must still be the 3.0.0 set at the start.
        if (row.recordedBuild) {
            EXPECT_TRUE(identical(entry, ver("4.27.0", *row.recordedBuild))) << "launch " << i << ": " << entry.debugDescription();
        } else {
            EXPECT_TRUE(identical(entry, ver("3.0.0"))) << "launch " << i;
        }
    }
}

// The last known version is stored without its build: the same version installed with a build
// is already migrated, a lower one is not.
TEST_F(MigratorTest, LastKnownVersionWithoutBuildTable)
{
    struct Row {
        std::string lastKnown;
        bool runs;
    };
    // 4.26.9 and the pre-release 4.27.0-rc.1 both sort below 4.27.0, so the step is due. 4.27.1
    // lies above the installed version, as after a downgrade, and holds the step back.
    const std::vector<Row> rows{{"4.27.0", false}, {"4.26.9", true}, {"4.27.0-rc.1", true}, {"4.27.1", false}};
    for (const auto& row : rows) {
        // The object's own entry comes before the last known version, so an entry left by the
        // previous row would hide the value under test.
        standard->remove("ov_migration");
        OVMigrator::setLastKnownMainBundleVersion(ver(row.lastKnown));
        EXPECT_EQ(step(FakeBundle("main", "4.27.0", "12"), ver("4.27.0")), row.runs) << row.lastKnown;
        if (row.runs) {
            EXPECT_TRUE(identical(recorded().value(), ver("4.27.0", 12))) << row.lastKnown;
        } else {
            EXPECT_FALSE(recorded()) << row.lastKnown;
        }
    }
}

TEST_F(MigratorTest, ObjectWithoutVersionWritesNothing)
{
    // "4.27" lacks its third number and does not parse, so it counts as no version at all. In that
    // case not even the last known version is written.
    for (const auto& bundle : {FakeBundle("main", std::nullopt, "12"), FakeBundle("main", "4.27", "12")}) {
        EXPECT_FALSE(step(bundle, ver("2.0.0")));
    }
    EXPECT_TRUE(standard->dictionaryRepresentation().empty());
    EXPECT_TRUE(group->dictionaryRepresentation().empty());
}

TEST_F(MigratorTest, ThrowingStepIsPassedOnAndNotRecorded)
{
    const FakeBundle bundle("main", "4.27.0", "12");
    ASSERT_TRUE(step(bundle, ver("2.0.0")));
    const auto before = standard->object("ov_migration");
    // Both values were written by the step before. They are removed so that whatever the failing
    // step writes can be seen.
    group->remove("ui_appMigrationDate");
    standard->remove("ov_lastKnownMainBundleVersion");
    EXPECT_THROW(OVMigrator::migrate(bundle, ver("3.0.0"), [] { throw std::runtime_error("step failed"); }),
                 std::runtime_error);
    EXPECT_EQ(standard->object("ov_migration"), before);
    EXPECT_FALSE(group->object("ui_appMigrationDate"));
    // The last known version is written even though the handler throws, while entry and date need
    // a handler that finished. The step can still be retried, because the object's own entry of
    // 2.0.0 is what counts.
    EXPECT_EQ(standard->string("ov_lastKnownMainBundleVersion"), "4.27.0");
    // Due again next time.
    EXPECT_TRUE(step(bundle, ver("3.0.0")));
}

TEST_F(MigratorTest, StoredStateReadsTable)
{
    struct Row {
        std::optional<Platform::PropertyListValue> migration;
        std::optional<Platform::PropertyListValue> lastKnown;
        std::size_t entries;
        std::string lastKnownRead;
    };
    // Broken JSON, a value of the wrong type and an entry with missing fields all read as no
    // entries, and an unreadable last known version reads as 1.1.0. The last row shows that the
    // order of the JSON keys does not matter and that a leading v is accepted.
    const std::vector<Row> rows{
        {std::nullopt, std::nullopt, 0, "1.1.0"},
        {Platform::PropertyListValue("not json"), Platform::PropertyListValue("4.x"), 0, "1.1.0"},
        {Platform::PropertyListValue(std::int64_t{3}), Platform::PropertyListValue(std::int64_t{4}), 0, "1.1.0"},
        {Platform::PropertyListValue(R"({"main":{"major":1}})"), Platform::PropertyListValue("2.0.0-rc.1"), 0, "2.0.0-rc.1"},
        {Platform::PropertyListValue(
             R"({"main":{"major":3,"minor":0,"patch":0,"build":4,"prerelease":[],"metadata":""},"x":{"metadata":"","prerelease":["a"],"build":0,"patch":1,"minor":0,"major":0}})"),
         Platform::PropertyListValue("v5.0.0"), 2, "5.0.0"},
    };
    for (const auto& row : rows) {
        standard->remove("ov_migration");
        standard->remove("ov_lastKnownMainBundleVersion");
        if (row.migration) {
            standard->set("ov_migration", *row.migration);
        }
        if (row.lastKnown) {
            standard->set("ov_lastKnownMainBundleVersion", *row.lastKnown);
        }
        EXPECT_EQ(OVMigrator::completedMigrations().size(), row.entries);
        EXPECT_EQ(OVMigrator::lastKnownMainBundleVersion().description(), row.lastKnownRead);
        const FakeBundle bundle("main", "9.0.0", std::nullopt);
        const auto last = OVMigrator::lastMigratedVersion(bundle).value();
        // In the last row the object's entry 3.0.0 wins although the last known version is the
        // higher 5.0.0. The other rows have no entry and fall back to the last known version.
        EXPECT_EQ(last.description(), row.entries ? "3.0.0" : row.lastKnownRead);
    }
    // A completed step replaces an unreadable record with its own entry alone.
    standard->set("ov_migration", Platform::PropertyListValue("{"));
    // The last known version is still 5.0.0 from the final row, so 8.0.0 is due.
    ASSERT_TRUE(step(FakeBundle("main", "9.0.0", "1"), ver("8.0.0")));
    EXPECT_EQ(OVMigrator::completedMigrations().size(), 1u);
}

TEST_F(MigratorTest, LogNamesTheTargetThePassedNotTheEffectiveOne)
{
    OVMigrator::setCompletedMigrations({{"main", ver("3.0.0")}});
    ASSERT_TRUE(step(FakeBundle("main", "4.27.0", "12"), ver("4.27.0")));
    EXPECT_TRUE(identical(recorded().value(), ver("4.27.0", 12)));
    // Held to the end of the test. The mutex is not recursive, so nothing after this line may log
    // on this thread.
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->lines, (std::vector<std::string>{
                              "[OVMigrator] migrate to 4.27.0 @OVModels/OVMigrator migrate(bundle:to:handler:)"}));
}

// Several processes completing steps at once: every step's entry survives.
TEST_F(MigratorTest, ConcurrentStepsOfSeveralProcessesKeepEveryEntry)
{
    // Six processes with eight steps make 48 updates of one stored record. An update lost between
    // reading and writing would drop another object's entry or set it back.
    constexpr int processes = 6;
    constexpr int stepsEach = 8;
    // Each object starts from an entry of its own: the shared last-known version would
    // otherwise hold back every object but the first.
    OVMigrator::CompletedMigrations start;
    for (int p = 0; p < processes; ++p) {
        start.emplace("object-" + std::to_string(p), ver("0.1.0"));
    }
    OVMigrator::setCompletedMigrations(start);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        // Real processes rather than threads, since a lock inside one process would not keep the
        // others out.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            // Nothing may leave this block in the child: an exception would carry it on into its
            // copy of the test runner. It ends with _exit, which also skips the exit handlers and
            // stream buffers inherited from the parent.
            try {
                // 100.0.0 is far above the highest target, 8.0.0, so no step is held back by the
                // installed version.
                const FakeBundle bundle("object-" + std::to_string(p), "100.0.0", std::nullopt);
                // Targets rise from 1.0.0 to 8.0.0, as a lower one after a higher one would be
                // skipped.
                for (int s = 1; s <= stepsEach; ++s) {
                    bool ran = false;
                    OVMigrator::migrate(bundle, ver(std::to_string(s) + ".0.0"), [&] { ran = true; });
                    // Once a step has not run, the status stays 1, whatever the later steps do.
                    status |= ran ? 0 : 1;
                }
            } catch (...) {
                status = 2;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    // All children have to be finished before the entries are read, or the last steps could still
    // be missing.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto all = OVMigrator::completedMigrations();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(processes));
    for (const auto& [identifier, version] : all) {
        EXPECT_TRUE(identical(version, ver(std::to_string(stepsEach) + ".0.0"))) << identifier;
    }
}

} // namespace migrator_tests
