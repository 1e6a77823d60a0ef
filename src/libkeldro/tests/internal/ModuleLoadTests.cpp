// Module files: the plain validation in front of a load, and the trusted load that checks owner,
// permissions and signature of one open descriptor and loads that same descriptor.
extern "C" {
#include "signature.h"
#include "validate.h"
}

#include "tools/zvsign/Signer.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Guards gLines: the log callback adds lines, logged() reads them and SetUp clears them, each
// under this lock.
std::mutex gLock;
std::vector<std::string> gLines;

// Puts the level in front of the text, so one search can check both: level 1 with "Skipping" is
// kept as "1 Skipping".
void capture(int level, const char* message, void*)
{
    std::lock_guard lock(gLock);
    gLines.push_back(std::to_string(level) + " " + message);
}

// Matches any part of any line kept since SetUp cleared the list, so a line logged by an earlier
// case of the same test counts too.
bool logged(const std::string& text)
{
    std::lock_guard lock(gLock);
    for (const auto& line : gLines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Gives an empty vector when the file can't be opened; SetUp relies on that to stop early if the
// signed module is absent.
zvsign::Bytes readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed before the mode is set. Setting the
// mode afterwards also makes it independent of the umask and lets a file end up with no
// permissions at all.
void writeAll(const fs::path& path, const zvsign::Bytes& bytes, fs::perms perms = fs::perms(0644))
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    fs::permissions(path, perms);
}

// Gives each test its own folder, the bytes of the signed module and an empty log. Handles that
// were loaded stay open until TearDown.
class ModuleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it can't be a string literal. The new
        // folder is private to its owner and is opened to 0755 below, so that each test decides
        // itself which permission is wrong.
        char pattern[] = "/tmp/keldro-modules-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::permissions(root, fs::perms(0755));
        signedModule = readAll(ZVCORE_MODULE_PATH);
        ASSERT_FALSE(signedModule.empty());
        {
            std::lock_guard lock(gLock);
            gLines.clear();
        }
        ASSERT_EQ(KELDRO_set_log_callback_unix(capture, KELDRO_LOG_DEBUG, nullptr), 0u);
    }

    void TearDown() override
    {
        // The callback goes first, then the modules are unloaded, and only then are their files
        // deleted.
        KELDRO_set_log_callback_unix(nullptr, KELDRO_LOG_DEBUG, nullptr);
        for (void* handle : handles) {
            dlclose(handle);
        }
        // With an error code remove_all reports a failure instead of throwing, so cleaning up
        // can't fail a test.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A safe folder (0755) holding a module with the given bytes and mode.
    fs::path place(const std::string& folder, const zvsign::Bytes& bytes, fs::perms perms = fs::perms(0755))
    {
        fs::path dir = root / folder;
        fs::create_directories(dir);
        // The umask may have narrowed the mode of the new folder, so it is set explicitly.
        fs::permissions(dir, fs::perms(0755));
        fs::path path = dir / "zvcore.dylib";
        writeAll(path, bytes, perms);
        return path;
    }

    // 0 when the module loaded and exports the engine entry; else the code with its message.
    unsigned int load(const fs::path& path, std::string* message = nullptr)
    {
        char text[512];
        void* handle = nullptr;
        // Runs the whole path in one call: open, check, load. The handle starts as null, so a
        // refused load has to leave it null.
        unsigned int code = keldro_module_load(path.c_str(), RTLD_NOW | RTLD_LOCAL, &handle, text, sizeof text);
        if (message != nullptr) {
            *message = text;
        }
        if (code == 0) {
            EXPECT_NE(handle, nullptr);
            // Kept for TearDown, because the module must stay loaded while the test uses it.
            handles.push_back(handle);
            EXPECT_NE(dlsym(handle, "zv_proc"), nullptr);
        } else {
            EXPECT_EQ(handle, nullptr);
        }
        return code;
    }

    fs::path root;
    zvsign::Bytes signedModule;
    std::vector<void*> handles;
};

TEST_F(ModuleFiles, ValidationCodesTextsAndLogLines)
{
    const fs::path module = place("ok", signedModule);
    const fs::path missing = root / "missing.dylib";
    struct Case {
        const char* name;
        fs::path path;
        unsigned int code;
        std::string failure;
        std::string log;
    };
    // Codes: 0 with an empty text, 33 for a missing file, 34 for something that exists but can't
    // be read as a file. The expected log text of the missing file stops after the error number, 2
    // (ENOENT), because the wording behind it depends on the platform.
    const std::vector<Case> cases = {
        {"regular file", module, 0, "", "1 Skipping signature check of module '" + module.string() + "'"},
        {"missing", missing, 33, "File not found: " + missing.string(),
         "4 Failed to validate file '" + missing.string() + "': File open error. System error 2: "},
        {"folder", root, 34, "Not a regular file: " + root.string(),
         "4 Failed to validate file '" + root.string() + "': File read error"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Filled beforehand, so the empty text expected on success must have been written by the
        // call.
        char failure[256] = "stale";
        EXPECT_EQ(keldro_validate_module_text(test.path.c_str(), failure, sizeof failure), test.code);
        EXPECT_EQ(std::string(failure), test.failure);
        EXPECT_TRUE(logged(test.log));
    }
    // Root may read a file without any permission bits, so this case only means something for an
    // ordinary user. Error 13 is EACCES.
    if (geteuid() != 0) {
        const fs::path locked = place("locked", signedModule, fs::perms::none);
        EXPECT_EQ(keldro_validate_module(locked.c_str()), 34u);
        EXPECT_TRUE(logged("Failed to validate file '" + locked.string() + "': File read error. System error 13: "));
    }
}

TEST_F(ModuleFiles, OnlyTrustedSignedModulesLoad)
{
    const fs::path keys = KELDRO_TEST_KEYS_DIR;
    const zvsign::Bytes unsigned_ = readAll(ZVCORE_UNSIGNED_MODULE_PATH);
    zvsign::Bytes changed = signedModule;
    // Flips one bit a third of the way in, for example byte 1000 of 3000. The size stays the same
    // and only the content differs from what was signed.
    changed[changed.size() / 3] ^= 1;
    zvsign::TrailerOptions developerOptions;
    developerOptions.keyLetter = 'D';
    const zvsign::Bytes developerSigned =
        zvsign::signTrailer(unsigned_, zvsign::loadPrivateKey(keys / "developer.pem").get(), developerOptions);

    // The expectation is taken from the library itself, so the developer-signed case holds in
    // builds with and without the developer key.
    const bool developerBuild = keldro_signature_accepted(KELDRO_SIG_DEVELOPER_KEY);
    struct Case {
        const char* name;
        zvsign::Bytes bytes;
        fs::perms perms;
        unsigned int code;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"production-signed", signedModule, fs::perms(0755), 0, ""},
        {"unsigned", unsigned_, fs::perms(0755), 13, "signature check failed: No signature found"},
        {"changed after signing", changed, fs::perms(0755), 13,
         "signature check failed: The file was modified since signing"},
        // Trusted only in builds with KELDRO_DEVELOPER_KEYS (off by default).
        {"developer-signed", developerSigned, fs::perms(0755), developerBuild ? 0u : 13u,
         developerBuild ? "" : "signature check failed: The signature found was encrypted with the developer key"},
        {"group-writable", signedModule, fs::perms(0775), 13, "writable by group or others"},
        {"writable by others", signedModule, fs::perms(0757), 13, "writable by group or others"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The distance from the start of the vector is the index of the case, so the modules land
        // in separate folders, case-0 to case-5.
        std::string message;
        EXPECT_EQ(load(place(std::string("case-") + std::to_string(&test - cases.data()), test.bytes, test.perms),
                       &message),
                  test.code);
        // An empty reason is found in any text, so for modules that load only the code counts.
        EXPECT_NE(message.find(test.reason), std::string::npos) << message;
    }
}

TEST_F(ModuleFiles, UnsafeFoldersAreRefusedAlsoBehindALink)
{
    const fs::path good = place("good", signedModule);
    // Shows first that the same bytes load from a 0755 folder; the refusals below then come from
    // the folder alone.
    ASSERT_EQ(load(good), 0u);

    const fs::path shared = place("shared", signedModule);
    // Only the folder becomes writable for everyone. The module in it keeps mode 0755 and a good
    // signature.
    fs::permissions(shared.parent_path(), fs::perms(0777));
    std::string message;
    EXPECT_EQ(load(shared, &message), 13u);
    EXPECT_NE(message.find("folder"), std::string::npos) << message;

    // A safe folder whose name links into the writable one.
    fs::path front = root / "front";
    fs::create_directories(front);
    fs::permissions(front, fs::perms(0755));
    fs::create_symlink(shared, front / "zvcore.dylib");
    EXPECT_EQ(load(front / "zvcore.dylib", &message), 13u);
    // The message has to name the folder the link leads to, not the harmless one that holds the
    // link.
    EXPECT_NE(message.find(shared.parent_path().string()), std::string::npos) << message;
}

TEST_F(ModuleFiles, ForeignOwnerIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const fs::path module = place("foreign", signedModule);
    // Everything but the owner is in order here: the signature is good and the mode is 0755.
    ASSERT_EQ(chown(module.c_str(), 65534, 65534), 0);
    std::string message;
    EXPECT_EQ(load(module, &message), 13u);
    EXPECT_NE(message.find("not owned by root or this user"), std::string::npos) << message;

    const fs::path folder = place("foreign-folder", signedModule);
    // Now the module keeps its owner and only the folder is given away, so the message has to
    // speak of the folder.
    ASSERT_EQ(chown(folder.parent_path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(load(folder, &message), 13u);
    EXPECT_NE(message.find("folder"), std::string::npos) << message;
}

TEST_F(ModuleFiles, SwappingTheLinkAfterTheCheckDoesNotChangeWhatLoads)
{
    const fs::path module = place("real", signedModule);
    // 4096 times the letter x is no library, so a load that followed the name again would fail.
    const fs::path impostor = place("impostor", zvsign::Bytes(4096, 'x'));
    const fs::path link = root / "real" / "engine.dylib";
    fs::create_symlink(module, link);

    int fd = -1;
    char message[256];
    // The check ends with an open descriptor. From here on the load depends on that descriptor and
    // no longer on the name.
    ASSERT_EQ(keldro_module_open_trusted(link.c_str(), &fd, message, sizeof message), 0u) << message;
    // The name now leads to a file that is neither signed nor loadable.
    const fs::path swap = root / "real" / "swap";
    fs::create_symlink(impostor, swap);
    // Renaming over the link replaces the link itself in one step, not the module it points to, so
    // the name exists at every moment.
    fs::rename(swap, link);
    ASSERT_EQ(fs::read_symlink(link), impostor);

    void* handle = nullptr;
    EXPECT_EQ(keldro_module_load_fd(fd, RTLD_NOW | RTLD_LOCAL, &handle, message, sizeof message), 0u) << message;
    // The test closes the descriptor itself after the load; the loaded module is used through its
    // handle from here on.
    close(fd);
    ASSERT_NE(handle, nullptr);
    handles.push_back(handle);
    EXPECT_NE(dlsym(handle, "zv_proc"), nullptr);
    // Through the name the impostor would now be refused.
    EXPECT_EQ(load(link), 13u);
}

TEST_F(ModuleFiles, MissingOrUnopenablePathsAreRefused)
{
    std::string message;
    EXPECT_EQ(load(root / "absent.dylib", &message), 13u);
    EXPECT_NE(message.find("cannot open"), std::string::npos) << message;
    // A folder can be opened, so it is refused for its type and not by the open.
    EXPECT_EQ(load(root, &message), 13u);
    EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
    // The 5 must be overwritten with -1, so a caller never closes a descriptor it was not given.
    // The null text buffer of size 0 shows that the message is optional.
    int fd = 5;
    EXPECT_EQ(keldro_module_open_trusted("", &fd, nullptr, 0), 13u);
    EXPECT_EQ(fd, -1);
}

} // namespace
