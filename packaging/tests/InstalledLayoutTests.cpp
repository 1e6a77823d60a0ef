// Installs the build into a scratch DESTDIR (once for the suite) and checks what a system gets:
// every program beside its Info.json and Resources, programs that start from there, units that
// systemd accepts, and the group, folders, owners and modes that sysusers.d and tmpfiles.d give.

#include "com_orvanta_vuraviziz_macos_direct_helper/FirewallOperations.hpp"

#include "Localizations/L10n.hpp"
#include "OVModels/ServerLocations/OVClusterOrdering.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/CommandRunner/CommandRunner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks one install of the build, shared by the whole suite. The suite's setup installs into a
// scratch tree and keeps both the tree's path and the command's result in static members; each
// test first checks that result, then works on the tree. Some tests only read installed files,
// while others run the installed programs or let systemd's own tools work on the tree as their
// root. Some tests add folders and files to the shared tree, so a new test must not assume that it
// holds only what the install put there.
const fs::path prefix = OV_INSTALL_PREFIX;

// One installed program: its folder below the orvanta folder in libexec, and the name of the
// executable in it, which must also be the bundle identifier in its Info.json.
struct Program {
    std::string folder;
    std::string name;
};

// The order matters: tests pick the antivirus program as programs[0] and the file-manager
// extension as programs[3], and one test pairs all four positions with build folders.
const std::vector<Program> programs = {
    {"Antivirus", "com.orvanta.vuraviziz.macos.direct.Antivirus"},
    {"TransparentProxy", "com.orvanta.vuraviziz.macos.direct.TransparentProxy"},
    {"helper", "com.orvanta.vuraviziz.macos.direct.helper"},
    {"OrvantaFinderExtension", "com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension"},
};

// These names serve as file names in the unit folder and as the arguments of systemd-analyze, so a
// unit missing from this list is neither looked for nor verified.
const std::vector<std::string> units = {
    "com.orvanta.vuraviziz.macos.direct.Antivirus.service",
    "com.orvanta.vuraviziz.macos.direct.TransparentProxy.service",
    "com.orvanta.vuraviziz.macos.direct.helper.socket",
    "com.orvanta.vuraviziz.macos.direct.helper.service",
};

// The time limit of two minutes covers the whole install as well as the short tool runs, so a hung
// child ends as a failed test.
Platform::CommandResult run(const fs::path& executable, std::vector<std::string> arguments,
                            std::vector<std::string> environment)
{
    Platform::Command command(executable, std::move(arguments));
    command.environment = std::move(environment);
    command.timeout = std::chrono::seconds(120);
    return Platform::CommandRunner::system()->run(command);
}

// Puts everything known about a finished command into one text for failure messages, including the
// signal, since an exit status alone does not explain a killed program.
std::string describe(const Platform::CommandResult& result)
{
    return "exit " + std::to_string(result.exitStatus) + ", signal " + std::to_string(result.signal) + "\nstdout: " +
           result.standardOutput + "\nstderr: " + result.standardError;
}

// Returns an empty string when the file cannot be opened; the callers' checks on the content then
// fail.
std::string readFile(const fs::path& path)
{
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The static members are shared by the suite's tests and belong to the suite: SetUpTestSuite
// allocates them and TearDownTestSuite removes the tree and frees them. staged() and
// programFolder() dereference destdir_, so they work only between those two calls.
class InstalledLayout : public ::testing::Test {
protected:
    // One install for the suite: it is the slow part.
    static void SetUpTestSuite()
    {
        std::random_device random;
        destdir_ = new fs::path(fs::temp_directory_path() / ("ov-install-" + std::to_string(random())));
        fs::create_directories(*destdir_);
        // A build for tests may go to a scratch tree only when the install is told it is one.
        const auto result = run(OV_CMAKE_COMMAND, {"--install", OV_BUILD_DIR},
                                {"DESTDIR=" + destdir_->string(), "PATH=/usr/bin:/bin", "OV_SCRATCH_INSTALL_OF_TEST_BUILD=1"});
        // A failed install is not reported here; the result is kept so that SetUp can fail each
        // test with the command's full output.
        installed_ = new Platform::CommandResult(result);
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(*destdir_, ignored);
        delete destdir_;
        delete installed_;
    }

    void SetUp() override
    {
        ASSERT_EQ(installed_->exitStatus, 0) << describe(*installed_);
    }

    // Where an installed path of the system lies in the scratch tree.
    static fs::path staged(const fs::path& installed) { return *destdir_ / installed.relative_path(); }
    static fs::path programFolder(const Program& program)
    {
        // With a libexec folder of libexec, the helper's folder is
        // <destdir><prefix>/libexec/orvanta/helper.
        return staged(prefix / OV_INSTALL_LIBEXECDIR / "orvanta" / program.folder);
    }

    static fs::path* destdir_;
    static Platform::CommandResult* installed_;
};

fs::path* InstalledLayout::destdir_ = nullptr;
Platform::CommandResult* InstalledLayout::installed_ = nullptr;

TEST_F(InstalledLayout, EveryProgramSitsBesideItsInformationValuesAndStringTables)
{
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const auto folder = programFolder(program);
        const auto executable = folder / program.name;
        ASSERT_TRUE(fs::is_regular_file(executable));
        EXPECT_EQ(::access(executable.c_str(), X_OK), 0);
        const auto info = nlohmann::json::parse(readFile(folder / "Info.json"), nullptr, false);
        ASSERT_TRUE(info.is_object());
        // A missing key yields the empty default, which equals no program's name, so absence and a
        // wrong value fail alike.
        EXPECT_EQ(info.value("CFBundleIdentifier", ""), program.name);
        // Three tables in two languages make six files for each program, for example
        // Resources/Localizations_Localizations.bundle/de.lproj/Error.strings.
        for (const auto& table : {"Localizable", "Antivirus", "Error"}) {
            for (const auto& language : {"en", "de"}) {
                EXPECT_TRUE(fs::is_regular_file(folder / "Resources" / "Localizations_Localizations.bundle" /
                                                (std::string(language) + ".lproj") / (std::string(table) + ".strings")))
                    << table << " " << language;
            }
        }
    }
    // The extension's own tables join the shared ones.
    EXPECT_TRUE(fs::is_regular_file(programFolder(programs[3]) / "Resources" / "en.lproj" /
                                    "OrvantaFinderExtension.strings"));
    for (const auto& library : {"libkeldro.so", "libclqhash.so"}) {
        EXPECT_TRUE(fs::exists(staged(prefix / OV_INSTALL_LIBDIR / "orvanta" / library))) << library;
    }
    for (const auto& unit : units) {
        EXPECT_TRUE(fs::is_regular_file(staged(prefix / OV_SYSTEMD_UNIT_DIR / unit))) << unit;
    }
    EXPECT_TRUE(fs::is_regular_file(staged(prefix / OV_SYSUSERS_DIR / "orvanta.conf")));
    EXPECT_TRUE(fs::is_regular_file(staged(prefix / OV_TMPFILES_DIR / "orvanta.conf")));
    const auto action = readFile(staged(prefix / OV_INSTALL_DATADIR / "file-manager" / "actions" /
                                        "com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension.desktop"));
    // Deliberately not staged: the action must name the path on the final system, and a scratch
    // folder leaking into its text would fail the comparison.
    const auto installedExtension = prefix / OV_INSTALL_LIBEXECDIR / "orvanta" / "OrvantaFinderExtension" /
                                    "com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension";
    // The path must be quoted so that a prefix with spaces stays one word. The -- comes before the
    // selected files (%F), by convention the end of the options, so a file name starting with a
    // dash is not taken for one.
    EXPECT_NE(action.find("Exec=\"" + installedExtension.string() + "\" -- %F"), std::string::npos) << action;
}

// The country-code table sits at the top of each program's Resources (the resources bundle),
// where the location search reads it, in the build tree as installed; read through the installed
// bundle, a three-letter code and a string table both answer.
TEST_F(InstalledLayout, CountryCodesAndTextsAreFoundThroughTheInstalledResources)
{
    // The build folders are not named after the programs, so each pair is written out; the
    // extension, for instance, is built in src/Orvanta_Finder_Extension.
    const std::vector<std::pair<Program, fs::path>> built = {
        {programs[0], "src/com_orvanta_vuraviziz_macos_direct_Antivirus"},
        {programs[1], "src/com_orvanta_vuraviziz_macos_direct_TransparentProxy"},
        {programs[2], "src/com_orvanta_vuraviziz_macos_direct_helper"},
        {programs[3], "src/Orvanta_Finder_Extension"},
    };
    for (const auto& [program, buildFolder] : built) {
        SCOPED_TRACE(program.name);
        EXPECT_TRUE(fs::is_regular_file(programFolder(program) / "Resources" / "ISO3166_alpha1_to_alpha2.json"));
        EXPECT_TRUE(fs::is_regular_file(fs::path(OV_BUILD_DIR) / buildFolder / "Resources" / "ISO3166_alpha1_to_alpha2.json"));
    }

    // The lookups below take no path and depend on the main bundle, so it is switched to the
    // installed antivirus folder before them and put back at the end.
    const auto previous = Platform::Bundle::main();
    Platform::Bundle::setMain(Platform::Bundle::load(programFolder(programs[0])));
    const auto& table = OVModels::countryCodeTable();
    // The table is keyed by the two-letter code and holds the three-letter one: DE leads to DEU.
    const auto german = table.find("DE");
    ASSERT_NE(german, table.end());
    EXPECT_EQ(german->second, "DEU");
    // Neither the code DE nor the name Germany contains "deu", so finding it among the search
    // strings shows that the country-code table was used.
    OVModels::OVClusterCountry country;
    country.code = "DE";
    country.name = "Germany";
    country.localizedName = "Germany";
    EXPECT_TRUE(OVModels::searchStrings(country).count("deu")) << "a search for DEU finds Germany";
    const auto text = L10n::Connection::connectButton();
    // An empty text or the bare key counts as a failed lookup, so both are refused and the wording
    // itself is left free.
    EXPECT_FALSE(text.empty() || text == "connect_button") << text;
    Platform::Bundle::setMain(previous);
}

TEST_F(InstalledLayout, InstalledProgramsStartFromThereAndFindTheirTexts)
{
    // The programs get an empty folder inside the scratch tree as OV_ROOT and HOME. The language
    // is fixed to English because the expected menu title is the English one.
    const auto root = *destdir_ / "ov-root";
    fs::create_directories(root);
    const std::vector<std::string> environment = {"OV_ROOT=" + root.string(), "HOME=" + root.string(),
                                                  "LANG=en_US.UTF-8", "LANGUAGE=en", "PATH=/usr/bin:/bin"};
    // The extension's menu title is looked up in its installed Resources.
    const auto menu = run(programFolder(programs[3]) / programs[3].name, {"--menu"}, environment);
    // The way the program ended is checked before its exit status, which says something only about
    // a program that exited by itself.
    ASSERT_EQ(menu.termination, Platform::CommandResult::Termination::exited) << describe(menu);
    ASSERT_EQ(menu.exitStatus, 0) << describe(menu);
    const auto items = nlohmann::json::parse(menu.standardOutput, nullptr, false);
    ASSERT_TRUE(items.is_object()) << menu.standardOutput;
    EXPECT_EQ(items["items"][0]["title"], "Scan with Orvanta");
    // The antivirus program loads the engine-side libraries installed beside the programs.
    const auto help = run(programFolder(programs[0]) / programs[0].name, {"--help"}, environment);
    EXPECT_EQ(help.exitStatus, 0) << describe(help);
}

// Unloading the helper stops and disables a unit we ship; stopping its service takes the socket
// with it (PartOf), so no later connection starts it again.
TEST_F(InstalledLayout, TheHelpersUnloadCommandNamesItsShippedUnit)
{
    const auto command = PrivilegedHelper::FirewallOperationsOptions::defaultUnloadCommand();
    ASSERT_FALSE(command.arguments.empty());
    // The command's last argument is taken as the unit name, so a change that adds an argument
    // after it would break this test.
    const auto unit = command.arguments.back();
    EXPECT_TRUE(fs::is_regular_file(staged(prefix / OV_SYSTEMD_UNIT_DIR / unit))) << unit;
    const auto socket = readFile(staged(prefix / OV_SYSTEMD_UNIT_DIR / "com.orvanta.vuraviziz.macos.direct.helper.socket"));
    // The line break is part of the search, so a longer unit name or a second unit on the same
    // line does not match.
    EXPECT_NE(socket.find("PartOf=" + unit + "\n"), std::string::npos) << socket;
    // Connecting to a Unix socket needs write permission on it, so mode 0660 with this group lets
    // in root and members of orvanta and nobody else.
    EXPECT_NE(socket.find("SocketMode=0660\n"), std::string::npos);
    EXPECT_NE(socket.find("SocketGroup=orvanta\n"), std::string::npos);
}

TEST_F(InstalledLayout, SystemdAcceptsEveryUnit)
{
    const fs::path analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze) || !fs::is_directory("/usr/lib/systemd/system")) {
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package ships it)";
    }
    // Verified inside the scratch tree, with the system's own units for the targets ours name.
    fs::create_directories(staged("/usr/lib/systemd"));
    // The folder is copied whole, with links kept as links, so that aliases and dependency folders
    // look to the verifier as they do on a running system.
    fs::copy("/usr/lib/systemd/system", staged("/usr/lib/systemd/system"),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::vector<std::string> arguments = {"verify", "--root=" + destdir_->string()};
    arguments.insert(arguments.end(), units.begin(), units.end());
    const auto result = run(analyze, arguments, {"PATH=/usr/bin:/bin", "SYSTEMD_LOG_COLOR=0"});
    EXPECT_EQ(result.exitStatus, 0) << describe(result);
    // Settings it cannot parse are only warned about.
    EXPECT_EQ(result.standardError, "") << describe(result);
    EXPECT_EQ(result.standardOutput, "") << describe(result);
}

// One row of the table below: a path as the installed system sees it and the full mode, set-id
// bits included. The group is orvanta when the flag is set and root otherwise; the owner is not a
// column because root is expected for each row.
struct Expected {
    std::string path;
    mode_t mode;
    bool groupOrvanta;
};

TEST_F(InstalledLayout, SysusersAndTmpfilesGiveTheTrustModelsOwnersAndModes)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the entries set owners";
    }
    for (const char* tool : {"/usr/bin/systemd-sysusers", "/usr/bin/systemd-tmpfiles"}) {
        if (!fs::exists(tool)) {
            GTEST_SKIP() << tool << " is not installed (Debian's systemd package ships it)";
        }
    }
    const auto root = "--root=" + destdir_->string();
    // The sysusers run must come first: it creates the group whose id is read from this folder's
    // database, and the tmpfiles entries then hand paths to that group.
    fs::create_directories(staged("/etc"));
    const auto users = run("/usr/bin/systemd-sysusers", {root, staged(prefix / OV_SYSUSERS_DIR / "orvanta.conf")},
                           {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(users.exitStatus, 0) << describe(users);
    // The group lands in the scratch tree's own database, never in the machine's.
    const auto groups = readFile(staged("/etc/group"));
    const auto line = groups.find("orvanta:x:");
    ASSERT_NE(line, std::string::npos) << groups;
    // "orvanta:x:" is ten characters long, so the number starts at line + 10 and the conversion
    // stops at the next colon: "orvanta:x:998:" gives 998. The id is read and not fixed, because
    // it is assigned when the group is created.
    const gid_t orvanta = static_cast<gid_t>(std::stoul(groups.substr(line + 10)));

    const auto folders = run("/usr/bin/systemd-tmpfiles",
                             {root, "--create", staged(prefix / OV_TMPFILES_DIR / "orvanta.conf")}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(folders.exitStatus, 0) << describe(folders);

    const std::string container = "/var/lib/orvanta/group-containers/Q4XW8ZT2RB.com.orvanta.vpn.direct";
    const auto extension = prefix / OV_INSTALL_LIBEXECDIR / "orvanta" / "OrvantaFinderExtension" /
                           "com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension";
    // The folders Orvanta and orvanta under /var/lib are two different ones. The leading 2 is the
    // set-group-id bit: on a container folder it makes new files inherit the group orvanta, and on
    // the extension's executable it makes the program run with that group.
    const std::vector<Expected> expected = {
        {"/run/orvanta", 0750, true},
        {"/var/lib/Orvanta", 0755, false},
        {"/var/lib/Orvanta/Quarantine", 0700, false},
        {"/var/log/Orvanta", 0750, true},
        {"/var/lib/orvanta/group-containers", 0750, true},
        {container, 02770, true},
        {container + "/Library/Preferences", 02770, true},
        {"/var/lib/orvanta/group-containers/Q4XW8ZT2RB.com.orvanta.vpn.tunnel.direct", 02770, true},
        {extension.string(), 02755, true},
    };
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.path);
        struct stat status {};
        // lstat does not follow links, so a link standing in for an expected folder is judged by
        // its own mode and fails.
        ASSERT_EQ(::lstat(staged(entry.path).c_str(), &status), 0);
        // The mask 07777 drops the file type but keeps the set-id and sticky bits; 0777 would lose
        // the 2 in 02770 and the comparison could never hold.
        EXPECT_EQ(status.st_mode & 07777, entry.mode);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, entry.groupOrvanta ? orvanta : 0u);
    }
}

} // namespace
