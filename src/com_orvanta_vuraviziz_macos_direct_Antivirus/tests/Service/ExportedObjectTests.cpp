// The requests of the main application as the exported object serves them: where scans go, what
// the scan type and access probe answer, how the engine set-up treats an engine that already
// runs, the configure request's terminate rule, and list updates that do not decode.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusExportedObject.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/DiagLogTestSupport.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

namespace {

using namespace Antivirus;
using OVAVModels::ScanType;

// Drives SysExAntivirusExportedObject through its requests against in-memory fakes of the engine
// service, scanner, volumes, protection features and application callbacks, then checks the reply
// and what the fakes recorded. The fixture wires the fakes into a fresh object for each test, and
// await turns a reply callback into a value to compare. Some work runs on the global queue, so the
// records use a mutex or atomics, and checks that may run ahead of that work poll with eventually.
// The last test spoils the lock file of the settings suite to make stores fail.
class FakeAntivirusService final : public AntivirusServiceProtocol {
public:
    struct Submission {
        std::vector<std::string> paths;
        AVScannerType scanner;
        ScanType scanType;
    };
    // Held while submissions, registered and stops are appended to, since a request may reach the
    // fake on another thread than the test's.
    std::mutex mutex;
    std::vector<Submission> submissions;
    std::optional<ScanType> currentType;
    // Runs inside setupService, so a test makes the engine start fail by throwing from here. Left
    // empty, the engine starts without error.
    std::function<void()> onSetup;
    // Answers areInstancesReady for any scanner. It is set by hand and does not follow
    // registerScanner or createInstances.
    bool instancesReady = false;
    std::vector<std::shared_ptr<AVScannerProtocol>> registered;
    bool manualRegistered = true;

    std::optional<ScanType> scanType() const override { return currentType; }
    void setScanType(std::optional<ScanType> type) override { currentType = std::move(type); }
    void setupService() override
    {
        if (onSetup) {
            onSetup();
        }
    }
    Support::Promise<void> reloadService() override { return Support::Promise<void>::fulfilled(); }
    void stopService() override {}
    void startService(const AntivirusSetupConfiguration&) override {}
    void registerScanner(std::shared_ptr<AVScannerProtocol> scanner) override
    {
        std::lock_guard lock(mutex);
        registered.push_back(std::move(scanner));
    }
    // Records no owner, which stands for everyone's scans, and completes at once on the calling
    // thread, so a stop request never waits on this fake.
    void stopScan(AVScannerType scanner, std::function<void()> completion) override
    {
        record(scanner, std::nullopt);
        completion();
    }
    void stopScansOf(AVScannerType scanner, uid_t owner, std::function<void()> completion) override
    {
        record(scanner, owner);
        completion();
    }
    // The stops asked for: the scanner and whose scans (none: everyone's).
    std::vector<std::pair<AVScannerType, std::optional<uid_t>>> stops;
    void record(AVScannerType scanner, std::optional<uid_t> owner)
    {
        std::lock_guard lock(mutex);
        stops.emplace_back(scanner, owner);
    }
    bool isScanInProgress(AVScannerType) override { return false; }
    bool areInstancesReady(AVScannerType) override { return instancesReady; }
    std::int64_t manuallyScannedFilesCount(AVScannerType) const override { return 0; }
    // The completion is dropped, so a test learns of a scan from submissions and never from its
    // end. The refusal is thrown before the two writes, so a refused scan leaves currentType and
    // submissions as they were.
    void scanPaths(std::vector<std::string> paths, AVScannerType scannerType, ScanType type, ScanCompletion) override
    {
        std::lock_guard lock(mutex);
        if (scannerType == AVScannerType::manualOrScheduled && !manualRegistered) {
            throw AntivirusServiceError::noSuchScannerRegistered();
        }
        currentType = type;
        submissions.push_back({std::move(paths), scannerType, type});
    }
    void scanPathsWithCLQ(std::vector<std::string>, AVScannerType, ScanType) override {}
    void scanDescriptor(int, std::string, AVScannerType, ScanType, ScanCompletion) override {}
};

// Counts only the requests for instances. Whether instances are ready is answered by
// FakeAntivirusService::instancesReady, so a test can choose the two independently.
class FakeScanner final : public AVScannerProtocol {
public:
    std::atomic<int> created{0};
    AVScannerType type() const override { return AVScannerType::manualOrScheduled; }
    std::int64_t scansRunningCount() const override { return 0; }
    std::int64_t manuallyScannedFilesCount() const override { return 0; }
    std::vector<std::shared_ptr<AVScannerInstance>> instances() const override { return {}; }
    void createInstances() override { ++created; }
    void releaseInstances() override {}
    void scan(std::vector<std::string>, ScanType, bool, ScanCompletion) override {}
    void scanDescriptor(std::shared_ptr<const FileByDescriptor::Descriptor>, std::string, ScanType, ScanCompletion,
                        Platform::Clock::TimePoint = {}) override {}
    void stopScanning() override {}
    void stopScanningOf(uid_t) override {}
};

// One fixed volume is enough to tell whether a request added the external paths to its own.
class FakeVolumes final : public ExternalVolumeManagerProtocol {
public:
    std::vector<std::string> mountedExternalVolumePaths() override { return {"/media/usb"}; }
};

// The three list reloads share one counter, so one accepted list of each kind adds up to 3. The
// switches passed to configure are not kept; tests read them back from the settings instead.
class RecordingProtection final : public ProtectionFeaturesProtocol {
public:
    std::atomic<int> listReloads{0};
    std::atomic<int> configures{0};
    void configure(bool, bool, bool, bool, bool) override { ++configures; }
    void setAppProcess(const Platform::ProcessToken&) override {}
    void stopRansomware() override {}
    void appTerminated() override {}
    void sendWebcamResponse(const std::string&, std::int32_t, bool) override {}
    void sendRansomwareResponse(const std::string&, std::int32_t, bool) override {}
    void reloadWebcamTrustedAppList(std::vector<OVAVModels::AntivirusTrustedAppData>, std::function<void()> done) override
    {
        ++listReloads;
        done();
    }
    void reloadRansomwareTrustedAppList(std::vector<OVAVModels::AntivirusTrustedAppData>) override { ++listReloads; }
    void reloadRansomwareProtectedFolders(std::vector<OVAVModels::RansomwareProtectedFolderData>) override
    {
        ++listReloads;
    }
};

// Answers each promise as already fulfilled and counts only the requests to terminate.
class CountingTerminate final : public SysEx2AppAntivirusServiceProtocol {
public:
    std::atomic<int> requests{0};
    Support::Promise<void> pong() override { return Support::Promise<void>::fulfilled(); }
    Support::Promise<void> realTimeCountUpdatedTo(std::int64_t) override { return Support::Promise<void>::fulfilled(); }
    Support::Promise<void> realtimeExperiencedError(std::exception_ptr) override
    {
        return Support::Promise<void>::fulfilled();
    }
    Support::Promise<void> esClientManagerExperiencedError(std::exception_ptr) override
    {
        return Support::Promise<void>::fulfilled();
    }
    Support::Promise<void> requestToTerminate() override
    {
        ++requests;
        return Support::Promise<void>::fulfilled();
    }
    void didRequestWebcamPermission(const std::string&, std::int32_t, std::int64_t) override {}
    void didRequestRansomwarePermission(const std::string&, std::int32_t, std::int64_t, const std::string&,
                                        const std::string&) override
    {
    }
};

using DiagLogTest::RecordingDiagLog;
using DiagLogTest::SharedDiagLog;

class ExportedObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loads the fake volume into the manager before any request, because the quick-scan rows
        // expect /media/usb among the submitted paths.
        external_->reloadExternalStorageList();
        SysExAntivirusExportedObject::Collaborators c;
        c.protection = protection_;
        c.antivirusService = service_;
        c.externalStorageManager = external_;
        c.sysEx2AppAntivirusService = callbacks_;
        c.appTerminateManager = terminate_;
        c.settings = settings_;
        // Hands out the same scanner on each call, so its created count adds up over repeated
        // set-ups. The lambda captures the fixture, which therefore has to outlive the object;
        // TearDown sees to that.
        c.manualScanner = [this] { return scanner_; };
        // A path under the temporary root, which a test can leave missing, fill or make
        // unreadable.
        c.fullDiskAccessProbe = root_.path() / "probe";
        object_ = SysExAntivirusExportedObject::make(std::move(c));
    }

    // Work the object queued on the global queue holds it while it runs: once it is gone, nothing
    // of it can still touch the fixture.
    void TearDown() override
    {
        // Taken before the reset, while the object is still owned here. Afterwards it expires only
        // when the last queued piece of work has let go of its reference.
        std::weak_ptr<SysExAntivirusExportedObject> weak = object_;
        object_.reset();
        EXPECT_TRUE(TestSupport::eventually([&] { return weak.expired(); }));
    }

    // Sends the request with a callback that fulfils a promise, then waits up to ten seconds for
    // it. The callback refers to a promise on this stack frame, so a request may reply only once,
    // and a second set_value on it would throw. T has to be named at the call, because it cannot
    // be deduced from a lambda.
    template <typename T>
    static T await(const std::function<void(std::function<void(T)>)>& request)
    {
        std::promise<T> reply;
        request([&](T value) { reply.set_value(std::move(value)); });
        auto future = reply.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    TestSupport::TempRoot root_;
    std::shared_ptr<FakeAntivirusService> service_ = std::make_shared<FakeAntivirusService>();
    std::shared_ptr<FakeScanner> scanner_ = std::make_shared<FakeScanner>();
    std::shared_ptr<ExternalStorageManager> external_ =
        std::make_shared<ExternalStorageManager>(std::make_shared<FakeVolumes>());
    std::shared_ptr<RecordingProtection> protection_ = std::make_shared<RecordingProtection>();
    std::shared_ptr<CountingTerminate> callbacks_ = std::make_shared<CountingTerminate>();
    // Built from callbacks_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<AppTerminateManager> terminate_ = std::make_shared<AppTerminateManager>(callbacks_, std::nullopt,
                                                                                            nullptr);
    std::shared_ptr<OVModels::OVSettings> settings_ = std::make_shared<OVModels::OVSettings>(
        Platform::UserDefaults::suite("exported-object-tests"), Platform::UserDefaults::suite("exported-object-tests"));
    std::shared_ptr<SysExAntivirusExportedObject> object_;
};

// Each row holds the id of a request, the type it must become and whether the mounted volume is
// added. Id 2 with /home/u submits /home/u and /media/usb, while id 1 submits /home/u alone. Ids 0
// and 9 also have to come out as quick scans, volume included.
TEST_F(ExportedObjectTest, ScansGoToTheManualScannerWithTheExternalVolumesOnlyForQuickScans)
{
    // Switched on so that an absent volume in a row can only come from the scan type and not from
    // the setting.
    external_->setExternalScanEnabled(true);
    struct Row {
        std::int64_t id;
        ScanType expected;
        bool withExternal;
    };
    const Row rows[] = {
        {2, ScanType::quick(), true},          {5, ScanType::scheduledQuick(), true},
        {0, ScanType::quick(), true},          {9, ScanType::quick(), true},
        {1, ScanType::full(), false},          {3, ScanType::customScan(), false},
        {8, ScanType::externalScan(""), false},
    };
    for (const auto& row : rows) {
        {
            // Emptied for each row, so a size of 1 below means this row's scan and not an earlier
            // one.
            std::lock_guard lock(service_->mutex);
            service_->submissions.clear();
        }
        // The reply does not stand for a finished scan, since the fake never calls the completion.
        // The submission is polled for separately and may come after the reply.
        await<bool>([&](auto reply) { object_->scan({"/home/u"}, row.id, CallerRights::service(), [reply] { reply(true); }); });
        ASSERT_TRUE(TestSupport::eventually([&] {
            std::lock_guard lock(service_->mutex);
            return service_->submissions.size() == 1;
        }));
        std::lock_guard lock(service_->mutex);
        const auto& submitted = service_->submissions.front();
        EXPECT_EQ(submitted.scanType, row.expected) << row.id;
        EXPECT_EQ(submitted.scanner, AVScannerType::manualOrScheduled);
        const std::vector<std::string> expected =
            row.withExternal ? std::vector<std::string>{"/home/u", "/media/usb"} : std::vector<std::string>{"/home/u"};
        EXPECT_EQ(submitted.paths, expected) << row.id;
    }
}

// Uid 1000 without administrator rights must lead to a stop limited to owner 1000. The
// administrator and the service itself must lead to stops without an owner. The three stops are
// compared in the order in which they were sent.
TEST_F(ExportedObjectTest, AUsersStopEndsItsOwnScansAndAnAdministratorsEveryones)
{
    const CallerRights user{1000, 1000, {}, false};
    const CallerRights administrator{1001, 1001, {27}, true};
    const CallerRights root = CallerRights::service();
    for (const auto* caller : {&user, &administrator, &root}) {
        EXPECT_TRUE(await<bool>([&](auto reply) { object_->stopScan(*caller, [reply] { reply(true); }); }));
    }
    std::lock_guard lock(service_->mutex);
    const std::vector<std::pair<AVScannerType, std::optional<uid_t>>> expected{
        {AVScannerType::manualOrScheduled, 1000u},
        {AVScannerType::manualOrScheduled, std::nullopt},
        {AVScannerType::manualOrScheduled, std::nullopt}};
    EXPECT_EQ(service_->stops, expected);
}

// With no type set in the service the answer is 7. An external scan answers 8, the same id that
// asks for such a scan, and the text it carries does not change the number.
TEST_F(ExportedObjectTest, ScanTypeAnswersRealTimeUntilAScanSetsIt)
{
    EXPECT_EQ(await<std::int64_t>([&](auto r) { object_->currentScanType(r); }), 7);
    service_->currentType = ScanType::externalScan("x");
    EXPECT_EQ(await<std::int64_t>([&](auto r) { object_->currentScanType(r); }), 8);
}

// The service throws for this scan, and the reply has to come all the same; a caller that gets
// none would wait for it, as await does here until its time limit.
TEST_F(ExportedObjectTest, AScanWithoutManualScannerStillReplies)
{
    service_->manualRegistered = false;
    EXPECT_TRUE(await<bool>([&](auto reply) { object_->scan({"/x"}, 3, CallerRights::service(), [reply] { reply(true); }); }));
}

// Takes the probe file through three states in turn: missing, readable and without any permission.
// Only the last may answer false, so a missing file must not be taken for refused access.
TEST_F(ExportedObjectTest, FullDiskAccessIsRefusedOnlyForAPermissionError)
{
    const auto probe = root_.path() / "probe";
    EXPECT_TRUE(await<bool>([&](auto r) { object_->isFullDiskAccessEnabled(r); })); // missing
    std::ofstream(probe) << "x";
    EXPECT_TRUE(await<bool>([&](auto r) { object_->isFullDiskAccessEnabled(r); }));
    // Root can open a file whatever its mode, so removing the permissions would refuse nothing and
    // the check is left out.
    if (::geteuid() != 0) {
        ::chmod(probe.c_str(), 0);
        EXPECT_FALSE(await<bool>([&](auto r) { object_->isFullDiskAccessEnabled(r); }));
    }
}

// The four set-ups share one service and one scanner, so the counts carry over: registered holds 1
// after the first, still 1 after the second and 2 after the third.
TEST_F(ExportedObjectTest, EngineSetUpRegistersTheManualScannerUnlessItsInstancesAreReady)
{
    using Reply = std::optional<Platform::Error>;
    // First set-up: the engine starts, the scanner is registered and gets its instances.
    EXPECT_FALSE(await<Reply>([&](auto r) { object_->setupAntivirusService(r); }));
    EXPECT_EQ(service_->registered.size(), 1u);
    EXPECT_EQ(scanner_->created.load(), 1);

    // The engine already runs with ready instances: success, nothing registered.
    service_->onSetup = [] { throw AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_ALREADY_INITIALIZED); };
    service_->instancesReady = true;
    EXPECT_FALSE(await<Reply>([&](auto r) { object_->setupAntivirusService(r); }));
    EXPECT_EQ(service_->registered.size(), 1u);

    // Running but without instances: registered again and instances created.
    service_->instancesReady = false;
    // The set-up still throws the already-initialised error here. Only the readiness flag has
    // changed, so that flag decides whether the scanner is registered again.
    EXPECT_FALSE(await<Reply>([&](auto r) { object_->setupAntivirusService(r); }));
    EXPECT_EQ(service_->registered.size(), 2u);

    // Any other failure is the reply.
    service_->onSetup = [] { throw AntivirusServiceError::productKeyIsMissing(); };
    // An exception thrown inside setupService has to come back as the reply, with its domain and
    // code kept: -3 for the missing product key.
    const auto error = await<Reply>([&](auto r) { object_->setupAntivirusService(r); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "Orvanta.AntivirusServiceError");
    EXPECT_EQ(error->code(), -3);
}

// The first configure finds no wake request pending and must ask for nothing. After the flag is
// set, two more calls must add up to one request, so a single wake never ends in a second one.
TEST_F(ExportedObjectTest, ConfigureStoresThePathsAndAsksAWokenApplicationToTerminateOnce)
{
    const AntivirusSetupConfiguration configuration{"7", "/var/lib/Orvanta/engine", "/var/lib/x.realm",
                                                    "/var/lib/clq", "/opt/Orvanta.app/"};
    EXPECT_TRUE(await<bool>([&](auto reply) { object_->configure(configuration, [reply](std::optional<Platform::Error> e) { reply(!e); }); }));
    EXPECT_EQ(callbacks_->requests.load(), 0);
    const auto& group = settings_->antivirusSystemExtension;
    EXPECT_EQ(group.updateFolderPath(), configuration.updateFolderPath);
    EXPECT_EQ(group.realmFilePath(), configuration.realmFilePath);
    EXPECT_EQ(group.mainAppPath(), configuration.mainAppPath);

    terminate_->setExtensionRequestedAppToWake(true);
    await<bool>([&](auto reply) { object_->configure(configuration, [reply](std::optional<Platform::Error> e) { reply(!e); }); });
    await<bool>([&](auto reply) { object_->configure(configuration, [reply](std::optional<Platform::Error> e) { reply(!e); }); });
    EXPECT_EQ(callbacks_->requests.load(), 1);
}

// Member pointers let the three list requests run through the same inputs. The bad ones fail at
// different depths: text that is no JSON, an object where a list belongs, and a list whose entry
// does not decode.
TEST_F(ExportedObjectTest, AListThatDoesNotDecodeIsAnsweredWithAnErrorAndChangesNothing)
{
    using Reply = std::optional<Platform::Error>;
    using Update = void (SysExAntivirusExportedObject::*)(std::string, SysExAntivirusServiceProtocol::ErrorReply);
    const Update updates[] = {&SysExAntivirusExportedObject::updateWebcamTrustedAppList,
                              &SysExAntivirusExportedObject::updateRansomwareTrustedAppList,
                              &SysExAntivirusExportedObject::updateRansomwareProtectedFolders};
    for (const auto update : updates) {
        for (const std::string bad : {"not json", "{}", "[{\"id\": 1}]"}) {
            const auto error = await<Reply>([&](auto r) { ((*object_).*update)(bad, r); });
            ASSERT_TRUE(error) << bad;
            EXPECT_EQ(error->domain(), listUpdateErrorDomain);
        }
        // An empty list is valid. It must be accepted without an error and passed on, since it is
        // how a list gets cleared.
        EXPECT_FALSE(await<Reply>([&](auto r) { ((*object_).*update)("[]", r); }));
    }
    // Nine bad lists and three empty ones were sent, so the expected total is 3, from the empty
    // ones alone. It is polled because a reload may run after its reply.
    EXPECT_TRUE(TestSupport::eventually([&] { return protection_->listReloads.load() == 3; }));
}

// The four switches arrive as plain booleans in a fixed order: real time, webcam, ransomware,
// external scan. Only the webcam value is false, so exchanging it with another would show in the
// checks below.
TEST_F(ExportedObjectTest, FeatureSwitchesAreStoredTogetherThenAppliedThenAnswered)
{
    using Reply = std::optional<Platform::Error>;
    const auto error = await<Reply>([&](auto r) { object_->configureFeatures(true, false, true, true, r); });
    // The text after the shift is evaluated only when the check fails, so the error is
    // dereferenced only when there is one.
    EXPECT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(protection_->configures.load(), 1);
    const auto& group = settings_->antivirusSystemExtension;
    EXPECT_TRUE(group.realTimeEnabled());
    EXPECT_FALSE(group.webcamProtectionEnabled());
    EXPECT_TRUE(group.ransomwareProtectionEnabled());
    EXPECT_TRUE(group.externalScanEnabled());
}

// A store that fails reaches the application as an error and a log line, and changes nothing:
// neither the suite nor the guards.
TEST_F(ExportedObjectTest, RequestsWhoseValuesCannotBeStoredAreAnsweredWithAnErrorAndChangeNothing)
{
    using Reply = std::optional<Platform::Error>;
    auto diag = std::make_shared<RecordingDiagLog>();
    // Installed before the first request, so the lines that the requests log can be read back from
    // diag.
    const SharedDiagLog installed(diag);
    const auto& group = settings_->antivirusSystemExtension;
    const AntivirusSetupConfiguration stored{"7", "/var/lib/Orvanta/engine", "/var/lib/Orvanta/x.realm", "/var/lib/clq",
                                             "/opt/Orvanta.app/"};
    // Good values go in first, while the lock file is still usable, so later checks compare with a
    // known state: real time off, webcam on, ransomware off. The failing request asks for the
    // opposite of each, so even a partly written group would show.
    ASSERT_FALSE(await<Reply>([&](auto r) { object_->configure(stored, r); }));
    ASSERT_FALSE(await<Reply>([&](auto r) { object_->configureFeatures(false, true, false, false, r); }));
    ASSERT_EQ(protection_->configures.load(), 1);
    const std::filesystem::path lock = group.userDefaults->filePath().string() + ".lock";
    // The link needs a target that exists; otherwise the store could fail because the link leads
    // nowhere and not because it is a link.
    const auto elsewhere = root_.path() / "elsewhere";
    std::ofstream(elsewhere) << "";

    struct Spoil {
        const char* name;
        std::function<void()> apply;
    };
    // A process that holds the suite lock and never lets go, as a stopped group program does.
    struct Holder {
        pid_t pid = -1;
        void release()
        {
            // A pid of -1 means there is no child. The check matters because kill with 0 or -1
            // signals a whole group of processes or every process it may reach. Waiting for the
            // child afterwards ensures that its descriptor, and the lock with it, is gone before
            // the next round.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
        // A failed ASSERT leaves the test early, and the paused child must not outlive it.
        ~Holder() { release(); }
    } holder;
    // Creates the lock file, forks a child that locks it, and returns once the child has reported
    // through the pipe. Without that report the request could run before the lock is taken and
    // succeed.
    const auto holdLock = [&] {
        std::ofstream(lock).flush();
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        holder.pid = ::fork();
        if (holder.pid == 0) {
            // The child opens the file itself, because flock belongs to the open file description;
            // one inherited from the test would be shared with it.
            const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
            // The chain sets the order: the byte is written only after the lock is held. A failure
            // at any step skips the pause and ends the child without a byte.
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready[1], "x", 1) == 1) {
                ::pause();
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char byte = 0;
        // The write end was closed on this side, so a child that exits without reporting gives end
        // of file. The read then returns 0 and the assertion fails instead of blocking.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
    };
    const Spoil spoils[] = {
        {"the lock file replaced by a link", [&] { std::filesystem::create_symlink(elsewhere, lock); }},
        {"the lock file replaced by a folder", [&] { std::filesystem::create_directory(lock); }},
        {"the lock held by another process", holdLock},
    };
    struct Request {
        const char* name;
        std::function<Reply()> send;
        // Text that the one new error line must contain, so a failure is logged under the request
        // that caused it.
        const char* logged;
    };
    const Request requests[] = {
        {"configure",
         [&] {
             // Each field differs from the stored configuration, so any value that slips through
             // is seen.
             const AntivirusSetupConfiguration other{"8", "/var/lib/Orvanta/other", "/var/lib/Orvanta/y.realm",
                                                     "/var/lib/clq2", "/opt/Other.app/"};
             return await<Reply>([&](auto r) { object_->configure(other, r); });
         },
         "not configured"},
        {"configureFeatures", [&] { return await<Reply>([&](auto r) { object_->configureFeatures(true, false, true, true, r); }); },
         "features not configured"},
    };
    for (const auto& spoil : spoils) {
        for (const auto& request : requests) {
            SCOPED_TRACE(std::string(spoil.name) + ", " + request.name);
            // The child is ended first to drop its lock, then whatever the last round left at the
            // path is removed. Creating the link would throw if something were still there.
            // Removing a link leaves its target alone, so elsewhere serves both link rounds.
            holder.release();
            std::filesystem::remove_all(lock);
            spoil.apply();
            // Counted after the spoil and just before the request, so one more error and no more
            // infos can be put down to this request alone.
            const auto errorsBefore = diag->errors().size();
            const auto infosBefore = diag->infos().size();
            const auto error = request.send();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), settingsErrorDomain);
            // Still 1 from the good configureFeatures before the loop: a store that fails must
            // stop the request before it reaches the protection features.
            EXPECT_EQ(protection_->configures.load(), 1);
            EXPECT_FALSE(group.realTimeEnabled());
            EXPECT_TRUE(group.webcamProtectionEnabled());
            EXPECT_FALSE(group.ransomwareProtectionEnabled());
            EXPECT_EQ(group.updateFolderPath(), stored.updateFolderPath);
            EXPECT_EQ(group.realmFilePath(), stored.realmFilePath);
            EXPECT_EQ(group.mainAppPath(), stored.mainAppPath);
            const auto errors = diag->errors();
            ASSERT_EQ(errors.size(), errorsBefore + 1);
            EXPECT_NE(errors.back().find(request.logged), std::string::npos) << errors.back();
            // Nothing claims success.
            EXPECT_EQ(diag->infos().size(), infosBefore);
        }
    }
    holder.release();
    // A link or folder left at this path would make later stores to the same suite fail, as the
    // rounds above show.
    std::filesystem::remove_all(lock);
}

} // namespace
