// The requirement file decides which program root serves as the application: only a file of the
// service's own user that nobody else writes, reached without a link, is read; anything else is
// refused with one logged reason and nobody is served.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusXPCListener.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/DiagLogTestSupport.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

using DiagLogTest::RecordingDiagLog;
using DiagLogTest::SharedDiagLog;

// Loads the untouched file first, so that a refusal further down can be put down to what its case
// spoiled, not to the contents.
TEST(MainApplicationRequirement, OnlyAFileOfTheServicesUserThatNobodyElseWritesIsRead)
{
    TestSupport::TempRoot root;
    const auto file = root.path() / "requirement.json";
    const auto prepare = [&] {
        // A new file is needed for each case: writing over the old one would keep the mode or
        // owner the previous case gave it.
        fs::remove(file);
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the mode is set and the file is read.
        std::ofstream(file) << R"({"path": "/usr/bin/socat", "sha256": ")" << std::string(64, 'a')
                            << R"(", "group": "orvanta"})";
        ::chmod(file.c_str(), 0644);
    };

    struct Case {
        const char* name;
        // Spoils the good file; returns the path handed to the service.
        std::function<fs::path()> spoil;
        // True where spoiling the file needs root; such a case is skipped without a failure for
        // other users.
        bool root;
    };
    const Case cases[] = {
        {"reached through a link", [&] {
             const auto link = root.path() / "link.json";
             fs::remove(link);
             fs::create_symlink(file, link);
             return link;
         }, false},
        {"in a folder reached through a link", [&] {
             const auto folder = root.path() / "folder";
             fs::remove(folder);
             // The link leads back to the folder that holds it, so the last part of the returned
             // path is the plain good file and only its parent is a link.
             fs::create_directory_symlink(root.path(), folder);
             return folder / file.filename();
         }, false},
        {"writable by everybody", [&] {
             ::chmod(file.c_str(), 0666);
             return file;
         }, false},
        {"writable by its group", [&] {
             ::chmod(file.c_str(), 0664);
             return file;
         }, false},
        {"owned by another user", [&] {
             // The mode stays 0644, so the refusal has to come from the ownership.
             EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             return file;
         }, true},
    };

    auto diag = std::make_shared<RecordingDiagLog>();
    const SharedDiagLog installed(diag);
    prepare();
    const auto good = Antivirus::loadMainApplicationRequirement(file);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->executablePath, "/usr/bin/socat");
    EXPECT_TRUE(diag->errors().empty());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && ::geteuid() != 0) {
            continue;
        }
        prepare();
        const auto path = c.spoil();
        // The log keeps the lines of earlier cases, so each case is measured from its own count,
        // such as 0 to 1 for the first.
        const auto before = diag->errors().size();
        EXPECT_FALSE(Antivirus::loadMainApplicationRequirement(path));
        const auto lines = diag->errors();
        ASSERT_EQ(lines.size(), before + 1);
        // Searching backwards from position 0 can match only at the start, so this checks a prefix
        // and leaves the reason in the brackets open.
        EXPECT_EQ(lines.back().rfind("no usable requirement of the application (", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find("): no connection will be accepted"), std::string::npos) << lines.back();
    }
}

} // namespace
