// The antivirus program with its records database on a file system that fills up during a scan
// (a small tmpfs of the test's own): no infected file is moved without a record to bring it back,
// nothing is reported as quarantined that is not, and the application hears of every finding.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ProgramServiceTestSupport.hpp"

#include <sys/mount.h>

#include <cerrno>

namespace {

using namespace ProgramServiceTesting;
using namespace std::chrono_literals;

class PrivilegedProgramRecordsFull : public ProgramServiceTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount a file system of its own";
        }
        ProgramServiceTest::SetUp();
        records_ = product_ / "AntivirusExtension";
        ASSERT_EQ(::mount("tmpfs", records_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755"), 0)
            << std::strerror(errno);
        mounted_ = true;
    }

    void TearDown() override
    {
        ProgramServiceTest::TearDown();
        if (mounted_) {
            ::umount2(records_.c_str(), MNT_DETACH);
        }
    }

    // Fills the file system to the last block.
    void fill() const
    {
        std::ofstream filler(records_ / "filler", std::ios::binary);
        const std::string block(4096, 'z');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }

    fs::path records_;
    bool mounted_ = false;
};

TEST_F(PrivilegedProgramRecordsFull, EveryFindingIsToldAndNoFileIsMovedWithoutItsRecord)
{
    requireExecutable("/proc/self/exe");
    startProgram();
    ASSERT_TRUE(connectAsApplication().ok());
    setUpEngine();
    ASSERT_TRUE(quarantine().empty()); // the database is there, and now its file system is full
    fill();

    const auto folder = root_.path() / "scan-me";
    fs::create_directories(folder);
    std::vector<std::string> infected;
    for (int i = 0; i < 20; ++i) {
        infected.push_back((folder / ("eicar" + std::to_string(i) + ".com")).string());
        std::ofstream(infected.back()) << kEicar;
    }
    std::ofstream(folder / "clean.txt") << "nothing";
    ASSERT_TRUE(call(ServiceMethod::scan, {{"paths", Payload::array({folder.string()})}, {"scanType", 3}}).ok());
    ASSERT_TRUE(TestSupport::eventually([&] { return recorder_->has("scanDidFinishFor " + folder.string()); }, 60s));

    // Each copy: told as not quarantined (the threat and the file named) before the scan's end,
    // still in place under its own name, and never announced as quarantined.
    const auto events = recorder_->events();
    const auto finished = std::find(events.begin(), events.end(), "scanDidFinishFor " + folder.string());
    for (const auto& file : infected) {
        SCOPED_TRACE(file);
        EXPECT_NE(std::find(events.begin(), finished, "providedPathScanFailed " + file), finished);
        const auto failure = recorder_->failure(file);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain(), "Orvanta.QuarantineServiceError");
        EXPECT_EQ(failure->code(), 5); // failedToWriteToDatabase
        const auto text = failure->localizedDescription();
        EXPECT_NE(text.find("Eicar-Test-Signature found in "), std::string::npos) << text;
        EXPECT_NE(text.find(file + " was not quarantined"), std::string::npos) << text;
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_EQ(recorder_->count("newFileDidMoveToQuarantine "), 0u);
    EXPECT_TRUE(quarantine().empty());
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".infected") << "renamed in place without a record: " << entry.path();
    }

    // With room again, the next scan quarantines them all.
    fs::remove(records_ / "filler");
    ASSERT_TRUE(call(ServiceMethod::scan, {{"paths", Payload::array({folder.string()})}, {"scanType", 3}}).ok());
    ASSERT_TRUE(TestSupport::eventually([&] { return quarantine().size() == infected.size(); }, 60s));
}

} // namespace
