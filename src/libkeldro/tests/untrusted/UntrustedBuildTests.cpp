// A build without the committed test keys (the library's objects with only the configured
// production key, normally none): what is signed with a test key is not trusted, no module loads,
// and the engine start says why in one log line.
extern "C" {
#include "signature.h"
#include "validate.h"
}

#include "keldro.h"
#include "tools/zvsign/Signer.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Guards gLines wherever it is touched, because the log callback and the test body share it and
// the callback may run on another thread.
std::mutex gLock;
std::vector<std::string> gLines;

void capture(int level, const char* message, void*)
{
    // Each entry is the level number, a space and the message, so level 3 with "x" is stored as "3
    // x". The tests search inside the line, so the prefix does not disturb them.
    std::lock_guard lock(gLock);
    gLines.push_back(std::to_string(level) + " " + message);
}

class UntrustedBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/keldro-untrusted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // mkdtemp creates the folder with mode 0700; this lets other users read and enter it.
        fs::permissions(root, fs::perms(0755));
        {
            // Cleared before the callback is registered, so a test counts only its own lines.
            std::lock_guard lock(gLock);
            gLines.clear();
        }
        ASSERT_EQ(KELDRO_set_log_callback_unix(capture, KELDRO_LOG_DEBUG, nullptr), 0u);
    }

    void TearDown() override
    {
        KELDRO_set_log_callback_unix(nullptr, KELDRO_LOG_DEBUG, nullptr);
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root;
};

TEST_F(UntrustedBuild, NothingSignedWithATestKeyIsTrusted)
{
    const fs::path keys = KELDRO_TEST_KEYS_DIR;
    std::ifstream in(ZVCORE_UNSIGNED_MODULE_PATH, std::ios::binary);
    const zvsign::Bytes content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened also gives empty content, so the test stops here instead of
    // signing nothing.
    ASSERT_FALSE(content.empty());
    auto production = zvsign::loadPrivateKey(keys / "production.pem");
    auto developer = zvsign::loadPrivateKey(keys / "developer.pem");
    auto older = zvsign::loadPrivateKey(keys / "older.pem");
    zvsign::TrailerOptions developerOptions;
    developerOptions.keyLetter = 'D';
    const std::vector<std::pair<const char*, zvsign::Bytes>> files = {
        {"production test key", zvsign::signTrailer(content, production.get(), {})},
        {"developer test key", zvsign::signTrailer(content, developer.get(), developerOptions)},
        {"older-form test key", zvsign::signOlder(content, older.get(), 'B')},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        fs::path path = root / "signed";
        // Every round reuses the same path, so trunc drops the previous file's bytes. The stream
        // is a temporary that closes at the end of the statement, which flushes the data before
        // open reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const unsigned int code = keldro_signature_check_fd(fd, KELDRO_SIG_KIND_OLDER_2);
        ::close(fd);
        // The test does not expect one particular code, only that it is not accepted; the code is
        // printed on failure.
        EXPECT_FALSE(keldro_signature_accepted_with(code, true)) << code;
    }
}

TEST_F(UntrustedBuild, ModuleSignedWithTheTestKeyIsNotLoaded)
{
    // The module the test builds load; its constructor must not run here.
    void* handle = nullptr;
    char message[512];
    EXPECT_EQ(keldro_module_load(ZVCORE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL, &handle, message, sizeof message),
              (unsigned)KELDRO_E_ENGINE_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);
#if !KELDRO_PRODUCTION_KEY_CONFIGURED
    // Holds only when no production key is configured; the signature reason below is expected in
    // either build.
    EXPECT_FALSE(keldro_module_keys_configured());
    EXPECT_NE(std::string(message).find("trusts no module signing key"), std::string::npos) << message;
#endif
    EXPECT_NE(std::string(message).find("the module's signature is not trusted by this build"), std::string::npos)
        << message;
}

TEST_F(UntrustedBuild, EngineStartRefusesAndSaysWhyInOneLine)
{
    const fs::path engine = root / "engine";
    fs::create_directories(engine);
    fs::permissions(engine, fs::perms(0755));
    fs::create_symlink(ZVCORE_MODULE_PATH, engine / "zvcore.dylib");
    // init keeps pointers into this string, so it must outlive the initialize call.
    const std::string dir = engine.string();
    KELDRO_GLOBAL_INIT_UNIX init{5, 5, 1, dir.c_str(), dir.c_str()};
    EXPECT_NE(KELDRO_initialize_unix(&init), 0u);
    std::vector<std::string> lines;
    {
        // Copied under the lock, so the checks below run without holding up capture.
        std::lock_guard lock(gLock);
        lines = gLines;
    }
    size_t reasons = 0;
    for (const auto& line : lines) {
        // The reasons must stand in the same line as the load failure, not merely somewhere in the
        // log.
        if (line.find("Failed to load engine file") != std::string::npos) {
            ++reasons;
#if !KELDRO_PRODUCTION_KEY_CONFIGURED
            EXPECT_NE(line.find("trusts no module signing key"), std::string::npos) << line;
#endif
            EXPECT_NE(line.find("the module's signature is not trusted by this build"), std::string::npos) << line;
        }
    }
    // Zero would mean a silent refusal, two a repeated one.
    EXPECT_EQ(reasons, 1u);
}

} // namespace
