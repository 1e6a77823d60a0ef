/*
 * Exercises UserDefaults suites through real files beneath a temporary root, checking both what
 * the suite object answers and what lies on disk. A test opens a suite by name, writes through it
 * or puts a file in its place, then compares the values read back, the raw file text, the
 * neighbouring files and the modes. Notifications are gathered in Recorder objects, reported
 * problems through captureProblems() and problems(). Suites are shared objects found by name, so
 * the tests use names of their own. The main bundle, the umask and the problem reporter belong to
 * the whole process and have to be put back after a change.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/tests/UserDefaultsTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <system_error>
#include <map>
#include <thread>

namespace {

using Platform::PropertyListArray;
using Platform::PropertyListData;
using Platform::PropertyListDate;
using Platform::PropertyListDictionary;
using Platform::PropertyListValue;
using Platform::UserDefaults;
using TestSupport::eventually;
using UserDefaultsTesting::Recorder;

class UserDefaultsTest : public UserDefaultsTesting::TemporaryRoot {
protected:
    // Replaces the suite file the way another process does: a whole new file renamed in place.
    void replaceFileExternally(const std::shared_ptr<UserDefaults>& suite, const std::string& text)
    {
        // The new text is written beside the suite file, so the rename stays within one file
        // system and is atomic: a reader or the watcher meets the old file or the new one, not a
        // half-written mix.
        const auto temporary = suite->filePath().string() + ".external";
        writeFile(temporary, text);
        std::filesystem::rename(temporary, suite->filePath());
    }
};

TEST_F(UserDefaultsTest, OneObjectPerSuiteNameWithItsFileUnderTheRoot)
{
    // These compare shared pointers, so equality means the very same object and not merely two
    // suites with equal contents.
    const auto a = UserDefaults::suite("com.example.one");
    EXPECT_EQ(UserDefaults::suite("com.example.one"), a);
    EXPECT_NE(UserDefaults::suite("com.example.two"), a);
    EXPECT_EQ(a->name(), "com.example.one");
    EXPECT_EQ(a->filePath(), Platform::FileSystemLayout::userDefaultsFile("com.example.one"));
    EXPECT_TRUE(a->filePath().string().starts_with(root().string())) << a->filePath();
    EXPECT_FALSE(std::filesystem::exists(a->filePath())); // nothing written by opening or reading
    EXPECT_FALSE(a->object("missing"));
}

TEST_F(UserDefaultsTest, PathLikeOrEmptyNamesAreRefused)
{
    // The last name needs its explicit length of 3. Built from the bare literal, the string would
    // end at the zero byte and become the plain name "a".
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/etc/passwd", "../up", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(UserDefaults::suite(name), std::invalid_argument);
    }
}

TEST_F(UserDefaultsTest, StandardSuiteIsNamedByTheMainBundle)
{
    // The main bundle is process-wide, so a destructor resets it. That also covers leaving the
    // test early through an exception, which would otherwise leak this bundle into later tests.
    struct RestoreMain {
        ~RestoreMain() { Platform::Bundle::setMain(nullptr); }
    } restore;
    Platform::Bundle::setMain(
        std::make_shared<Platform::Bundle>(root(), nlohmann::json{{"CFBundleIdentifier", "com.example.app"}}));
    EXPECT_EQ(UserDefaults::standard()->name(), "com.example.app");
    EXPECT_EQ(UserDefaults::standard(), UserDefaults::suite("com.example.app"));

    // A bundle without an identifier gives the suite no name to take, so standard() falls back to
    // the fixed name "standard". The lookup follows the current main bundle, as the earlier answer
    // is not kept.
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(root(), nullptr));
    EXPECT_EQ(UserDefaults::standard()->name(), "standard");
}

TEST_F(UserDefaultsTest, ValuesKeepTheirKindInTheFile)
{
    const auto suite = UserDefaults::suite("kinds");
    // Each key maps to a value and the type tag expected for it in the file. Integer 5 and real
    // 1.0 have separate tags, and the list holds both 1 and 1.0, so a format that merged the two
    // number kinds would fail the comparison further down.
    const std::map<std::string, std::pair<PropertyListValue, std::string>> values = {
        {"flag", {true, "bool"}},
        {"count", {5, "int"}},
        {"ratio", {1.0, "real"}},
        {"title", {"five", "string"}},
        {"when", {PropertyListDate{700000000.5}, "date"}},
        {"blob", {PropertyListData{0, 255}, "data"}},
        {"list", {PropertyListArray{1, 1.0}, "array"}},
        {"table", {PropertyListDictionary{{"x", false}}, "dict"}},
    };
    for (const auto& [key, value] : values) {
        suite->set(key, value.first);
    }
    // The file is parsed directly instead of read through the suite, so the test pins the stored
    // layout: a version, and under "values" one object per key with its tag in "t".
    const auto document = nlohmann::json::parse(readFile(suite->filePath()));
    EXPECT_EQ(document["version"], 1);
    // This has to stop the test when values are missing: the document is const, and looking up an
    // absent key in a const JSON object is undefined behaviour.
    ASSERT_EQ(document["values"].size(), values.size());
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        EXPECT_EQ(document["values"][key]["t"], value.second);
        EXPECT_EQ(suite->object(key), value.first);
    }
    EXPECT_EQ(suite->dictionaryRepresentation().size(), values.size());

    // The mask 0777 drops the file type bits that stat puts in the same field. What remains must
    // be owner-only access, for the file and for the folder around it.
    struct stat st {};
    ASSERT_EQ(::stat(suite->filePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(suite->filePath().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UserDefaultsTest, TypedReadsAreEmptyForAbsentKeysAndOtherTypes)
{
    // The values are deliberately close to each other (true, 1, 1.0, "1"), so a typed read that
    // converted between kinds would answer for a neighbour's key and be caught.
    const auto suite = UserDefaults::suite("typed");
    suite->set("flag", true);
    suite->set("count", 1);
    suite->set("ratio", 1.0);
    suite->set("title", "1");
    suite->set("when", PropertyListDate{1});
    suite->set("blob", PropertyListData{1});
    suite->set("list", PropertyListArray{1});
    suite->set("table", PropertyListDictionary{{"1", 1}});

    // Which key each typed read answers for; every other key, and "absent", gives nothing.
    const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> reads = {
        {"flag", [&](const std::string& k) { return suite->boolean(k).has_value(); }},
        {"count", [&](const std::string& k) { return suite->integer(k).has_value(); }},
        {"ratio", [&](const std::string& k) { return suite->real(k).has_value(); }},
        {"title", [&](const std::string& k) { return suite->string(k).has_value(); }},
        {"when", [&](const std::string& k) { return suite->date(k).has_value(); }},
        {"blob", [&](const std::string& k) { return suite->data(k).has_value(); }},
        {"list", [&](const std::string& k) { return suite->array(k).has_value(); }},
        {"table", [&](const std::string& k) { return suite->dictionary(k).has_value(); }},
    };
    // Every read is tried against every key, 8 by 8 pairs, and may answer just where the two names
    // match. integer("ratio") must therefore be empty although 1.0 is a whole number.
    for (const auto& [answers, read] : reads) {
        for (const auto& [key, unused] : reads) {
            EXPECT_EQ(read(key), key == answers) << "read for " << answers << " of key " << key;
        }
        EXPECT_FALSE(read("absent"));
    }
    EXPECT_EQ(suite->integer("count"), 1);
    EXPECT_EQ(suite->real("ratio"), 1.0);
    EXPECT_EQ(suite->string("title"), "1");
}

TEST_F(UserDefaultsTest, UpdateRemovesOnNulloptAndLeavesEverythingAsItWasWhenItThrows)
{
    const auto suite = UserDefaults::suite("update");
    // The function gets the current value, empty for an absent key, and what it returns is stored.
    // The two calls take "n" from nothing to 1 and from 1 to 2.
    suite->update("n", [](std::optional<PropertyListValue> current) -> std::optional<PropertyListValue> {
        EXPECT_FALSE(current);
        return 1;
    });
    suite->update("n", [&](std::optional<PropertyListValue> current) -> std::optional<PropertyListValue> {
        EXPECT_EQ(suite->integer("n"), 1); // reading inside is fine
        return *current->asInteger() + 1;
    });
    EXPECT_EQ(suite->integer("n"), 2);

    // The four refused calls that follow are measured against this snapshot. Both the file's bytes
    // and the values seen through the suite must come out unchanged.
    const auto before = readFile(suite->filePath());
    EXPECT_THROW(suite->update("n", [](auto) -> std::optional<PropertyListValue> { throw std::runtime_error("no"); }),
                 std::runtime_error);
    // Writing to the suite from within an update is a logic error. The exception leaves the
    // function before its return, so neither "other" nor the 3 for "n" is stored.
    EXPECT_THROW(suite->update("n",
                               [&](auto) -> std::optional<PropertyListValue> {
                                   suite->set("other", 1);
                                   return 3;
                               }),
                 std::logic_error);
    // A string that is not valid UTF-8 is turned away when it is set, before it can reach the JSON
    // file, which must be UTF-8 to be read back.
    EXPECT_THROW(suite->set("bad", std::string("\xFF\xFE")), std::invalid_argument);
    EXPECT_THROW(suite->update("n", nullptr), std::invalid_argument);
    EXPECT_EQ(readFile(suite->filePath()), before);
    EXPECT_EQ(suite->dictionaryRepresentation(), (PropertyListDictionary{{"n", 2}}));

    // An empty result removes the key, which is a different outcome from throwing: here the file
    // does change.
    suite->update("n", [](auto) { return std::optional<PropertyListValue>(); });
    EXPECT_FALSE(suite->object("n"));
    suite->set("m", 1);
    suite->remove("m");
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
    // Neither the successful writes nor the refused ones may leave a temporary file next to the
    // suite.
    EXPECT_TRUE(siblings(suite->filePath(), ".tmp-").empty());
}

TEST_F(UserDefaultsTest, AWriteClearsDeadWritersTemporariesButNotLookAlikeSuites)
{
    const auto suite = UserDefaults::suite("tidy");
    // The name is chosen so that this suite's file resembles a temporary of the first suite. A
    // cleanup that went by the start of the file name alone would delete a live suite.
    const auto lookAlike = UserDefaults::suite("tidy.json.tmp-1-2"); // a legal, if odd, name
    lookAlike->set("kept", true);
    // Temporaries carry the writer's process id and a counter after ".tmp-". The id 999999 plays a
    // writer that died before it could rename its file.
    const auto stale = suite->filePath().string() + ".tmp-999999-0";
    writeFile(stale, "half a file");

    suite->set("a", 1);
    EXPECT_FALSE(std::filesystem::exists(stale));
    ASSERT_TRUE(std::filesystem::exists(lookAlike->filePath()));
    EXPECT_EQ(lookAlike->boolean("kept"), true);
}

TEST_F(UserDefaultsTest, LinksPlantedInASuiteFolderAreNeverFollowed)
{
    struct Case {
        const char* name;
        const char* suite;
        // The names in the suite's folder where a link to the victim is planted.
        std::vector<std::string> planted;
    };
    // An entry is appended to the suite file's path, so "" plants the link at the suite file
    // itself. Four counter values in a row are planted for the temporaries, so the test does not
    // depend on the next write using exactly number 0.
    const std::vector<Case> cases = {
        {"the lock of a private suite", "linked-lock", {".lock"}},
        {"the lock of a shared suite", "group.com.orvanta.linked", {".lock"}},
        {"the next temporary names", "linked-temporary", {".tmp-PID-0", ".tmp-PID-1", ".tmp-PID-2", ".tmp-PID-3"}},
        {"the suite file itself", "group.com.orvanta.linkedfile", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captureProblems();
        const auto suite = UserDefaults::suite(c.suite);
        const auto folder = suite->filePath().parent_path();
        // Opening a suite creates nothing on disk, so the test has to make the folder itself
        // before it can plant links there.
        std::filesystem::create_directories(folder);
        // The victim lies one level above the suite's folder, out of the way of ordinary writes;
        // its text can change only if something follows a planted link.
        const auto victim = folder.parent_path() / (std::string(c.suite) + "-victim");
        writeFile(victim, "untouched");
        for (auto name : c.planted) {
            if (const auto pid = name.find("PID"); pid != std::string::npos) {
                name.replace(pid, 3, std::to_string(::getpid()));
            }
            std::filesystem::create_symlink(victim, suite->filePath().string() + name);
        }
        try {
            suite->set("a", 1);
        } catch (const std::system_error&) {
            // Refusing the write is fine; following the link is not.
        }
        // Reading is tried as well as writing, because a read can also touch the disk: it moves a
        // file it cannot parse aside.
        suite->dictionaryRepresentation();
        EXPECT_EQ(readFile(victim), "untouched");
        // Takes the reporter out at the end of each round, so reports from one case do not carry
        // over into the next.
        UserDefaults::setProblemReporter(nullptr);
    }
}

TEST_F(UserDefaultsTest, ASharedSuiteFolderIsNeverReachedThroughALink)
{
    // Nothing exists on disk yet, so the container's place is free for a link. Three steps up from
    // the suite file lead to it.
    const auto suite = UserDefaults::suite("group.com.orvanta.viaLink");
    // The group's container is a link to somewhere else.
    const auto container = suite->filePath().parent_path().parent_path().parent_path();
    const auto elsewhere = container.parent_path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, container);
    // The read must fail as loudly as the write. Answering "no value" would hide that the
    // container is not a real folder.
    EXPECT_THROW(suite->set("a", 1), std::system_error);
    EXPECT_THROW(suite->object("a"), std::system_error);
    // Nothing at all may appear behind the link, not even a subfolder or a lock file made on the
    // way to the failure.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(UserDefaultsTest, SharedSuitesAreMadeForTheGroupPrivateOnesForTheUser)
{
    // A umask of 077 strips group access from newly made files, turning 0660 into 0600. The shared
    // suite can pass only if its modes are set explicitly and not left to the umask.
    const mode_t previous = ::umask(077);
    const auto shared = UserDefaults::suite("group.com.orvanta.modes");
    const auto own = UserDefaults::suite("modes");
    shared->set("a", 1);
    own->set("a", 1);
    ::umask(previous);
    struct Case {
        std::filesystem::path path;
        mode_t mode;
    };
    // The leading 2 in 02770 is the set-group-ID bit, which makes new files in the folder take the
    // folder's group, so other members of the group can open them.
    const std::vector<Case> cases = {
        {shared->filePath(), 0660},
        {shared->filePath().string() + ".lock", 0660},
        {shared->filePath().parent_path(), 02770},
        {own->filePath(), 0600},
        {own->filePath().parent_path(), 0700},
    };
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
        // The mask is 07777 here, because 0777 would cut off the set-group-ID bit and let a folder
        // with plain 0770 look the same as one with 02770.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
}

TEST_F(UserDefaultsTest, ConcurrentUpdatesFromThreadsLoseNothing)
{
    const auto suite = UserDefaults::suite("contention");
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                suite->update("counter", [](std::optional<PropertyListValue> current) -> std::optional<PropertyListValue> {
                    // The addition is correct only if reading and storing form one step. If two
                    // threads could both read 7, both would store 8 and one count would be lost,
                    // leaving the total below 4 * 25 = 100.
                    return (current ? *current->asInteger() : 0) + 1;
                });
                (void)suite->integer("counter"); // readers interleave with writers
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(suite->integer("counter"), threads * perThread);
}

TEST_F(UserDefaultsTest, OwnWritesNotifyOnTheWritingThreadOncePerChangedKey)
{
    const auto suite = UserDefaults::suite("observed");
    Recorder all;
    Recorder onlyA;
    // An observer registered with nullopt hears about every key, one registered with a name about
    // that key alone.
    all.observe(suite, std::nullopt);
    onlyA.observe(suite, "a");

    std::thread::id writer;
    // The writes run on a thread of their own, so a callback delivered on the test's thread would
    // show a different id. Joining at once makes it safe to read the writer's id and the recorded
    // keys afterwards.
    std::thread([&] {
        writer = std::this_thread::get_id();
        suite->set("a", 1);
        suite->set("b", "x");
        suite->set("a", 1);   // same value: nothing
        suite->set("b", "x"); // same value: nothing
        suite->remove("c");   // absent: nothing
        suite->set("a", 1.0); // same number, other kind: a change
        suite->remove("b");
    }).join();

    // Of the seven calls four change something: a becomes 1, b becomes "x", a turns into the real
    // 1.0, and b is removed. The recorder for "a" sees the first and third of these.
    EXPECT_EQ(all.keys(), (std::vector<std::string>{"a", "b", "a", "b"}));
    EXPECT_EQ(onlyA.keys(), (std::vector<std::string>{"a", "a"}));
    for (const auto& id : all.threads()) {
        EXPECT_EQ(id, writer);
    }

    onlyA.removeAll();
    onlyA.removeAll(); // twice is fine
    // After removal this change reaches the general recorder alone, taking it from 4 to 5 while
    // the other stays at 2.
    suite->set("a", 2);
    EXPECT_EQ(onlyA.keys().size(), 2u);
    EXPECT_EQ(all.keys().size(), 5u);
}

TEST_F(UserDefaultsTest, CallbacksRunOutsideTheLocksAndMayWriteTheSuite)
{
    captureProblems();
    const auto suite = UserDefaults::suite("reentrant");
    Recorder observers;
    // The callback writes to "copy", which has no observer, so the nested write does not set off
    // the callback again.
    observers.observe(suite, "source", [suite](const std::string&) {
        suite->set("copy", *suite->integer("source")); // would deadlock under an internal lock
    });
    // An exception from an observer must not undo the write or reach the caller of set(). It ends
    // up as one problem report that contains its message.
    observers.observe(suite, "source", [](const std::string&) { throw std::runtime_error("observer failed"); });
    suite->set("source", 7);
    EXPECT_EQ(suite->integer("copy"), 7);
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_NE(problems()[0].find("observer failed"), std::string::npos);
}

TEST_F(UserDefaultsTest, ReadsSeeAReplacedFileAndTheWatcherNotifiesExactlyTheChangedKeys)
{
    const auto suite = UserDefaults::suite("external");
    suite->set("same", 1);
    suite->set("changed", 1);
    suite->set("removed", 1);
    Recorder recorder;
    recorder.observe(suite, std::nullopt);

    // Compared with the old file, "same" is equal, "changed" goes from integer 1 to real 1.0,
    // "added" is new and "removed" is gone. That makes three notifications.
    replaceFileExternally(suite, R"({"version":1,"values":{
        "same":{"t":"int","v":1},
        "changed":{"t":"real","v":1.0},
        "added":{"t":"bool","v":true}}})");

    // A read right away already sees it, and does not swallow the notification.
    EXPECT_EQ(suite->real("changed"), 1.0);
    // The watcher delivers from its own thread at a time the test cannot know, so the test waits
    // for the count instead of checking it at once.
    EXPECT_TRUE(eventually([&] { return recorder.keys().size() >= 3; }));
    auto keys = recorder.keys();
    // The order of keys changed by a single file replacement is not part of what is tested, so
    // they are sorted before comparing.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"added", "changed", "removed"}));
    for (const auto& id : recorder.threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_EQ(suite->dictionaryRepresentation(),
              (PropertyListDictionary{{"same", 1}, {"changed", 1.0}, {"added", true}}));

    // Our own write is told once, by the writer, not again by the watcher; a rewrite with the
    // same values is no news. The watcher works in order, so once it has told of the sentinel
    // it would have told of anything before it.
    suite->set("own", 1);
    const auto current = readFile(suite->filePath());
    // The leading space changes the bytes but none of the values, so a watcher that compared file
    // text instead of values would send a wrong notification here.
    replaceFileExternally(suite, " " + current);
    auto withSentinel = nlohmann::json::parse(current);
    withSentinel["values"]["sentinel"] = {{"t", "bool"}, {"v", true}};
    replaceFileExternally(suite, withSentinel.dump());
    ASSERT_TRUE(eventually([&] { return recorder.keys().size() >= 5; }));
    keys = recorder.keys();
    // Only the first three keys are sorted. "own" and "sentinel" stay in arrival order, and an
    // extra notification between them would push the sentinel back and fail the comparison.
    std::sort(keys.begin(), keys.begin() + 3);
    EXPECT_EQ(keys, (std::vector<std::string>{"added", "changed", "removed", "own", "sentinel"}));
}

struct CorruptCase {
    const char* label;
    std::string content; // empty: a folder stands where the file should be
};

TEST_F(UserDefaultsTest, CorruptOrUnreadableFileReadsAsEmptyIsKeptAsideAndReportedOnce)
{
    // The contents go wrong at different levels, from JSON that breaks off to a well-formed
    // document with an integer tag on 1.5. The bad UTF-8 case is an ordinary literal because a raw
    // string would keep \xFF as four characters.
    const CorruptCase cases[] = {
        {"not JSON", "{\"version\":1,"},
        {"untagged value", R"({"version":1,"values":{"a":5}})"},
        {"wrong version", R"({"version":2,"values":{}})"},
        {"wrong payload", R"({"version":1,"values":{"a":{"t":"int","v":1.5}}})"},
        {"extra member", R"({"version":1,"values":{},"more":0})"},
        {"not UTF-8", "{\"version\":1,\"values\":{\"a\":{\"t\":\"string\",\"v\":\"\xFF\"}}}"},
        {"folder in its place", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        captureProblems();
        // A new name for each round gives a new suite object and file, so neither remembered state
        // nor files set aside earlier affect the counts below.
        const auto suite = UserDefaults::suite("corrupt" + std::to_string(n++));
        if (c.content.empty()) {
            std::filesystem::create_directories(suite->filePath());
        } else {
            writeFile(suite->filePath(), c.content);
        }
        // The first read meets the bad file, moves it aside and reports it. The second then finds
        // no file, which is simply an empty suite, so the number of problems stays at one.
        EXPECT_FALSE(suite->object("a"));
        EXPECT_TRUE(suite->dictionaryRepresentation().empty());
        ASSERT_EQ(problems().size(), 1u);
        EXPECT_NE(problems()[0].find(suite->filePath().string()), std::string::npos) << problems()[0];

        const auto aside = siblings(suite->filePath(), ".corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        // The folder case has no text to compare; for it, being present under the new name is
        // enough.
        if (!c.content.empty()) {
            EXPECT_EQ(readFile(aside[0]), c.content);
        }
        // The report has to name the place where the old content went as well as the suite file,
        // so that a user can recover it.
        EXPECT_NE(problems()[0].find(aside[0].string()), std::string::npos) << problems()[0];

        // The suite must be usable straight away: a write makes a fresh file and adds no second
        // report.
        suite->set("a", 1);
        EXPECT_EQ(suite->integer("a"), 1);
        EXPECT_EQ(problems().size(), 1u);
        UserDefaults::setProblemReporter(nullptr);
    }
}

TEST_F(UserDefaultsTest, AWriteOverACorruptFileKeepsItAsideToo)
{
    captureProblems();
    const auto suite = UserDefaults::suite("overwrite");
    writeFile(suite->filePath(), "garbage");
    // No read comes first, so the update itself discovers the garbage. It must treat the key as
    // absent and save the old content before its own file takes that place.
    suite->update("a", [](std::optional<PropertyListValue> current) -> std::optional<PropertyListValue> {
        EXPECT_FALSE(current);
        return 1;
    });
    EXPECT_EQ(suite->dictionaryRepresentation(), (PropertyListDictionary{{"a", 1}}));
    const auto aside = siblings(suite->filePath(), ".corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "garbage");
    EXPECT_EQ(problems().size(), 1u);
}

TEST_F(UserDefaultsTest, ACorruptFileMetByManyThreadsAtOnceIsKeptAndReportedOnce)
{
    captureProblems();
    const auto suite = UserDefaults::suite("crowd");
    writeFile(suite->filePath(), "garbage");
    // The threads spin on this flag until all of them exist, which makes it likely that they reach
    // the bad file together and not one after another.
    std::atomic<bool> start{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            while (!start.load()) {
                std::this_thread::yield();
            }
            // One thread writes while three read. A reader that judged the file corrupt but moved
            // it only after the write would carry off the new, good file; the checks for "written"
            // and for a single file set aside guard against that.
            if (i == 0) {
                suite->set("written", true);
            } else {
                (void)suite->dictionaryRepresentation();
            }
        });
    }
    start = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(suite->dictionaryRepresentation(), (PropertyListDictionary{{"written", true}}));
    const auto aside = siblings(suite->filePath(), ".corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "garbage");
    EXPECT_EQ(problems().size(), 1u);
}

} // namespace
