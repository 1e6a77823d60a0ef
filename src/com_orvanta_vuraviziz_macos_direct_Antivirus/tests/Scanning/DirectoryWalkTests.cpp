// The walk over requested paths with a fake scanner: what is submitted, skipped and reported.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/DeepPathTestSupport.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include "Platform/Foundation/Error.hpp"

#include <fstream>
#include <mutex>
#include <set>

namespace {

using namespace Antivirus;
using OVAVModels::ScanType;
namespace fs = std::filesystem;

// Turns the walk's callbacks into short text lines such as "will /a" or "did /a", so a test can
// compare them all at once. The per-file callbacks are ignored, because FakeHost scans nothing.
class RecordingDelegate final : public AntivirusServiceDelegate {
public:
    void willScanFile(const std::string&) override {}
    void didScanFile(const AntivirusScanResult&, std::int64_t) override {}
    void willScanProvidedPath(const std::string& path) override { add("will " + path); }
    void didScanProvidedPath(const std::string& path) override { add("did " + path); }
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override
    {
        std::string what;
        // An exception_ptr can only be looked into by rethrowing it. Platform::Error has its own
        // handler because its text comes from localizedDescription() instead of what().
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (const Platform::Error& e) {
            what = e.localizedDescription();
        }
        add("failed " + path + ": " + what);
    }
    void scanDidFinish(const std::vector<std::string>& paths) override
    {
        std::lock_guard lock(mutex_);
        finished_.push_back(paths);
    }

    std::multiset<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::vector<std::string>> finished() const
    {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.insert(std::move(event));
    }
    mutable std::mutex mutex_;
    // A multiset leaves the order of the callbacks open but still counts repeats, so a path
    // reported twice makes a comparison fail.
    std::multiset<std::string> events_;
    std::vector<std::vector<std::string>> finished_;
};

// A scanner whose file jobs only record the path (and may stop the scan on a chosen file).
class FakeHost final : public ScanRequestHost {
public:
    // The delegate is shared with the fixture, which lets a test replace the host and keep
    // collecting events in the same place.
    explicit FakeHost(std::shared_ptr<AntivirusServiceDelegate> delegate) : delegate_(std::move(delegate)) {}

    const Platform::DispatchQueue& scannerQueue() const override { return queue_; }
    bool isManualOrScheduled() const override { return true; }
    std::shared_ptr<AntivirusServiceDelegate> serviceDelegate() const override { return delegate_; }
    bool isExcluded(const std::string& path) const override
    {
        // Uses the walk's own question as the moment to delete the entry. The answer is still
        // false unless the path is also in excluded, so the walk goes on and tries to reach
        // something that is gone.
        if (vanishing.count(path) != 0) {
            fs::remove_all(path); // gone between the listing and a look at it
        }
        return excluded.count(path) != 0;
    }
    bool externalScanEnabled() const override { return externalEnabled; }
    bool isExternalStoragePath(const std::string& path) const override
    {
        // The added slash keeps neighbours out: with the root "/v", "/v/a" matches but "/v2/a"
        // does not, and neither does "/v" itself. Without the check for an empty root, every
        // absolute path would match "/".
        return !externalRoot.empty() && path.rfind(externalRoot + "/", 0) == 0;
    }
    ScanStops& scanStops() override { return stops_; }
    // Takes positive and negative steps, so it must be back at 0 once every request has ended.
    void addToScansRunningCount(int delta) override { running += delta; }
    void resetManuallyScannedFilesCount() override { ++countResets; }
    void submitFileScan(const std::string& path, const ScanType&, bool, const std::shared_ptr<ScanResultCollector>& collector,
                        const Platform::DispatchGroup& group, ScanStops::Token,
                        const std::shared_ptr<CallerFileAccess>& = nullptr) override
    {
        {
            // The lock covers only the list. The collector, the stop and the group below are used
            // without it, so they may lead back into this host.
            std::lock_guard lock(mutex_);
            submitted_.push_back(path);
        }
        // Adds a result that holds just the path, which is how run() can return what was
        // collected. A request may come without a collector.
        if (collector) {
            AntivirusScanResult result;
            result.filePath = path;
            collector->append(result);
        }
        // Comes after the path has been recorded, so the file that triggers the stop is itself
        // among the submitted ones.
        if (path == stopOn) {
            stops_.stopAll();
        }
        // Without a bound the file counts as done at once. The group must be left exactly once for
        // each file, here or in releaseHeld(), because the request ends only when its files have
        // left.
        if (bound == 0) {
            group.leave();
            return;
        }
        std::lock_guard lock(mutex_);
        // Keeping the group keeps the request open until releaseHeld() lets this file go.
        held_.push_back(group);
        maxHeld_ = std::max(maxHeld_, held_.size());
    }
    // The owner is ignored, as all files share one bound here. With a bound of 8 there is room
    // while 0 to 7 files are held.
    bool hasFileScanRoom(uid_t) const override
    {
        std::lock_guard lock(mutex_);
        return bound == 0 || held_.size() < bound;
    }
    void whenFileScanRoom(uid_t, std::function<void()> resume) override
    {
        {
            std::lock_guard lock(mutex_);
            // The walk waits until the held files have dropped to half the bound: with 8, it waits
            // at 5 and goes on at 4. Check and push happen under one lock, so a release in between
            // cannot leave a walk waiting with nobody to wake it.
            if (bound != 0 && held_.size() > bound / 2) {
                waiting_.push_back(std::move(resume));
                return;
            }
        }
        // Called after the lock is gone, because the resumed walk submits files and
        // submitFileScan() takes the same mutex.
        resume();
    }
    WalkTurns& walkTurns() override { return turns_; }

    // With a bound, file jobs stay queued until released here, oldest first.
    void releaseHeld(std::size_t count)
    {
        // Both lists are filled under the lock and used after it. Resuming a walk or leaving a
        // group can lead back into methods of this host that lock the mutex.
        std::vector<Platform::DispatchGroup> released;
        std::vector<std::function<void()>> resumed;
        {
            std::lock_guard lock(mutex_);
            // Asking for more than is held simply releases everything.
            count = std::min(count, held_.size());
            released.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
            // The same threshold as in whenFileScanRoom(), and the two must agree. With a bound of
            // 8 and 8 files held, releasing 5 leaves 3, so the waiting walks go on.
            if (held_.size() <= bound / 2) {
                // The swap also empties the waiting list, so each walk is resumed only once.
                resumed.swap(waiting_);
            }
        }
        for (const auto& resume : resumed) {
            resume();
        }
        for (const auto& group : released) {
            group.leave();
        }
    }
    std::size_t held() const
    {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::size_t maxHeld() const
    {
        std::lock_guard lock(mutex_);
        return maxHeld_;
    }

    std::vector<std::string> submitted() const
    {
        std::lock_guard lock(mutex_);
        auto copy = submitted_;
        // Sorted, because the file system decides the order in which the walk meets the files.
        std::sort(copy.begin(), copy.end());
        return copy;
    }

    // The walk reads these settings without the mutex, so a test has to set them before it starts
    // a request.
    std::set<std::string> excluded;
    std::set<std::string> vanishing;
    std::string externalRoot;
    bool externalEnabled = false;
    std::string stopOn;
    std::size_t bound = 0; // none
    std::atomic<int> running{0};
    std::atomic<int> countResets{0};

private:
    Platform::DispatchQueue queue_{"walk.test", Platform::DispatchQoS::unspecified,
                                   Platform::DispatchQueue::Attributes::concurrent};
    std::shared_ptr<AntivirusServiceDelegate> delegate_;
    ScanStops stops_;
    mutable std::mutex mutex_;
    std::vector<std::string> submitted_;
    std::vector<Platform::DispatchGroup> held_;
    // The largest number of files held at one time. It never goes down, so a bound passed for just
    // a moment would still show.
    std::size_t maxHeld_ = 0;
    std::vector<std::function<void()>> waiting_;
    WalkTurns turns_;
};

// The text reported for an entry that could not be opened. It is taken from the error itself, so
// the tests do not depend on its wording.
std::string notScannedText()
{
    return AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_FILE_OPEN).what();
}

class DirectoryWalkTest : public ::testing::Test {
protected:
    // Creates missing parent folders too and returns the full path, in the form in which the host
    // and the delegate report it.
    std::string make(const std::string& relative, const std::string& body = "x")
    {
        const auto path = root_.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << body;
        return path.string();
    }
    std::string dir(const std::string& relative)
    {
        const auto path = root_.path() / relative;
        fs::create_directories(path);
        return path.string();
    }

    // Runs one request and waits for its completion; the collected paths, sorted.
    std::vector<std::string> run(std::vector<std::string> paths, ScanType type = ScanType::customScan(),
                                 DirectoryWalk::Options options = {})
    {
        // The completion runs on another thread and writes to these two locals by reference, so
        // the wait below has to come before they are read.
        std::atomic<bool> done{false};
        std::vector<std::string> collected;
        DirectoryWalk::scan(
            host_, std::move(paths), std::move(type), false,
            [&](std::vector<AntivirusScanResult> results) {
                for (const auto& r : results) {
                    collected.push_back(r.filePath);
                }
                // Set last: whoever sees true also sees the complete list.
                done = true;
            },
            options);
        EXPECT_TRUE(TestSupport::eventually([&] { return done.load(); }));
        std::sort(collected.begin(), collected.end());
        return collected;
    }

    TestSupport::TempRoot root_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    // Built from delegate_, so it must stay below it. A test may put in a new host to start with
    // an empty list of submissions.
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>(delegate_);
};

TEST_F(DirectoryWalkTest, WalksFoldersDepthFirstSkippingLinksAndExclusions)
{
    const auto a = make("tree/a.txt");
    const auto deep = make("tree/sub/deeper/b.bin");
    make("tree/skipped/c.txt");
    const auto excludedFile = make("tree/sub/excluded.txt");
    // Lies outside the walked tree and can be reached only through the two links, so it would show
    // up in the lists if the walk followed either of them.
    const auto outside = make("outside/target.txt");
    fs::create_symlink(root_.path() / "outside", root_.path() / "tree/linkToFolder");
    fs::create_symlink(outside, root_.path() / "tree/linkToFile");
    ::mkfifo((root_.path() / "tree/pipe").c_str(), 0600);
    host_->excluded = {(root_.path() / "tree/skipped").string(), excludedFile};

    const auto tree = (root_.path() / "tree").string();
    const auto collected = run({tree});

    const std::vector<std::string> expected{a, deep};
    EXPECT_EQ(host_->submitted(), expected);
    EXPECT_EQ(collected, expected);
    // Links, pipes and excluded entries met inside a folder are passed over without a callback.
    // That differs from a link that is itself requested, which is reported as failed.
    EXPECT_EQ(delegate_->events(), (std::multiset<std::string>{"will " + tree, "did " + tree}));
    EXPECT_EQ(host_->running.load(), 0);
    EXPECT_EQ(host_->countResets.load(), 1);
}

TEST_F(DirectoryWalkTest, RequestedPathsOfEveryKind)
{
    const auto file = make("file.txt");
    const auto link = (root_.path() / "link").string();
    fs::create_symlink(file, link);
    make("real/inner/f.txt");
    const auto folderLink = (root_.path() / "folder-link").string();
    fs::create_symlink(root_.path() / "real", folderLink);
    // The last component is a real folder and only its parent is a link, so checking the requested
    // path alone would miss it.
    const auto throughLink = folderLink + "/inner";
    const auto excluded = make("excluded.txt");
    const auto missing = (root_.path() / "missing").string();
    host_->excluded = {excluded};

    const std::vector<std::string> request{file, link, folderLink, throughLink, excluded, missing};
    run(request);

    // The file is submitted once, for its own path, even though the request also names a link to
    // it.
    EXPECT_EQ(host_->submitted(), std::vector<std::string>{file});
    // A link as the path or on its way is refused, naming the link and its target, and is never
    // reported as walked; the excluded path gets no call at all; the missing one says why.
    const auto refusedLink = [&](const std::string& path, const std::string& at, const std::string& target) {
        return "failed " + path + ": " + path + " was not scanned: " + at + " is a symbolic link to " + target +
               "; links are not followed: scan what it points to instead";
    };
    EXPECT_EQ(delegate_->events(),
              (std::multiset<std::string>{"will " + file, "did " + file, "will " + link,
                                          refusedLink(link, link, file), "will " + folderLink,
                                          refusedLink(folderLink, folderLink, (root_.path() / "real").string()),
                                          "will " + throughLink,
                                          refusedLink(throughLink, folderLink, (root_.path() / "real").string()),
                                          "will " + missing,
                                          "failed " + missing + ": " + missing +
                                              " was not scanned: No such file or directory"}));
    // Nothing is called finished for a path refused as a link.
    ASSERT_EQ(delegate_->finished().size(), 1u);
    // The excluded and the missing path are listed along with the file, in the order of the
    // request.
    EXPECT_EQ(delegate_->finished().front(), (std::vector<std::string>{file, excluded, missing}));
}

// Even with nothing to do the completion has to run, or run() would time out, and the delegate
// hears of one finished request with no paths.
TEST_F(DirectoryWalkTest, EmptyRequestFinishesWithEmptyLists)
{
    EXPECT_TRUE(run({}).empty());
    ASSERT_EQ(delegate_->finished().size(), 1u);
    EXPECT_TRUE(delegate_->finished().front().empty());
}

TEST_F(DirectoryWalkTest, FullScansSkipExternalFilesWhileExternalScanningIsOff)
{
    const auto volume = dir("volume");
    const auto onVolume = make("volume/inner/f.txt");
    const auto local = make("local.txt");
    host_->externalRoot = volume;
    struct Case {
        ScanType type;
        bool externalEnabled;
        std::vector<std::string> expected;
    };
    // Only the two full types look at the switch for external storage. A custom scan takes the
    // file on the volume even while the switch is off.
    const Case cases[] = {
        {ScanType::full(), false, {local}},
        {ScanType::scheduledFull(), false, {local}},
        {ScanType::full(), true, {local, onVolume}},
        {ScanType::customScan(), false, {local, onVolume}},
    };
    for (const auto& c : cases) {
        // A new host for each row, because submitted() grows from run to run.
        host_ = std::make_shared<FakeHost>(delegate_);
        host_->externalRoot = volume;
        host_->externalEnabled = c.externalEnabled;
        run({root_.path().string()}, c.type);
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(host_->submitted(), expected) << "scan type " << c.type.id() << " external " << c.externalEnabled;
    }
}

TEST_F(DirectoryWalkTest, StopFailsTheWalkAndAskingAgainClearsIt)
{
    const auto first = make("tree/1.txt");
    make("tree/2.txt");
    make("tree/3.txt");
    const auto tree = (root_.path() / "tree").string();
    // The file system's order decides which file comes first: stop on whichever it is.
    host_->stopOn = fs::directory_iterator(tree)->path().string();

    run({tree});
    // The stop comes while the first file is submitted, and the walk must notice it before
    // offering the second.
    EXPECT_EQ(host_->submitted().size(), 1u);
    const auto events = delegate_->events();
    EXPECT_EQ(events.count("failed " + tree + ": Scan stopped manually"), 1u);
    EXPECT_EQ(events.count("did " + tree), 0u);
    // A stopped request still reports its end, exactly once.
    ASSERT_EQ(delegate_->finished().size(), 1u);

    // A new request has its own state: the stop of the one before does not reach it.
    host_->stopOn.clear();
    run({tree});
    // The host keeps its list across both runs: 1 file before the stop plus all 3 of the second
    // walk.
    EXPECT_EQ(host_->submitted().size(), 4u);
    (void)first;
}

// A tree of more files than the owner may have queued, walked over several slices: the walk stops
// offering at the bound, goes on once half has drained, offers each file once, and the request
// ends only after its last file.
TEST_F(DirectoryWalkTest, AWalkWaitsAtItsOwnersBoundAndGoesOnAsFilesDrain)
{
    std::vector<std::string> expected;
    // Spreads the files over three folders of 100, so the walk has to pause and go on inside
    // folders as well as between them.
    for (int i = 0; i < 300; ++i) {
        expected.push_back(make("tree/" + std::to_string(i % 3) + "/" + std::to_string(i)));
    }
    std::sort(expected.begin(), expected.end());
    host_->bound = 8;
    std::atomic<bool> done{false};
    // Called directly instead of through run(), which would wait for an end that cannot come until
    // this test releases the held files.
    DirectoryWalk::scan(host_, {(root_.path() / "tree").string()}, ScanType::customScan(), false,
                        [&](std::vector<AntivirusScanResult>) { done = true; }, {});
    const auto allOffered = [&] { return host_->submitted().size() == expected.size(); };
    for (;;) {
        // Each round waits until the walk is full again or has nothing left to offer. It offers 8
        // files, then 5 more after each release: 58 releases bring it to 298, and the 59th lets it
        // offer the last 2.
        ASSERT_TRUE(TestSupport::eventually([&] { return host_->held() == host_->bound || allOffered(); }))
            << host_->submitted().size() << " offered";
        if (allOffered()) {
            break;
        }
        EXPECT_FALSE(done.load());
        host_->releaseHeld(5);
    }
    // Five files are still held at this point, so the request must not have ended although the
    // walk has offered everything.
    EXPECT_FALSE(done.load()) << "files still queued";
    host_->releaseHeld(host_->bound);
    ASSERT_TRUE(TestSupport::eventually([&] { return done.load(); }));
    // Equal sorted lists of 300 paths also show that no file was lost or offered twice around a
    // pause.
    EXPECT_EQ(host_->submitted(), expected);
    EXPECT_LE(host_->maxHeld(), host_->bound);
}

TEST_F(DirectoryWalkTest, DeepTreeIsWalkedWithoutRecursion)
{
    // Deeper than a recursive walk could go on a small worker stack.
    std::string relative = "d";
    // Gives 101 nested folders, each named "d", with one file at the bottom.
    for (int i = 0; i < 100; ++i) {
        relative += "/d";
    }
    const auto file = make(relative + "/leaf.txt");
    run({root_.path().string()});
    EXPECT_EQ(host_->submitted(), std::vector<std::string>{file});
}

TEST_F(DirectoryWalkTest, FilesDeeperThanAPathCanNameAreWalked)
{
    const auto base = dir("deep");
    // Linux accepts at most 4096 bytes for a path in one system call, so a file whose path has
    // 5000 characters cannot be opened by its full name. The walk has to get there step by step
    // and still report the whole path.
    const auto deep = DeepPathTestSupport::makeDeepFile(base, 5000, "x");
    ASSERT_EQ(deep.size(), 5000u);
    run({base});
    DeepPathTestSupport::removeDeepContents(base);
    EXPECT_EQ(host_->submitted(), std::vector<std::string>{deep});
    EXPECT_EQ(delegate_->events(), (std::multiset<std::string>{"will " + base, "did " + base}));
}

// What the walk cannot look at or open is reported per entry, and the walk goes on.
TEST_F(DirectoryWalkTest, EntriesThatCannotBeReachedAreReportedNotSkipped)
{
    const auto kept = make("tree/kept.txt");
    const auto vanishingFile = make("tree/vanishing.txt");
    const auto vanishingFolder = dir("tree/vanishing");
    make("tree/vanishing/inner.txt");
    // Both entries are listed first and deleted when the walk asks whether they are excluded. The
    // file and the folder then fail in separate steps of the walk, and inner.txt is never reached.
    host_->vanishing = {vanishingFile, vanishingFolder};
    const auto tree = (root_.path() / "tree").string();
    run({tree});
    EXPECT_EQ(host_->submitted(), std::vector<std::string>{kept});
    const auto events = delegate_->events();
    EXPECT_EQ(events.count("failed " + vanishingFile + ": " + notScannedText()), 1u);
    EXPECT_EQ(events.count("failed " + vanishingFolder + ": " + notScannedText()), 1u);
    // Failed entries do not make the requested folder fail; it is still reported as walked.
    EXPECT_EQ(events.count("did " + tree), 1u);

    // A folder that cannot be opened (only for a user the permissions hold back).
    if (::geteuid() != 0) {
        const auto closed = dir("closed");
        make("closed/inside.txt");
        fs::permissions(closed, fs::perms::none);
        run({closed});
        // Given back before the check, so the temporary folder can be removed whatever the result.
        fs::permissions(closed, fs::perms::owner_all);
        EXPECT_EQ(delegate_->events().count("failed " + closed + ": " + notScannedText()), 1u);
    }
}

TEST(PseudoFileSystemsTest, DevicesOfPseudoTypesFromTheMountTable)
{
    // The device is the third field and the type comes right after the lone dash. The number of
    // fields before the dash varies: the /dev row has two extra ones, the /tmp row none, so the
    // type cannot be found by counting from the left.
    const std::string table =
        "22 28 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "23 28 0:22 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
        "24 28 0:5 / /dev rw,nosuid shared:2 master:1 - devtmpfs udev rw,size=4k\n"
        "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 28 0:25 / /tmp rw - tmpfs tmpfs rw\n"
        "garbage line\n"
        "31 28 x:y / /broken rw - proc proc rw\n";
    const auto pseudo = PseudoFileSystems::fromMountInfo(table);
    // Of the seven lines, proc, sysfs and devtmpfs count. The ext4 and tmpfs rows are left out by
    // type, and the last two lines are skipped because they cannot be read, without spoiling the
    // rest.
    EXPECT_EQ(pseudo.size(), 3u);
    EXPECT_TRUE(pseudo.contains(makedev(0, 21)));
    EXPECT_TRUE(pseudo.contains(makedev(0, 22)));
    EXPECT_TRUE(pseudo.contains(makedev(0, 5)));
    EXPECT_FALSE(pseudo.contains(makedev(8, 1)));
    EXPECT_FALSE(pseudo.contains(makedev(0, 25))); // tmpfs holds real files
}

// Which requests a stop ends: all of them before it, or only one user's, never a later request.
TEST(ScanStopsTest, AStopEndsTheEarlierRequestsOfWhomItNames)
{
    // A token remembers the moment it was taken and for whom. A stop affects tokens taken before
    // it, so a request is judged by its own token and not by a flag that someone would have to
    // clear.
    ScanStops stops;
    const auto rootsEarly = stops.token(0);
    const auto usersEarly = stops.token(1000);
    const auto othersEarly = stops.token(1001);
    stops.stopOwner(1000);
    // Same user as the stop just made, but taken after it, so it must stay valid.
    const auto usersLater = stops.token(1000);
    struct Case {
        const char* name;
        ScanStops::Token token;
        bool stopped;
    };
    for (const auto& c : std::vector<Case>{{"root's earlier", rootsEarly, false},
                                           {"the user's earlier", usersEarly, true},
                                           {"another user's earlier", othersEarly, false},
                                           {"the user's later", usersLater, false}}) {
        EXPECT_EQ(stops.stopped(c.token), c.stopped) << c.name;
    }
    // Another user's stop leaves the first user's later request; a stop of all ends every earlier one.
    stops.stopOwner(1001);
    EXPECT_FALSE(stops.stopped(usersLater));
    EXPECT_TRUE(stops.stopped(othersEarly));
    // Taken after both owner stops, so only the stop of all that follows can end it.
    const auto afterOwners = stops.token(1000);
    stops.stopAll();
    for (const auto& token : {rootsEarly, othersEarly, usersLater, afterOwners}) {
        EXPECT_TRUE(stops.stopped(token));
    }
    // The stop of all does not linger either: a token taken after it starts out valid.
    EXPECT_FALSE(stops.stopped(stops.token(1000)));
}

TEST_F(DirectoryWalkTest, NothingOnAPseudoFileSystemIsEnteredOrScanned)
{
    const auto kept = make("kept/a.txt");
    const auto pseudoDir = dir("pseudo");
    make("pseudo/b.txt");
    // Pretend the test folder's device is a proc mount: only /proc-like device numbers count, so
    // give the walk a table naming the device of everything here, then check a real one.
    struct stat st {};
    ASSERT_EQ(::stat(pseudoDir.c_str(), &st), 0);
    // Builds one row with the real device number of the test folder. On device 8:1 it reads "99 1
    // 8:1 / /x rw - proc proc rw", which makes everything under the temporary root count as proc.
    const std::string table = "99 1 " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                              " / /x rw - proc proc rw\n";
    // The walk gets its mount table from this function. The text is captured by value, so it stays
    // valid for as long as the options are kept.
    DirectoryWalk::Options options{[table] { return std::optional<std::string>(table); }};
    // Requests the folder and also one file directly, since a file named in the request must be
    // refused just like one met on the way.
    run({root_.path().string(), kept}, ScanType::customScan(), options);
    EXPECT_TRUE(host_->submitted().empty());

    // The real mount table: /proc is walked into nothing.
    host_ = std::make_shared<FakeHost>(delegate_);
    run({"/proc/self"}, ScanType::customScan(), DirectoryWalk::defaultOptions());
    EXPECT_TRUE(host_->submitted().empty());
}

TEST_F(DirectoryWalkTest, GoneHostRunsNothing)
{
    make("a.txt");
    std::atomic<bool> called{false};
    auto host = std::make_shared<FakeHost>(delegate_);
    // A copy of the queue that stays usable after the host is gone.
    const Platform::DispatchQueue queue = host->scannerQueue();
    // Hold the queue with a barrier so the request is queued before the host goes.
    std::atomic<bool> release{false};
    queue.async(std::nullopt, Platform::DispatchQoS::unspecified, Platform::DispatchWorkItemFlags::barrier,
                [&] { TestSupport::eventually([&] { return release.load(); }); });
    DirectoryWalk::scan(host, {root_.path().string()}, ScanType::customScan(), false,
                        [&](std::vector<AntivirusScanResult>) { called = true; });
    // Drops the test's reference while the request is still waiting in the queue. The request must
    // not keep the host alive by itself, or it would run once the barrier ends.
    host.reset();
    release = true;
    // A barrier starts only after everything queued before it has finished. The request has
    // therefore had its turn when the checks run, and no queued block refers to the local
    // variables any longer.
    queue.sync(Platform::DispatchWorkItemFlags::barrier, [] {});
    EXPECT_FALSE(called.load());
    EXPECT_TRUE(delegate_->finished().empty());
}

} // namespace
