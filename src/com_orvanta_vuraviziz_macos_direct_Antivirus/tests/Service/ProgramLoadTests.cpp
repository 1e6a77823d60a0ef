// The antivirus program under load, stops and odd file names, as the main application drives it:
// many infected files in one scan with pings meanwhile, many quarantine calls in flight on one
// connection, a stop while nothing runs, stopping the service during a scan, and file names that
// are not UTF-8 through scan, quarantine list and restore.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ProgramServiceTestSupport.hpp"

#include <condition_variable>

namespace {

using namespace ProgramServiceTesting;

// Each test begins with the program running, the application's connection open and the engine set
// up. What a scan does is then read from the events in the base fixture's recorder, so results are
// polled for rather than returned by the call.
class ProgramLoadTest : public ProgramServiceTest {
protected:
    void SetUp() override
    {
        ProgramServiceTest::SetUp();
        requireExecutable("/proc/self/exe");
        startProgram();
        const auto handshake = connectAsApplication();
        // A fatal failure here ends the set-up, and GoogleTest then skips the test body, so no
        // test runs on a connection that was never made.
        ASSERT_TRUE(handshake.ok()) << handshake.failure().message;
        setUpEngine();
    }

    // `count` copies of the EICAR file (and as many clean files) in a new folder.
    fs::path infectedFolder(const std::string& name, int count)
    {
        const auto folder = root_.path() / name;
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            // The stream is a temporary, closed at the end of the statement, so the files are
            // complete on disk before a scan is asked for. A count of 64 gives 128 files. The
            // tests rebuild the names eicar-0.com to eicar-63.com themselves, so the pattern must
            // stay the same in both places.
            std::ofstream(folder / ("eicar-" + std::to_string(i) + ".com")) << kEicar;
            std::ofstream(folder / ("clean-" + std::to_string(i) + ".txt")) << "nothing here " << i;
        }
        return folder;
    }

    // Counts events, not distinct files: one told twice counts twice. Callers end the prefix with
    // a space so that it matches the whole event name and not the start of a longer one.
    std::size_t countEvents(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& event : recorder_->events()) {
            // Searching backwards from position 0 can match only at the very start, so a path that
            // happens to contain the prefix is not counted.
            n += event.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // True means the call was answered without failure. The end of the scan is a separate event,
    // which scanFinished looks for under the same folder path.
    bool startScan(const fs::path& folder)
    {
        return call(ServiceMethod::scan, {{"paths", Payload::array({folder.string()})}, {"scanType", 3}}).ok();
    }
    bool scanFinished(const fs::path& folder) const { return recorder_->has("scanDidFinishFor " + folder.string()); }
};

TEST_F(ProgramLoadTest, EveryOneOfManyInfectedFilesIsQuarantinedAndManyQuarantineCallsInFlightAllAnswer)
{
    constexpr int kInfected = 64;
    const auto folder = infectedFolder("many", kInfected);
    ASSERT_TRUE(startScan(folder));
    // The service answers while the scan and its quarantine moves run.
    int pings = 0;
    // The cap of 200 pings bounds the loop whatever the scan does; the wait after it covers a scan
    // that is still running by then.
    while (!scanFinished(folder) && pings < 200) {
        const auto error = errorReply(ServiceMethod::ping);
        ASSERT_FALSE(error) << "ping during the scan: " << error->domain() << " " << error->code();
        ++pings;
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return scanFinished(folder); }, std::chrono::seconds(60)));
    // The moves are waited for on their own, since the test does not take it that all of them have
    // been told by the scan's end. The exact number is checked later on the quarantine list.
    ASSERT_TRUE(TestSupport::eventually(
        [&] { return countEvents("newFileDidMoveToQuarantine ") >= std::size_t(kInfected); }, std::chrono::seconds(60)))
        << countEvents("newFileDidMoveToQuarantine ") << " of " << kInfected << " quarantined";
    EXPECT_EQ(countEvents("providedPathScanFailed "), 0u);
    for (int i = 0; i < kInfected; ++i) {
        EXPECT_FALSE(fs::exists(folder / ("eicar-" + std::to_string(i) + ".com"))) << i;
    }
    EXPECT_FALSE(errorReply(ServiceMethod::ping));
    const auto list = quarantine();
    ASSERT_EQ(list.size(), std::size_t(kInfected));

    // Every list read and every restore is sent before the first answer is read.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t answered = 0;
    std::vector<std::string> failures;
    const auto onReply = [&](const char* what) {
        // The label is copied because the outer lambda's parameter is gone by the time the reply
        // comes; the counters and the mutex are shared by reference.
        return [&, what](Platform::XPC::Outcome outcome) {
            std::lock_guard lock(mutex);
            ++answered;
            // An outcome that is ok can still carry a bad answer: a list has to be a string and a
            // restore has to be null. The size of a list is not checked, because restores are in
            // flight around it and it may show any stage.
            if (!outcome.ok()) {
                failures.push_back(std::string(what) + ": " + outcome.failure().message);
            } else if (std::string_view(what) == "list" && !outcome.value().is_string()) {
                failures.push_back("list: unavailable");
            } else if (std::string_view(what) == "restore" && !outcome.value().is_null()) {
                failures.push_back("restore: " + outcome.value().dump());
            }
            changed.notify_all();
        };
    };
    Platform::XPC::CallOptions options;
    options.timeout = std::chrono::seconds(60);
    for (const auto& file : list) {
        // Two calls for each record, so 64 records put 128 calls in flight on the one connection.
        app_->call(std::string(ServiceMethod::synchronizeQuarantineList), Payload::object(), onReply("list"), options);
        app_->call(std::string(ServiceMethod::revertFromQuarantine), {{"id", file.id()}}, onReply("restore"), options);
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(90), [&] { return answered == 2 * list.size(); }))
            << answered << " of " << 2 * list.size() << " calls answered";
        // The lock is still held here, so no reply can change the vector meanwhile. The message is
        // built only when the check fails, so front() is not reached on an empty vector.
        EXPECT_TRUE(failures.empty()) << failures.front();
    }
    EXPECT_TRUE(quarantine().empty());
    for (int i = 0; i < kInfected; ++i) {
        EXPECT_TRUE(fs::exists(folder / ("eicar-" + std::to_string(i) + ".com"))) << i;
    }
    EXPECT_FALSE(errorReply(ServiceMethod::ping));
}

TEST_F(ProgramLoadTest, AStopWhileNothingScansLeavesTheNextScanWhole)
{
    // Repeated stops with no scan running must not leave a request behind that would cut the next
    // scan short.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(call(ServiceMethod::stopScan).ok());
    }
    constexpr int kInfected = 4;
    const auto folder = infectedFolder("after-stop", kInfected);
    ASSERT_TRUE(startScan(folder));
    ASSERT_TRUE(TestSupport::eventually([&] { return scanFinished(folder); }, std::chrono::seconds(60)));
    ASSERT_TRUE(TestSupport::eventually(
        [&] { return countEvents("newFileDidMoveToQuarantine ") >= std::size_t(kInfected); }, std::chrono::seconds(30)));
    EXPECT_EQ(countEvents("providedPathScanFailed "), 0u);
    EXPECT_EQ(quarantine().size(), std::size_t(kInfected));
}

TEST_F(ProgramLoadTest, StoppingTheServiceStopsTheRunningScan)
{
    // Files go 500 to a folder, which makes d0 to d59; file 1234 lands in d2. The first file of
    // each group creates its folder.
    constexpr int kFiles = 30000;
    const auto folder = root_.path() / "big";
    for (int i = 0; i < kFiles; ++i) {
        const auto sub = folder / ("d" + std::to_string(i / 500));
        if (i % 500 == 0) {
            fs::create_directories(sub);
        }
        std::ofstream(sub / ("f" + std::to_string(i))) << i;
    }
    ASSERT_TRUE(startScan(folder));
    // Waiting for 100 files makes sure that the stop meets a scan already under way.
    ASSERT_TRUE(TestSupport::eventually([&] { return countEvents("willScanFileAt ") >= 100; }, std::chrono::seconds(60)));
    ASSERT_TRUE(call(ServiceMethod::stopAntivirusService).ok());
    // A stopped scan still reports its finish, so this event alone does not say that every file
    // was scanned.
    ASSERT_TRUE(TestSupport::eventually([&] { return scanFinished(folder); }, std::chrono::seconds(60)));
    const auto scanned = countEvents("willScanFileAt ");
    // The limit of 15000 leaves room for files the scan passes before the stop takes hold.
    EXPECT_LT(scanned, std::size_t(kFiles) / 2) << "the scan went on after the service was stopped";
    // The program still answers calls after its service has been stopped.
    const auto progress = call(ServiceMethod::isScanInProgress);
    ASSERT_TRUE(progress.ok());
    EXPECT_EQ(progress.value(), false);
    EXPECT_FALSE(errorReply(ServiceMethod::ping));
}

TEST_F(ProgramLoadTest, FileNamesThatAreNotUtf8CrossUnchangedThroughCallBacksQuarantineListAndRestore)
{
    const auto folder = root_.path() / "odd-names";
    fs::create_directories(folder);
    // Plain, the escape's own private-use character, a Latin-1 byte, a lone continuation byte.
    const std::string pua = "pua-\xf4\x8f\xbe\x80.com";
    // A hex escape takes in every hex digit that follows it, so the character after each one here
    // must not be 0-9 or a-f, or the byte would change.
    const std::vector<std::string> scanned = {"plain.com", pua, "caf\xe9.com", "x\x80y.com"};
    for (const auto& name : scanned) {
        std::ofstream(folder / name) << kEicar;
    }
    ASSERT_TRUE(startScan(folder));
    ASSERT_TRUE(TestSupport::eventually([&] { return scanFinished(folder); }, std::chrono::seconds(60)));
    for (const auto& name : scanned) {
        const auto path = (folder / name).string();
        EXPECT_TRUE(recorder_->has("willScanFileAt " + path)) << textFromBytes(name);
        EXPECT_TRUE(TestSupport::eventually([&] { return recorder_->has("newFileDidMoveToQuarantine " + path); },
                                            std::chrono::seconds(30)))
            << textFromBytes(path);
    }
    auto list = quarantine();
    ASSERT_EQ(list.size(), scanned.size());
    // Looked up by name, so the order of the list does not matter.
    for (const auto& record : list) {
        EXPECT_NE(std::find(scanned.begin(), scanned.end(), fs::path(record.path()).filename().string()), scanned.end())
            << textFromBytes(record.path());
    }
    // The folder is taken from a record the program made itself, so the file added below lies
    // beside its own.
    const fs::path storage = list.front().quarantinePath();

    // A record of the application's whose name is not UTF-8 goes in with the list and comes back
    // byte for byte; the restore puts the file at that name.
    const std::string odd = "r\xe9stor\xff.com";
    const std::string id = "33333333-3333-4333-8333-333333333333";
    // The stored file is named after the record's id, which ties it to the record added next.
    std::ofstream(storage / (id + ".infected")) << kEicar;
    list.push_back(OVAVModels::QuarantineFileData(
        id, (folder / odd).string(), storage.string(), Platform::Date::now(), OVAVModels::AntivirusScanResultType::infected,
        odd, "com", 68, OVAVModels::ScanType::customScan(), std::nullopt, std::nullopt, std::string("Eicar-Test-Signature"),
        std::nullopt, std::nullopt, false));
    EXPECT_FALSE(errorReply(ServiceMethod::updateQuarantineWithAppsList, {{"listData", encodeQuarantineList(list)}}));
    const auto stored = quarantine();
    // The four records the program already had are sent back along with the new one; five in all
    // shows that none was doubled.
    ASSERT_EQ(stored.size(), scanned.size() + 1);
    const auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& r) { return r.id() == id; });
    ASSERT_NE(found, stored.end());
    EXPECT_EQ(found->path(), (folder / odd).string());
    EXPECT_EQ(found->fileName(), odd);

    // Restores go by the records as read back from the program, not by the list that was sent.
    for (const auto& record : stored) {
        EXPECT_FALSE(errorReply(ServiceMethod::revertFromQuarantine, {{"id", record.id()}})) << textFromBytes(record.path());
    }
    for (const auto& name : scanned) {
        EXPECT_TRUE(fs::exists(folder / name)) << textFromBytes(name);
    }
    // Nothing was ever written at this name by the test, so the file can only have come from the
    // restore.
    EXPECT_TRUE(fs::exists(folder / odd));
    EXPECT_TRUE(quarantine().empty());
    EXPECT_FALSE(errorReply(ServiceMethod::ping));
}

} // namespace
