// An instance stays alive while any scan export on it runs, final reports included: a release from
// another thread waits for the last report to return, and one from inside the instance's own
// callback is refused with 68.
#include "ScanFixture.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace ScanTest {
namespace {

struct FinalReportGate {
    KELDRO_INSTANCE** place = nullptr;
    bool releaseFromInside = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> leave{false};
    std::atomic<bool> returned{false};
    unsigned int insideAnswer = 0;
    bool placeKept = false;
};

int finalReportGate(KELDRO_CALLBACK_DATA* data)
{
    auto* gate = static_cast<FinalReportGate*>(data->user_data);
    auto* report = static_cast<KELDRO_FILE_STATUS_DATA*>(data->callback_data);
    if (report->status != KELDRO_STATUS_FINISHED) {
        return 0;
    }
    if (gate->releaseFromInside) {
        KELDRO_INSTANCE* same = *gate->place;
        gate->insideAnswer = KELDRO_release_instance(&same);
        gate->placeKept = same == *gate->place;
        return 0;
    }
    gate->entered = true;
    while (!gate->leave) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

class InstanceLifetime : public ScanFixture {};

TEST_F(InstanceLifetime, ReleaseWaitsForTheFinalReportToReturn)
{
    FinalReportGate gate;
    gate.place = &instance;
    ASSERT_EQ(KELDRO_set_user_data(instance, &gate), 0u);
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_FILE_STATUS, finalReportGate), 0u);
    const std::string target = file("clean.txt", "nothing to see");
    KELDRO_INSTANCE* scanned = instance;
    unsigned int scanResult = 99;
    std::thread scanner([&] { scanResult = KELDRO_scan_unix(scanned, target.c_str()); });
    while (!gate.entered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    unsigned int releaseResult = 99;
    std::thread releaser([&] {
        releaseResult = KELDRO_release_instance(&instance);
        gate.returned = true;
    });
    // While the final report's callback runs, the instance must still be there.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_FALSE(gate.returned);
    gate.leave = true;
    scanner.join();
    releaser.join();
    EXPECT_EQ(scanResult, 0u);
    EXPECT_EQ(releaseResult, 0u);
    EXPECT_EQ(instance, nullptr);
}

TEST_F(InstanceLifetime, ReleaseFromOwnCallbackIsRefusedAndChangesNothing)
{
    FinalReportGate gate;
    gate.place = &instance;
    gate.releaseFromInside = true;
    ASSERT_EQ(KELDRO_set_user_data(instance, &gate), 0u);
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_FILE_STATUS, finalReportGate), 0u);
    const std::string target = file("clean.txt", "nothing to see");
    EXPECT_EQ(KELDRO_scan_unix(instance, target.c_str()), 0u);
    EXPECT_EQ(gate.insideAnswer, 68u);
    EXPECT_TRUE(gate.placeKept);
    // The instance still scans and is released normally afterwards.
    gate.releaseFromInside = false;
    gate.leave = true;
    EXPECT_EQ(KELDRO_scan_unix(instance, target.c_str()), 0u);
    EXPECT_EQ(KELDRO_release_instance(&instance), 0u);
}

} // namespace
} // namespace ScanTest

namespace ScanTest {
namespace {

std::atomic<int> gRefusedCalls{0};

int refusedCallback(KELDRO_CALLBACK_DATA*)
{
    ++gRefusedCalls;
    return 0;
}

using CharFormRegistration = ScanFixture;

// The char-form slot is process-wide; a registration that is refused must not change it.
TEST_F(CharFormRegistration, RefusedRegistrationLeavesTheSlot)
{
    registerAll(true);
    struct Case {
        const char* name;
        KELDRO_INSTANCE* target;
        unsigned int expected;
    };
    const Case cases[] = {
        {"already registered on the instance", instance, 1},
        {"no instance", nullptr, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(KELDRO_register_callback_unix(test.target, KELDRO_CALLBACK_FILE_STATUS, refusedCallback),
                  test.expected);
    }
    gRefusedCalls = 0;
    EXPECT_EQ(KELDRO_scan_unix(instance, file("eicar.com", kEicar).c_str()), 0u);
    EXPECT_EQ(gRefusedCalls.load(), 0);
    EXPECT_FALSE(recorder.reports.empty());
}

} // namespace
} // namespace ScanTest

namespace ScanTest {
namespace {

using MalwareNamesOption = ScanFixture;

// Option 2018 names the file KELDRO_extract_malware_names writes from another thread; a reader
// sees either no file or the whole path (the sanitizer runs show the read takes the lock).
TEST_F(MalwareNamesOption, ReadWhileTheNamesAreExtracted)
{
    const fs::path out = root / "names";
    fs::create_directories(out);
    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            char buffer[4096];
            size_t length = sizeof buffer;
            if (KELDRO_get_unix(instance, 2018, buffer, &length) == 0) {
                seen.emplace_back(buffer);
            }
        }
    });
    const unsigned int result = KELDRO_extract_malware_names_unix(out.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    reader.join();
    ASSERT_EQ(result, 0u);
    std::vector<fs::path> files(fs::directory_iterator(out), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u);
    ASSERT_FALSE(seen.empty());
    for (const std::string& value : seen) {
        EXPECT_TRUE(value.empty() || value == files[0].string()) << value;
    }
    EXPECT_EQ(seen.back(), files[0].string());
}

} // namespace
} // namespace ScanTest
