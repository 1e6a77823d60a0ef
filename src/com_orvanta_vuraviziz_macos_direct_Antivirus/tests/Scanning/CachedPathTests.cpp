/*
 * Checks what CachedPath reports about a path: its kind, size, modification date and extension.
 * Real files, folders, links and pipes are made in a temporary folder and compared with the
 * answers. The attributes are read once, when the object is built, and later answers come from
 * that copy, while the extension is taken from the path text and needs no file.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CachedPath.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Antivirus::CachedPath;
using FileType = CachedPath::FileType;

TEST(CachedPathTest, AttributesOfEachKindOfItem)
{
    TestSupport::TempRoot root;
    const auto file = root.path() / "doc.pdf";
    std::ofstream(file) << "12345";
    std::filesystem::create_directory(root.path() / "dir.d");
    std::filesystem::create_symlink(file, root.path() / "link.pdf");
    ASSERT_EQ(::mkfifo((root.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::optional<FileType> type;
        bool regular;
        bool symlink;
        std::optional<std::uint64_t> size;
    };
    // The link's size is the length of its target's path, not the 5 bytes behind it, which shows
    // that links are not followed. An empty size means the value is not checked, as for the
    // folder, where it depends on the file system.
    const std::vector<Case> cases = {
        {"doc.pdf", FileType::regular, true, false, 5},
        {"dir.d", FileType::directory, false, false, std::nullopt},
        {"link.pdf", FileType::symbolicLink, false, true, file.string().size()},
        {"fifo", FileType::unknown, false, false, 0},
        {"missing.txt", std::nullopt, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CachedPath cached((root.path() / c.name).string());
        EXPECT_EQ(cached.fileType(), c.type);
        EXPECT_EQ(cached.isRegular(), c.regular);
        EXPECT_EQ(cached.isSymbolicLink(), c.symlink);
        if (c.size) {
            EXPECT_EQ(cached.fileSize(), c.size);
        }
        // A date is there exactly when a type is, so the missing file has neither.
        EXPECT_EQ(cached.modificationDate().has_value(), c.type.has_value());
    }
}

TEST(CachedPathTest, PathExtensionComesFromTheTextAlone)
{
    struct Case {
        const char* path;
        const char* extension;
    };
    // Only the last dot of the last component counts: "archive.tar.gz" gives "gz" and "/a.d/file"
    // nothing. A leading dot or a final one gives no extension, and a trailing slash is ignored.
    const Case cases[] = {
        {"/a/b.txt", "txt"},      {"/a/archive.tar.gz", "gz"}, {"/a.d/file", ""}, {"/a/.profile", ""},
        {"/a/name.", ""},         {"/a/dir.app/", "app"},      {"~/x.sh", "sh"},  {"noslash.py", "py"},
        {"/missing/deep/x.JPG", "JPG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CachedPath(std::string(c.path)).pathExtension(), c.extension) << c.path;
    }
}

TEST(CachedPathTest, KeepsAnsweringFromTheFirstRead)
{
    TestSupport::TempRoot root;
    const auto file = root.path() / "f";
    std::ofstream(file) << "abc";
    const CachedPath cached(file);
    // Grows the file to 8 bytes and then removes it. The object must still say 3, the size at the
    // time it was built.
    std::ofstream(file, std::ios::app) << "defgh";
    std::filesystem::remove(file);
    EXPECT_TRUE(cached.isRegular());
    EXPECT_EQ(cached.fileSize(), 3u);

    // "~" is not expanded.
    EXPECT_FALSE(CachedPath(std::string("~")).fileType());
}

TEST(CachedPathTest, PromiseVersionReadsTheSameAttributes)
{
    TestSupport::TempRoot root;
    const auto file = root.path() / "p.bin";
    std::ofstream(file) << "1234";
    const auto cached = CachedPath::make(file.string()).wait();
    EXPECT_TRUE(cached.isRegular());
    EXPECT_EQ(cached.fileSize(), 4u);
    // A missing file does not make the promise fail; it gives a CachedPath without attributes.
    EXPECT_FALSE(CachedPath::make((root.path() / "none").string()).wait().hasAttributes());
}

} // namespace
