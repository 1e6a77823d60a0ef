// The engine's temporary files (nested archives are copied out to them) live in the instance's
// private folder: names planted in the shared temporary directory change nothing, and the folder
// goes with the instance.
#include "ScanFixture.hpp"

#include <sys/stat.h>

namespace ScanTest {
namespace {

using TemporaryFiles = ScanFixture;

TEST_F(TemporaryFiles, PlantedNamesInTheTemporaryDirectoryChangeNothing)
{
    const fs::path shared = root / "shared-temp";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all); // anyone may plant names here
    const fs::path victim = root / "victim";
    writeFile(victim, "precious");
    // Every name the engine's files could have had: regular files and links to the victim.
    for (unsigned long number = 1; number <= 64; ++number) {
        for (unsigned long counter = 0; counter < 4; ++counter) {
            const std::string name = "AV-" + std::to_string(getpid()) + "-" + std::to_string(number) + "-" +
                                     std::to_string(counter);
            if (counter % 2 == 0) {
                writeFile(shared / name, "planted");
            } else {
                fs::create_symlink(victim, shared / name);
            }
        }
    }
    registerAll();
    set(3, "1"); // ARCHIVE_SCAN
    set(11, shared.c_str());
    const std::string inner = tarArchive({tarMember("eicar.com", kEicar)});
    const std::string path = file("outer.tar", tarArchive({tarMember("inner.tar", inner)}));
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    std::vector<std::string> infected;
    for (const auto& report : recorder.byId(KELDRO_CALLBACK_FILE_STATUS)) {
        if (report.status == KELDRO_STATUS_INFECTED) {
            infected.push_back(report.name);
        }
    }
    EXPECT_EQ(infected, (std::vector<std::string>{path + " --> inner.tar --> eicar.com"}));
    EXPECT_TRUE(recorder.errorCodes().empty());
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "precious");

    // The engine's copies went to one private folder, which the release removes.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(shared)) {
        if (entry.path().filename().string().rfind("keldro-", 0) == 0) {
            folders.push_back(entry.path());
        }
    }
    ASSERT_EQ(folders.size(), 1u);
    struct stat info {};
    ASSERT_EQ(lstat(folders[0].c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(folders[0])) << "the engine released its copies";
    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    EXPECT_FALSE(fs::exists(folders[0]));
}

} // namespace
} // namespace ScanTest
