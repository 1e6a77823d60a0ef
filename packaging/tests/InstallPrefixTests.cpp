// An install with a prefix other than the configured one (`cmake --install --prefix /usr`): the
// units, the tmpfiles.d entries and the file-manager action name the programs where that install
// put them, and systemd accepts the units. The proxy's default configuration comes with a fresh
// install and an existing one is kept.

#include "packaging/tests/UnitSandbox.hpp"

#include "Platform/CommandRunner/CommandRunner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path installedPrefix = "/usr";
const fs::path programs = installedPrefix / "libexec/orvanta";
// Under /etc and not under the prefix: with /usr as the prefix the file is still expected in etc,
// not in usr/etc.
constexpr const char* kProxyConfiguration = "etc/orvanta/com.orvanta.vuraviziz.macos.direct.TransparentProxy.json";

// A file that cannot be opened gives an empty string, so a missing file shows up in the caller's
// next check.
std::string contents(const fs::path& path)
{
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

Platform::CommandResult run(const fs::path& executable, std::vector<std::string> arguments, std::vector<std::string> environment)
{
    Platform::Command command(executable, std::move(arguments));
    command.environment = std::move(environment);
    command.timeout = std::chrono::seconds(120);
    return Platform::CommandRunner::system()->run(command);
}

class InstallPrefix : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        // The process id and a random number keep test processes that run at the same time out of
        // each other's trees.
        destdir_ = fs::temp_directory_path() / ("ov-prefix-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(destdir_);
        // A fatal failure here keeps the test body from running on a half-installed tree; TearDown
        // still removes what was written.
        ASSERT_TRUE(install()) << said_;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(destdir_, ignored);
    }

    // Can be called again on the same tree, which is how a reinstall is tested. The output of the
    // latest run stays in said_ for the failure messages.
    bool install()
    {
        const auto result = run(OV_CMAKE_COMMAND, {"--install", OV_BUILD_DIR, "--prefix", installedPrefix.string()},
                                // A scratch install: a build for tests may be installed there (and only there).
                                {"DESTDIR=" + destdir_.string(), "OV_SCRATCH_INSTALL_OF_TEST_BUILD=1", "PATH=/usr/bin:/bin"});
        said_ = result.standardOutput + result.standardError;
        return result.exitStatus == 0;
    }
    // Drops the leading slash first, because joining an absolute path would discard destdir_:
    // /usr/libexec/orvanta becomes <destdir>/usr/libexec/orvanta, not the machine's own folder. A
    // path that is already relative is joined unchanged.
    fs::path staged(const fs::path& path) const { return destdir_ / path.relative_path(); }
    // A path the install names: under the given prefix and an executable file there.
    void expectInstalledProgram(const std::string& path, const std::string& where) const
    {
        SCOPED_TRACE(where + ": " + path);
        // A match at position 0 is a prefix test. The added slash keeps a sibling such as
        // /usr/libexec/orvanta-old from passing.
        EXPECT_EQ(path.rfind(programs.string() + "/", 0), 0u);
        EXPECT_TRUE(fs::is_regular_file(staged(path)));
        EXPECT_EQ(::access(staged(path).c_str(), X_OK), 0);
    }

    fs::path destdir_;
    std::string said_;
};

TEST_F(InstallPrefix, UnitsEntriesAndTheActionNameTheProgramsUnderThePrefixGivenAtInstall)
{
    const auto units = staged(installedPrefix / OV_SYSTEMD_UNIT_DIR);
    // Collected before the system's units are copied into the same folder further down, so the
    // list holds the installed units alone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(units)) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 4u);
    int commands = 0;
    for (const auto& name : names) {
        const auto unit = PackagingTests::UnitFile::read(units / name);
        for (const char* key : {"ExecStart", "ExecStopPost"}) {
            for (const auto& line : unit.values("Service", key)) {
                expectInstalledProgram(PackagingTests::commandLine(line).at(0), name + " " + key);
                ++commands;
            }
        }
    }
    // Three services, and the proxy's stop hook.
    EXPECT_EQ(commands, 4);

    int setgid = 0;
    std::istringstream entries(contents(staged(installedPrefix / OV_TMPFILES_DIR / "orvanta.conf")));
    for (std::string line; std::getline(entries, line);) {
        // Entries of type z adjust a path that already exists, so the path, the second word, must
        // be a program that this install put there.
        if (line.rfind("z ", 0) == 0) {
            std::istringstream words(line);
            std::string type;
            std::string path;
            words >> type >> path;
            expectInstalledProgram(path, "tmpfiles.d");
            ++setgid;
        }
    }
    // The count also proves that the loop matched something; with no z line, the path checks would
    // pass without having run.
    EXPECT_EQ(setgid, 1);

    const auto action = contents(staged(installedPrefix / OV_INSTALL_DATADIR / "file-manager/actions" /
                                        "com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension.desktop"));
    const auto exec = action.find("Exec=\"");
    ASSERT_NE(exec, std::string::npos) << action;
    // Exec=" is six characters long, so the path starts at exec + 6 and runs to the next quote.
    // With exec at 10 and that quote at 40, the length is 40 - 10 - 6 = 24.
    expectInstalledProgram(action.substr(exec + 6, action.find('"', exec + 6) - exec - 6), "file-manager action");

    const fs::path analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze) || !fs::is_directory("/usr/lib/systemd/system")) {
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package ships it)";
    }
    // Verified inside the scratch tree, with the system's own units for the targets ours name.
    for (const auto& entry : fs::directory_iterator("/usr/lib/systemd/system")) {
        std::error_code ignored;
        // skip_existing lets our unit win over a system unit of the same name. Links are copied as
        // links and folders with their content, so aliases and drop-in folders keep their form.
        fs::copy(entry.path(), units / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::skip_existing, ignored);
    }
    std::vector<std::string> arguments = {"verify", "--root=" + destdir_.string()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const auto verified = run(analyze, arguments, {"PATH=/usr/bin:/bin", "SYSTEMD_LOG_COLOR=0"});
    EXPECT_EQ(verified.exitStatus, 0) << verified.standardOutput << verified.standardError;
    // The exit status alone is not enough: a setting that systemd does not know is only warned
    // about, and the exit status stays 0.
    EXPECT_EQ(verified.standardError, "");
}

TEST_F(InstallPrefix, AFreshInstallHasTheProxysDefaultConfigurationAndALaterOneKeepsTheAdminsOwn)
{
    const auto file = staged(kProxyConfiguration);
    // Parsing without exceptions: invalid text gives a discarded value, which is not an object, so
    // the next check reports it together with the file's text.
    const auto configuration = nlohmann::json::parse(contents(file), nullptr, false);
    ASSERT_TRUE(configuration.is_object()) << contents(file);
    const auto& proxy = configuration["proxyConfig"];
    EXPECT_EQ(proxy["isVpnConnected"], false);
    EXPECT_EQ(proxy["bypassApps"], nlohmann::json::array());
    EXPECT_EQ(proxy["bypassHostnames"], nlohmann::json::array());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));

    const std::string own = R"({"proxyConfig":{"bypassHostnames":["a.example"],"bypassApps":[],"bindInterface":"eth0","isVpnConnected":true}})";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the second install runs.
    std::ofstream(file) << own;
    ASSERT_TRUE(install()) << said_;
    // The admin's text differs from the defaults in several values, so an overwritten or merged
    // file cannot compare equal.
    EXPECT_EQ(contents(file), own);
}

} // namespace
