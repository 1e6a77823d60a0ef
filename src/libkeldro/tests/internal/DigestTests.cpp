// The file digest read through file operations.
extern "C" {
#include "digest.h"
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// An in-memory file whose operations can be made to fail or misbehave.
struct FakeFile {
    std::string data;
    int64_t reportedSize = -2; // -2: the data's size
    bool sizeFails = false;
    bool seekFails = false;
    bool readFails = false;
    // Claims one byte more than was asked for, without touching the buffer.
    bool readsTooMuch = false;
    // Upper limit of one read, to force short reads in the middle of the file.
    size_t maxChunk = SIZE_MAX;
    // Must not pass the data's size: a read subtracts it from that size, and both are unsigned.
    size_t position = 0;
    // The stop asked before every block: readsBeforeStop reads are let through, then stopCode ends it.
    unsigned int stopCode = 0;
    // Compared with reads: 2 makes the stop answer 0 after 0 and 1 reads, and stopCode from 2 on.
    // With stopCode 0 nothing is ever stopped.
    size_t readsBeforeStop = 0;
    size_t stopAsked = 0;
    size_t reads = 0;

    // Builds the C table of operations. Lambdas without captures turn into plain function
    // pointers, so each gets the FakeFile back through its void pointer; this is passed once for
    // the file operations and once for the stop. The object must therefore stay alive and in place
    // while the table is used.
    keldro_file_reader reader()
    {
        return {[](void* c, int64_t* size) {
                    auto* f = static_cast<FakeFile*>(c);
                    *size = f->reportedSize == -2 ? static_cast<int64_t>(f->data.size()) : f->reportedSize;
                    return f->sizeFails ? -1 : 0;
                },
                [](void* c, int64_t offset) {
                    auto* f = static_cast<FakeFile*>(c);
                    f->position = static_cast<size_t>(offset);
                    return f->seekFails ? -1 : 0;
                },
                [](void* c, void* buffer, size_t length) -> int64_t {
                    auto* f = static_cast<FakeFile*>(c);
                    // Counted before the failures, so a failed read counts too.
                    ++f->reads;
                    if (f->readFails) {
                        return -1;
                    }
                    if (f->readsTooMuch) {
                        return static_cast<int64_t>(length + 1);
                    }
                    // At the end of the data this is 0, which tells the digest that the file has
                    // ended.
                    size_t n = std::min({length, f->maxChunk, f->data.size() - f->position});
                    std::memcpy(buffer, f->data.data() + f->position, n);
                    f->position += n;
                    return static_cast<int64_t>(n);
                },
                this,
                [](void* c) -> unsigned int {
                    auto* f = static_cast<FakeFile*>(c);
                    ++f->stopAsked;
                    return f->stopCode != 0 && f->reads >= f->readsBeforeStop ? f->stopCode : 0u;
                },
                this};
    }
};

TEST(KeldroFileDigest, Sha256OfWhatTheOperationsRead)
{
    struct Case {
        const char* name;
        std::string data;
        size_t maxChunk;
        std::string digest;
    };
    // In pieces of 1000 the 20000 bytes take at least 20 reads, so a short read must not pass for
    // the end.
    std::string big(20000, 'a');
    const Case cases[] = {
        {"empty file", "", SIZE_MAX, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", SIZE_MAX, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"blocks and short reads", big, 1000, "cc17faaad36649c4603dda4d8ff97cb149722af0bcac0746305a2134ad2d0b97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFile file;
        file.data = c.data;
        // For "abc" this is 7 % 4 = 3, the end of the data: without a seek back the digest would
        // be that of an empty file. The modulo keeps the position within the data, at 0 for an
        // empty file.
        file.position = 7 % (c.data.size() + 1); // the digest starts from the beginning
        file.maxChunk = c.maxChunk;
        const auto reader = file.reader();
        char hex[KELDRO_SHA256_HEX_LENGTH + 1];
        int64_t size = -1;
        ASSERT_EQ(keldro_file_digest(&reader, hex, sizeof hex, &size), 0u);
        EXPECT_EQ(std::string(hex), c.digest);
        EXPECT_EQ(size, static_cast<int64_t>(c.data.size()));
        EXPECT_EQ(file.stopAsked, file.reads) << "asked before every block";
    }
}

// A stop that comes before the first block or in the middle ends the digest with the stop's code:
// nothing more is read, and neither a digest of the part read nor a size comes out.
TEST(KeldroFileDigest, StopEndsTheDigestBeforeTheNextBlock)
{
    struct Case {
        const char* name;
        size_t readsBeforeStop;
        unsigned int code;
    };
    const Case cases[] = {
        {"aborted before the first block", 0, KELDRO_E_ABORTED},
        {"aborted after two blocks", 2, KELDRO_E_ABORTED},
        {"time limit after one block", 1, KELDRO_E_TIMEOUT},
        {"cloud time limit after one block", 1, KELDRO_E_CLQ_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFile file;
        // At 1000 bytes a read the whole file takes at least 100 reads, so each stop comes long
        // before the end.
        file.data = std::string(100000, 'z');
        file.maxChunk = 1000;
        file.stopCode = c.code;
        file.readsBeforeStop = c.readsBeforeStop;
        const auto reader = file.reader();
        // Both outputs start with a mark: hex must come back empty, while size must keep its 99.
        char hex[KELDRO_SHA256_HEX_LENGTH + 1] = "untouched";
        int64_t size = 99;
        EXPECT_EQ(keldro_file_digest(&reader, hex, sizeof hex, &size), c.code);
        EXPECT_EQ(file.reads, c.readsBeforeStop);
        EXPECT_STREQ(hex, "");
        EXPECT_EQ(size, 99);
    }
}

TEST(KeldroFileDigest, FailuresOfTheOperations)
{
    struct Case {
        const char* name;
        void (*spoil)(FakeFile&);
        unsigned int result;
    };
    // Each case spoils one operation. The negative size and the oversized count come from calls
    // that do not report failure, so the digest has to check the values as well.
    const Case cases[] = {
        {"size fails", [](FakeFile& f) { f.sizeFails = true; }, KELDRO_E_FILE_READ},
        {"negative size", [](FakeFile& f) { f.reportedSize = -1; }, KELDRO_E_FILE_READ},
        {"seek fails", [](FakeFile& f) { f.seekFails = true; }, KELDRO_E_FILE_READ},
        {"read fails", [](FakeFile& f) { f.readFails = true; }, KELDRO_E_FILE_READ},
        {"read returns too much", [](FakeFile& f) { f.readsTooMuch = true; }, KELDRO_E_FILE_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFile file;
        file.data = "content";
        c.spoil(file);
        const auto reader = file.reader();
        char hex[KELDRO_SHA256_HEX_LENGTH + 1] = "untouched";
        int64_t size = 99;
        EXPECT_EQ(keldro_file_digest(&reader, hex, sizeof hex, &size), c.result);
        EXPECT_STREQ(hex, "");
        EXPECT_EQ(size, 99);
    }
    FakeFile file;
    const auto reader = file.reader();
    // Room for the hex digits but not for the terminator: one byte short is already a parameter
    // error.
    char small[KELDRO_SHA256_HEX_LENGTH];
    int64_t size = 0;
    EXPECT_EQ(keldro_file_digest(&reader, small, sizeof small, &size), static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));
}

TEST(KeldroFileDigest, EndOfFileBeforeTheSizeStopsTheDigest)
{
    FakeFile file;
    file.data = "abc";
    // Seven bytes more than there are: after "abc" the next read gives 0, and the digest of the
    // three bytes stands without an error.
    file.reportedSize = 10;
    const auto reader = file.reader();
    char hex[KELDRO_SHA256_HEX_LENGTH + 1];
    int64_t size = 0;
    ASSERT_EQ(keldro_file_digest(&reader, hex, sizeof hex, &size), 0u);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(size, 10) << "the size the operations reported";
}

} // namespace
