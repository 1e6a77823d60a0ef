// What the engine reads of the file a scan was given, through the instance's file operations: every
// reader of one scan (the engine's matcher, then its cloud digest) gets the same bytes, also when the
// file is rewritten between them, and a reader that seeks gets the bytes at that place.
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerInstance.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

int ignoreReports(KELDRO_CALLBACK_DATA*) { return 0; }

// An engine that reads the scanned file through the file operations it was given: `readers` times,
// each from its start to its end, calling `betweenReaders` after the first.
class ReadingEngine final : public Antivirus::AVEngineManagerProtocol {
public:
    Antivirus::AntivirusSetupConfiguration loadSetupConfiguration() const override { return {}; }
    std::int32_t initEngine(const Antivirus::AntivirusSetupConfiguration&, KELDRO_LOG_CALLBACK_UNIX) override { return 0; }
    std::int32_t deinitEngine() override { return 0; }
    av_instance_result createInstance(const char*, KELDRO_CALLBACK, bool) override
    {
        return {0, reinterpret_cast<KELDRO_INSTANCE*>(&token_)};
    }
    std::int32_t releaseInstance(KELDRO_INSTANCE*, KELDRO_CALLBACK) override { return 0; }
    std::int32_t setFileOperations(KELDRO_INSTANCE*, const KELDRO_FOPS* fops, void* userData) override
    {
        fops_ = fops;
        userData_ = userData;
        return 0;
    }
    std::int32_t scan(KELDRO_INSTANCE*, const std::string& path) override
    {
        reads.clear();
        for (int reader = 0; reader < readers; ++reader) {
            if (reader == 1 && betweenReaders) {
                betweenReaders();
            }
            void* file = fops_->open(path.c_str(), userData_);
            if (file == nullptr) {
                return 1;
            }
            std::string bytes;
            if (fops_->seek(file, startAt, SEEK_SET, userData_) != 0) {
                fops_->close(file, userData_);
                return 1;
            }
            char chunk[7000];
            for (std::int64_t got; (got = fops_->read(file, chunk, sizeof chunk, userData_)) > 0;) {
                bytes.append(chunk, static_cast<std::size_t>(got));
            }
            sizes.push_back(fops_->size(file, userData_));
            fops_->close(file, userData_);
            reads.push_back(std::move(bytes));
        }
        return 0;
    }
    std::int32_t clqScan(KELDRO_INSTANCE* instance, const std::string& path) override { return scan(instance, path); }
    std::int32_t stopScan(KELDRO_INSTANCE*) override { return 0; }

    int readers = 2;
    std::int64_t startAt = 0;
    std::function<void()> betweenReaders;
    std::vector<std::string> reads;
    std::vector<std::int64_t> sizes;

private:
    int token_ = 0;
    const KELDRO_FOPS* fops_ = nullptr;
    void* userData_ = nullptr;
};

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

class ScannedFileReads : public ::testing::Test {
protected:
    void SetUp() override { instance_.createEngineInstance(); }

    // Scans `content` written at a fresh path through a descriptor held for the scan, as on-access does.
    void scanHeld(const std::string& content)
    {
        path_ = (root_.path() / ("file-" + std::to_string(++files_))).string();
        std::ofstream(path_, std::ios::binary) << content;
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        instance_.scanFile(path_, false, {}, fd);
        ::close(fd);
    }

    TestSupport::TempRoot root_;
    std::shared_ptr<ReadingEngine> engine_ = std::make_shared<ReadingEngine>();
    Antivirus::AVScannerInstance instance_{Antivirus::AVScannerType::realtime, engine_, ignoreReports};
    std::string path_;
    int files_ = 0;
};

TEST_F(ScannedFileReads, EveryReaderOfAScanGetsTheWholeFile)
{
    // Sizes around the read size of the readers, and one far beyond what is kept in memory.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{6999}, std::size_t{7000},
                                   std::size_t{16 * 1024}, std::size_t{1024 * 1024 + 3}}) {
        SCOPED_TRACE(size);
        const auto content = pattern(size);
        engine_->sizes.clear();
        scanHeld(content);
        ASSERT_EQ(engine_->reads.size(), 2u);
        EXPECT_EQ(engine_->reads[0], content);
        EXPECT_EQ(engine_->reads[1], content);
        EXPECT_EQ(engine_->sizes, (std::vector<std::int64_t>{static_cast<std::int64_t>(size), static_cast<std::int64_t>(size)}));
        EXPECT_TRUE(instance_.engineReadScannedFile());
    }
}

TEST_F(ScannedFileReads, AFileRewrittenBetweenTwoReadersIsJudgedAsOneVersion)
{
    const auto original = pattern(16 * 1024);
    engine_->betweenReaders = [this] {
        std::ofstream(path_, std::ios::binary | std::ios::in) << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR";
    };
    scanHeld(original);
    ASSERT_EQ(engine_->reads.size(), 2u);
    EXPECT_EQ(engine_->reads[0], original);
    EXPECT_EQ(engine_->reads[1], original) << "the digest must hash what the matcher searched";

    // The next scan reads the file anew.
    engine_->betweenReaders = nullptr;
    const auto next = pattern(100);
    scanHeld(next);
    ASSERT_EQ(engine_->reads.size(), 2u);
    EXPECT_EQ(engine_->reads[1], next);
}

TEST_F(ScannedFileReads, AReaderThatSeeksGetsTheBytesFromThere)
{
    const auto content = pattern(16 * 1024);
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{1}, std::int64_t{8191}, std::int64_t{16 * 1024},
                                     std::int64_t{16 * 1024 + 9}}) {
        SCOPED_TRACE(start);
        engine_->startAt = start;
        scanHeld(content);
        ASSERT_EQ(engine_->reads.size(), 2u);
        const auto expected = static_cast<std::size_t>(start) < content.size() ? content.substr(static_cast<std::size_t>(start)) : "";
        EXPECT_EQ(engine_->reads[0], expected);
        EXPECT_EQ(engine_->reads[1], expected);
    }
}

} // namespace
