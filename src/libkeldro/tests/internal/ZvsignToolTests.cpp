// The signing tool: every form it writes passes the library's check, and its refusals carry the
// check table's codes.
extern "C" {
#include "kstring.h"
#include "signature.h"
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder with an unsigned input file. The tool runs as a separate process
// through the shell, and its output is then checked in this process by the library, so the two
// sides are tested against each other.
class ZvsignTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-zvsign-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        input = root / "input.bin";
        std::ofstream out(input, std::ios::binary);
        for (int i = 0; i < 3000; ++i) {
            // The cast keeps the low eight bits, and as 7 is odd the bytes run through all 256
            // values, zero included, before they repeat.
            out.put(static_cast<char>(i * 7));
        }
        out.close();
        // Group write is set so that the mode check has a bit to see dropped: 0775 must come out
        // as 0755.
        fs::permissions(input, fs::perms(0775));
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The tool's exit code.
    static int run(const std::string& arguments)
    {
        // The shell splits this line, so paths and arguments must not contain spaces or shell
        // characters.
        const std::string command = std::string(ZVSIGN_PATH) + " " + arguments + " 2>/dev/null";
        const int status = std::system(command.c_str());
        // A tool ended by a signal gives -1, which no exit code can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string key(const char* name) { return std::string(KELDRO_TEST_KEYS_DIR) + "/" + name + ".pem"; }

    static unsigned int check(const fs::path& path, int kind)
    {
        KELDRO_STRING text{};
        EXPECT_EQ(ks_assign(&text, path.c_str()), 0);
        unsigned int code = keldro_signature_check(&text, kind);
        ks_release(&text);
        return code;
    }

    fs::path root;
    fs::path input;
};

TEST_F(ZvsignTool, EveryFormPassesTheCheck)
{
    struct Case {
        const char* arguments;
        const char* key;
        int kind;
        unsigned int expected;
    };
    // The expected value is the check's code, not the tool's exit code: the developer row signs
    // with exit code 0 and the check then answers 11. The two older-B rows differ only in the kind
    // asked for, which turns 0 into 7.
    const Case cases[] = {
        {"", "production", 0, 0},
        {"--form T", "production", 0, 0},
        {"--developer", "developer", 0, 11},
        {"--form older-B", "older", 2, 0},
        {"--form older-T", "older", 1, 0},
        {"--form older-B", "older", 0, 7},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments);
        const fs::path output = root / "signed.bin";
        ASSERT_EQ(run(std::string(test.arguments) + " --key " + key(test.key) + " " + input.string() + " " +
                      output.string()),
                  0);
        EXPECT_EQ(check(output, test.kind), test.expected);
        struct stat info {};
        ASSERT_EQ(stat(output.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << "keeps execute bits, drops group and other write";
    }
}

TEST_F(ZvsignTool, RefusalsUseTheTableCodes)
{
    const fs::path once = root / "once.bin";
    ASSERT_EQ(run("--key " + key("production") + " " + input.string() + " " + once.string()), 0);
    const fs::path notAKey = root / "not-a-key.pem";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool reads it.
    std::ofstream(notAKey) << "not a key\n";
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
    };
    // Four of the cases name the same "out" file, so one look after the loop covers them all. A
    // case that succeeds in writing it would break that last check.
    const Case cases[] = {
        {"signing a signed file again", "--key " + key("production") + " " + once.string() + " " +
                                            (root / "twice.bin").string(), 6},
        {"input not found", "--key " + key("production") + " " + (root / "none").string() + " " +
                                (root / "out").string(), 1},
        {"key that does not load", "--key " + notAKey.string() + " " + input.string() + " " +
                                       (root / "out").string(), 14},
        {"output cannot be written", "--key " + key("production") + " " + input.string() + " " +
                                         (root / "no-folder" / "out").string(), 12},
        {"no key", input.string() + " " + (root / "out").string(), 4},
        {"unknown form", "--form X --key " + key("production") + " " + input.string() + " " +
                             (root / "out").string(), 4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(run(test.arguments), test.exitCode);
    }
    EXPECT_FALSE(fs::exists(root / "twice.bin"));
    EXPECT_FALSE(fs::exists(root / "out"));
}

} // namespace
