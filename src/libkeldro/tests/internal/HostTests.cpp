// Temporary directory rules, the library's private temporary files and the random identifier.
extern "C" {
#include "host.h"
}

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Restores the listed environment variables when the test ends.
class EnvironmentGuard {
public:
    // Reads the listed variables at construction, so the guard has to exist before a test changes
    // them. A variable that is not listed keeps whatever the test gave it.
    explicit EnvironmentGuard(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv may overwrite the memory getenv points
            // to. nullopt records "was unset", which differs from "was set to an empty string".
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~EnvironmentGuard()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                // A variable that was unset before is removed again; setting it to an empty string
                // would not bring back the earlier state.
                unsetenv(name.c_str());
            }
        }
    }
    // A copy would write the saved values back a second time, at the end of its own life.
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// nullopt removes the variable, while an empty string sets it to empty. The case tables rely on
// that difference.
void setOrUnset(const char* name, const std::optional<std::string>& value)
{
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Lets the cases compare plain strings. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::string tempDir()
{
    char out[KELDRO_PATH_MAX];
    EXPECT_EQ(keldro_temp_dir(out, sizeof out), 0);
    return out;
}

TEST(KeldroTempDir, FirstUsableSettingElseTheSystemFolders)
{
    TestSupport::TempRoot root;
    // Declared after root and so destroyed before it: the variables are back before root's own
    // destructor runs.
    EnvironmentGuard guard{"TMPDIR", "TMP", "TEMP"};
    const fs::path dirA = root.path() / "a";
    const fs::path dirB = root.path() / "b";
    const fs::path file = root.path() / "file";
    fs::create_directories(dirA);
    fs::create_directories(dirB);
    // The unnamed stream closes at the end of the statement, so the file is complete before a case
    // looks at it.
    std::ofstream(file) << "x";
    ASSERT_EQ(access("/tmp", R_OK | W_OK | X_OK), 0) << "the cases expect a usable /tmp";

    struct Case {
        const char* name;
        std::optional<std::string> tmpdir, tmp, temp;
        std::string expected;
    };
    // The settings are tried in the order TMPDIR, TMP, TEMP. In "relative is skipped", "." does
    // exist but is passed over, "tmp" likewise, and the absolute dirB in TEMP wins. Three rows
    // leave no usable setting and end at /tmp.
    const Case cases[] = {
        {"TMPDIR first", dirA.string(), dirB.string(), dirB.string(), dirA.string()},
        {"TMP next", std::nullopt, dirB.string(), dirA.string(), dirB.string()},
        {"TEMP last", std::nullopt, std::nullopt, dirA.string(), dirA.string()},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "/tmp"},
        {"empty is not the current directory", std::string(), std::string(), std::string(), "/tmp"},
        {"relative is skipped", std::string("."), std::string("tmp"), dirB.string(), dirB.string()},
        {"a file is skipped", file.string(), std::nullopt, std::nullopt, "/tmp"},
        {"a missing folder is skipped", (root.path() / "gone").string(), dirA.string(), std::nullopt, dirA.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row writes all three variables, so nothing of the previous row remains.
        setOrUnset("TMPDIR", c.tmpdir);
        setOrUnset("TMP", c.tmp);
        setOrUnset("TEMP", c.temp);
        EXPECT_EQ(tempDir(), c.expected);
    }
}

TEST(KeldroTempDir, ReadOnlySettingFallsBackToTmp)
{
    TestSupport::TempRoot root;
    EnvironmentGuard guard{"TMPDIR", "TMP", "TEMP"};
    const fs::path readOnly = root.path() / "ro";
    fs::create_directories(readOnly);
    // The child may run as another user and must be able to pass through root. Otherwise the
    // folder would be refused for being out of reach and not for being read-only.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    // 0555 leaves reading and entering allowed and takes away only writing, for the owner too.
    ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
    unsetenv("TMPDIR");
    unsetenv("TEMP");
    setenv("TMP", readOnly.c_str(), 1);
    // Permissions do not bind root: the check runs in a child that gives up root first.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // When the tests do not run as root, setuid is skipped and the permissions already bind.
        // Exit status 100 tells "could not give up root" apart from 1, "wrong folder".
        if (geteuid() == 0 && setuid(65534) != 0) {
            _exit(100);
        }
        // A gtest failure recorded in the child would not reach the parent, so the result travels
        // as the exit status. _exit also skips the destructors and exit handlers the child
        // inherited, which would otherwise act on the parent's files.
        _exit(tempDir() == "/tmp" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    chmod(readOnly.c_str(), 0755);
}

TEST(KeldroTempDir, NeverOverrunsTheCallersBuffer)
{
    TestSupport::TempRoot root;
    EnvironmentGuard guard{"TMPDIR", "TMP", "TEMP"};
    unsetenv("TMP");
    unsetenv("TEMP");
    setenv("TMPDIR", root.path().c_str(), 1);
    const size_t length = root.path().string().size();
    // Eight bytes more than the path, so both sizes passed below, length + 1 and length, lie
    // inside the buffer.
    std::string buffer(length + 8, '#');
    // The tightest size that fits: a path of 20 characters needs 21 bytes with its terminator.
    ASSERT_EQ(keldro_temp_dir(buffer.data(), length + 1), 0);
    EXPECT_EQ(std::string(buffer.c_str()), root.path().string());
    // One byte short: the setting is skipped rather than cut.
    ASSERT_EQ(keldro_temp_dir(buffer.data(), length), 0);
    EXPECT_EQ(std::string(buffer.c_str()), "/tmp");
    // Three bytes cannot hold "/tmp", which needs five. The call still returns 0 and leaves an
    // empty string; as the array starts without a terminator, the comparison depends on the call
    // writing one.
    char tiny[3] = {'#', '#', '#'};
    ASSERT_EQ(keldro_temp_dir(tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(keldro_temp_dir(nullptr, 10), EINVAL);
}

// The removal call takes no argument, so the private folder is state the library keeps between
// calls. Removing it before and after each test keeps the tests independent of each other.
class KeldroPrivateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("TMP");
        unsetenv("TEMP");
        setenv("TMPDIR", root.path().c_str(), 1);
        // Comes after TMPDIR is set: a folder made by an earlier test is dropped, and the next one
        // is created below this test's root.
        keldro_private_dir_remove();
    }
    // gtest runs this before the members are destroyed, so root and the changed TMPDIR are still
    // in place.
    void TearDown() override { keldro_private_dir_remove(); }
    TestSupport::TempRoot root;
    // Members are built before SetUp runs, so the guard has saved the old values by the time SetUp
    // overwrites them.
    EnvironmentGuard guard{"TMPDIR", "TMP", "TEMP"};
};

TEST_F(KeldroPrivateFiles, CreatedExclusivelyInAPrivateFolder)
{
    char path[KELDRO_PATH_MAX];
    int fd = -1;
    // On success the caller receives both the full path and an open descriptor, which it has to
    // close itself.
    ASSERT_EQ(keldro_temp_file_create("AV-1-2-3", path, sizeof path, &fd), 0);
    ASSERT_GE(fd, 0);
    close(fd);
    const fs::path file(path);
    // The file lies two levels down: root, then the library's own folder, then the file.
    EXPECT_EQ(file.parent_path().parent_path(), root.path());
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(file.parent_path().filename().string().rfind("keldro-", 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    // The mask drops the file type bits. What remains must give the owner full access and nobody
    // else any.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The name is taken by the first call, so creation fails instead of opening the existing file.
    // fd goes back to -1, which keeps a caller from closing the old descriptor number twice.
    EXPECT_EQ(keldro_temp_file_create("AV-1-2-3", path, sizeof path, &fd), EEXIST);
    EXPECT_EQ(fd, -1);

    // A link planted under a future name is not followed.
    const fs::path target = root.path() / "target";
    std::ofstream(target) << "keep";
    // The link points to a file that exists. EEXIST together with the unchanged "keep" shows that
    // the target was neither opened for writing nor emptied.
    fs::create_symlink(target, file.parent_path() / "CLQ-1-2-3");
    EXPECT_EQ(keldro_temp_file_create("CLQ-1-2-3", path, sizeof path, &fd), EEXIST);
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST_F(KeldroPrivateFiles, RejectsNamesThatLeaveTheFolderAndShortBuffers)
{
    char path[KELDRO_PATH_MAX];
    int fd = -1;
    // Besides the empty name, these are the two names for a folder itself or its parent, and two
    // names containing a slash.
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_EQ(keldro_temp_file_create(name, path, sizeof path, &fd), EINVAL) << name;
    }
    char tiny[8];
    // "AV-long-name" alone has 12 characters, so 8 bytes cannot hold the path. The call reports
    // this rather than returning a shortened path.
    EXPECT_EQ(keldro_temp_file_create("AV-long-name", tiny, sizeof tiny, &fd), ENAMETOOLONG);
    EXPECT_EQ(fd, -1);
}

TEST_F(KeldroPrivateFiles, AFolderThatWentAwayIsMadeAgain)
{
    char first[KELDRO_PATH_MAX];
    ASSERT_EQ(keldro_private_dir(first, sizeof first), 0);
    // Deletes the folder behind the library's back, while the library may still remember its path.
    fs::remove_all(first);
    char second[KELDRO_PATH_MAX];
    // The second path need not equal the first; what counts is that the folder it names exists.
    ASSERT_EQ(keldro_private_dir(second, sizeof second), 0);
    EXPECT_TRUE(fs::is_directory(second));
    int fd = -1;
    char path[KELDRO_PATH_MAX];
    ASSERT_EQ(keldro_temp_file_create("x", path, sizeof path, &fd), 0);
    close(fd);
    keldro_private_dir_remove();
    // The folder still contained the file "x", so the removal has to clear the contents as well.
    EXPECT_FALSE(fs::exists(second));
}

// Interfaces for the computed identifier.
keldro_netif item(const char* name, int up, int loopback, const char* hardware)
{
    // Starts from zeroed fields; snprintf then cuts an overlong text to the field and terminates
    // it. For up and loopback the tests use 1 for yes and 2 for no.
    keldro_netif n{};
    std::snprintf(n.name, sizeof n.name, "%s", name);
    n.up = up;
    n.loopback = loopback;
    std::snprintf(n.hardware, sizeof n.hardware, "%s", hardware);
    return n;
}

int usualInterfaces(keldro_netif* out, size_t capacity, size_t* count)
{
    // Only eth1 should supply the address: lo has none, eth0 is not up, and eth2 would also
    // qualify but comes later.
    const keldro_netif items[] = {item("lo", 1, 1, ""), item("eth0", 2, 2, "111111111111"),
                                  item("eth1", 1, 2, "0A1B2C3D4E5F"), item("eth2", 1, 2, "222222222222")};
    *count = std::min(capacity, std::size(items));
    std::copy(items, items + *count, out);
    return 0;
}
int noInterfaces(keldro_netif*, size_t, size_t* count)
{
    *count = 0;
    return 0;
}
int noHardwareAddress(keldro_netif* out, size_t, size_t* count)
{
    // An active interface that is no loopback but has no address, so the search finds an entry and
    // still gets nothing from it. out must have room for one entry.
    out[0] = item("tun0", 1, 2, "");
    *count = 1;
    return 0;
}

constexpr const char* kComputed = "a744ca9ac662fe6898177c882c4d9dac293df548"; // SHA-1 of "0A1B2C3D4E5F"

TEST(KeldroRandomId, EnvironmentThenFileThenComputed)
{
    TestSupport::TempRoot root;
    EnvironmentGuard guard{"ENV_CLQ_RANDOM_ID"};
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ!#$%&()*+,";
    ASSERT_EQ(forty.size(), 40u);
    const fs::path withFile = root.path() / "work";
    const fs::path shortFile = root.path() / "short";
    const fs::path nulFile = root.path() / "nul";
    const fs::path controlFile = root.path() / "control";
    for (const auto& dir : {withFile, shortFile, nulFile, controlFile}) {
        fs::create_directories(dir);
    }
    const std::string fromFile = "FILE-id-0123456789-0123456789-0123456789";
    // The first 40 characters are the whole id; "trailing" must not show up in the result.
    std::ofstream(withFile / "clq_random_id") << fromFile << "trailing";
    std::ofstream(shortFile / "clq_random_id") << fromFile.substr(0, 39);
    // One character is replaced, not added, so the length stays 40 and only the NUL can be the
    // reason for refusing the file. The control character file is built the same way.
    std::ofstream(nulFile / "clq_random_id") << fromFile.substr(0, 20) << '\0' << fromFile.substr(21);
    std::ofstream(controlFile / "clq_random_id") << fromFile.substr(0, 20) << '\n' << fromFile.substr(21);

    struct Case {
        const char* name;
        std::optional<std::string> environment;
        std::string workDir;
        std::string expected;
    };
    // An environment value counts from 10 printable characters on and is cut to 40. "012345678"
    // has 9 and gives way to the file; "0123456789\t123" is long enough but fails on the tab. A
    // file needs 40 good characters, otherwise the id is computed from the interfaces.
    const Case cases[] = {
        {"environment of 41 characters gives its first 40", forty + "Z", withFile.string(), forty},
        {"environment of exactly 10 characters", std::string("0123456789"), withFile.string(), "0123456789"},
        {"environment of 9 characters is ignored", std::string("012345678"), withFile.string(), fromFile},
        {"unprintable environment is ignored", std::string("0123456789\t123"), withFile.string(), fromFile},
        {"file read once for 40 bytes", std::nullopt, withFile.string(), fromFile},
        {"work directory with a slash", std::nullopt, withFile.string() + "/", fromFile},
        {"file of 39 characters is ignored", std::nullopt, shortFile.string(), kComputed},
        {"file holding a NUL is ignored", std::nullopt, nulFile.string(), kComputed},
        {"file holding a control character is ignored", std::nullopt, controlFile.string(), kComputed},
        {"no work directory", std::nullopt, "", kComputed},
        {"missing file", std::nullopt, (root.path() / "none").string(), kComputed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setOrUnset("ENV_CLQ_RANDOM_ID", c.environment);
        char id[KELDRO_RANDOM_ID_LENGTH + 1];
        // The interface list is a parameter, so the computed id does not depend on the host. The
        // null in third place means there are no machine id files to fall back on.
        ASSERT_EQ(keldro_random_id_with(c.workDir.c_str(), usualInterfaces, nullptr, id, sizeof id), 0u);
        EXPECT_EQ(std::string(id), c.expected);
    }
}

TEST(KeldroRandomId, RelativeWorkDirectoryIsNotRead)
{
    TestSupport::TempRoot root;
    EnvironmentGuard guard{"ENV_CLQ_RANDOM_ID"};
    unsetenv("ENV_CLQ_RANDOM_ID");
    std::ofstream(root.path() / "clq_random_id") << "FILE-id-0123456789-0123456789-0123456789";
    const fs::path previous = fs::current_path();
    // The current directory now holds a valid id file, so "." or "" would find it if a relative
    // path were read.
    fs::current_path(root.path());
    char id[KELDRO_RANDOM_ID_LENGTH + 1];
    EXPECT_EQ(keldro_random_id_with(".", usualInterfaces, nullptr, id, sizeof id), 0u);
    EXPECT_STREQ(id, kComputed);
    EXPECT_EQ(keldro_random_id_with("", usualInterfaces, nullptr, id, sizeof id), 0u);
    EXPECT_STREQ(id, kComputed);
    // The current directory belongs to the whole process and must leave root before root goes. The
    // checks above are EXPECTs, so this line is reached even when one of them fails.
    fs::current_path(previous);
}

TEST(KeldroRandomId, WithoutAnActiveHardwareAddressOrMachineIdThereIsNoId)
{
    EnvironmentGuard guard{"ENV_CLQ_RANDOM_ID"};
    unsetenv("ENV_CLQ_RANDOM_ID");
    char id[KELDRO_RANDOM_ID_LENGTH + 1];
    EXPECT_EQ(keldro_random_id_with(nullptr, noInterfaces, nullptr, id, sizeof id), static_cast<unsigned>(KELDRO_E_CLQ_RANDOM_ID));
    EXPECT_EQ(keldro_random_id_with(nullptr, noHardwareAddress, nullptr, id, sizeof id),
              static_cast<unsigned>(KELDRO_E_CLQ_RANDOM_ID));
    // id was never initialised here, so the empty string has to come from the failing call.
    EXPECT_STREQ(id, "");
    // One byte less than an id with its terminator needs. The call refuses it although
    // usualInterfaces could supply an id.
    char small[KELDRO_RANDOM_ID_LENGTH];
    EXPECT_EQ(keldro_random_id_with(nullptr, usualInterfaces, nullptr, small, sizeof small),
              static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));
}

TEST(KeldroRandomId, WithoutAHardwareAddressTheMachineIdGivesAStableId)
{
    TestSupport::TempRoot root;
    EnvironmentGuard guard{"ENV_CLQ_RANDOM_ID"};
    unsetenv("ENV_CLQ_RANDOM_ID");
    const std::string machine = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    const fs::path good = root.path() / "good";
    const fs::path bare = root.path() / "bare";
    const fs::path shortId = root.path() / "short";
    const fs::path notHex = root.path() / "nothex";
    const fs::path longer = root.path() / "longer";
    const fs::path link = root.path() / "link";
    std::ofstream(good) << machine << '\n';
    std::ofstream(bare) << machine;
    // 31 digits and a newline make 32 bytes, so this fails only if the newline is not counted as a
    // digit.
    std::ofstream(shortId) << machine.substr(0, 31) << '\n';
    std::ofstream(notHex) << "0a1b2c3d4e5f60718293a4b5c6d7e8fz\n";
    std::ofstream(longer) << machine << "00\n";
    // The target is a usable file, so a refusal can only be due to the link itself.
    fs::create_symlink(good, link);
    const fs::path missing = root.path() / "missing";
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        bool found;
    };
    const Case cases[] = {
        {"machine id with its newline", {good}, true},
        {"machine id without a newline", {bare}, true},
        {"first file missing, the second read", {missing, good}, true},
        {"first file unusable, the second read", {notHex, good}, true},
        {"31 digits", {shortId}, false},
        {"a character that is no digit", {notHex}, false},
        {"more than 32 digits", {longer}, false},
        {"a link is not followed", {link}, false},
        {"no file", {missing}, false},
    };
    std::string first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Owns the characters that files points to. It is filled completely before the first
        // c_str(), because growing the vector may move the strings.
        std::vector<std::string> texts;
        for (const auto& file : c.files) {
            texts.push_back(file.string());
        }
        std::vector<const char*> files;
        for (const auto& text : texts) {
            files.push_back(text.c_str());
        }
        // The list carries no count; a null pointer marks its end.
        files.push_back(nullptr);
        // Both sources yield no hardware address, one by having no interface and one by an empty
        // address, and must lead to the same result.
        for (const auto source : {noInterfaces, noHardwareAddress}) {
            char id[KELDRO_RANDOM_ID_LENGTH + 1];
            const unsigned code = keldro_random_id_with(nullptr, source, files.data(), id, sizeof id);
            if (!c.found) {
                EXPECT_EQ(code, static_cast<unsigned>(KELDRO_E_CLQ_RANDOM_ID));
                EXPECT_STREQ(id, "");
                continue;
            }
            ASSERT_EQ(code, 0u);
            // The first id found becomes the reference for all later rows. As files with and
            // without a newline must agree, the newline cannot be part of what is hashed.
            if (first.empty()) {
                first = id;
            }
            EXPECT_EQ(std::string(id), first) << "the same machine id gives the same id";
        }
    }
    EXPECT_EQ(first, "1c311269e8dbd8ecfcb881216c1b0cd11e83fa56"); // SHA-1 of the 32 digits
    // An interface's hardware address still comes first.
    std::vector<const char*> files{good.c_str(), nullptr};
    char id[KELDRO_RANDOM_ID_LENGTH + 1];
    ASSERT_EQ(keldro_random_id_with(nullptr, usualInterfaces, files.data(), id, sizeof id), 0u);
    EXPECT_STREQ(id, kComputed);
}

TEST(KeldroNetworkInterfaces, SystemListMatchesQueries)
{
    keldro_netif items[KELDRO_NETIF_MAX];
    size_t count = 0;
    ASSERT_EQ(keldro_system_netifs(items, KELDRO_NETIF_MAX, &count), 0);
    // The zeroed fields set no condition, so loopback is the only criterion: entries of either up
    // state are accepted below.
    keldro_netif loopback{};
    loopback.loopback = 1;
    // The filter works in place: the matching entries end up at the front of items and their
    // number is returned.
    const size_t kept = keldro_netif_filter(&loopback, items, count);
    ASSERT_GE(kept, 1u) << "every host has a loopback interface";
    for (size_t i = 0; i < kept; ++i) {
        EXPECT_EQ(items[i].loopback, 1);
        EXPECT_TRUE(items[i].up == 1 || items[i].up == 2);
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string hardware = items[i].hardware;
        // An address is either absent or written in upper-case hex digits without separators.
        EXPECT_TRUE(hardware.empty() || hardware.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    }
}

} // namespace
