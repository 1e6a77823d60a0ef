/*
 * Exercises observable settings properties through the situations where delivery is delicate:
 * repeats, removed keys, values built from several keys, early release and writes from another
 * process. A write to the suite makes a property read its keys again, and a recorder attached to
 * the property collects what is delivered. Making a property also queues a second read on the main
 * queue, so tests drain that queue before writing, or hold it back when that read is the subject.
 * The two-process test works with the peer test through an environment variable and a shared suite
 * name.
 */
#include "OVModels/Settings/ObservableSetting.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "tests/support/MainQueue.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. It is used to pass the environment on
// to the spawned peer.
extern char** environ;

using OVModels::OVSettings;
using OVModels::TypedKey;
using TestSupport::drainMainQueue;
using Support::Reactive::Property;

namespace {

using SettingsTestSupport::Deliveries;

class SettingsObservableTest : public SettingsTestSupport::SettingsFixture {
protected:
    // A write in this process is reported during the write, so once the main-queue task has
    // run (drainMainQueue) every later write is delivered before set() returns.
    TestSupport::MainQueueThread mainQueue;
};

TEST_F(SettingsObservableTest, StartsWithTheCurrentValueAndDropsTheMainQueueRepeat)
{
    // The stored value differs from the key's default of true, so reading false shows that the
    // property took the stored value and not the default.
    suite->set("ui_isSideBarVisible", false);
    const TypedKey<bool> key{"ui_isSideBarVisible", true};
    // The main queue waits until the observers are attached, so its read is seen by them.
    std::promise<void> release;
    Platform::DispatchQueue::main().async([released = release.get_future().share()] { released.wait(); });
    // Made off the main thread: the value is there at once.
    const auto dropped = OVModels::observableSetting(key, suite);
    // Both properties watch the same key in the same suite, so any difference in what they record
    // comes from the handling of repeats alone.
    const auto kept = OVModels::observableSettingKeepingRepeats(key, suite);
    EXPECT_FALSE(dropped.value());
    Deliveries<bool> droppedValues(dropped);
    Deliveries<bool> keptValues(kept);
    release.set_value();
    drainMainQueue();
    EXPECT_TRUE(droppedValues.values().empty());
    EXPECT_EQ(keptValues.values(), std::vector<bool>{false});

    suite->set("ui_isSideBarVisible", true);
    // An equal write must not reach the dropping property. The keeping one has false and true by
    // now, so two values is the least it can hold, whether or not the suite reports this second
    // write as a change.
    suite->set("ui_isSideBarVisible", true);
    EXPECT_EQ(droppedValues.values(), std::vector<bool>{true});
    EXPECT_TRUE(dropped.value());
    // Kept: one value per change the suite reports.
    EXPECT_GE(keptValues.values().size(), 2u);
}

TEST_F(SettingsObservableTest, RemovingAKeyDeliversTheDefaultOrNothing)
{
    const TypedKey<bool> plain{"ui_isSideBarVisible", true};
    const TypedKey<std::optional<Support::UUID>> optional{"ui_appRatingID"};
    plain.write(false, *suite);
    const auto id = Support::UUID::random();
    optional.write(id, *suite);
    const auto sideBar = OVModels::observableSetting(plain, suite);
    const auto rating = OVModels::observableSetting(optional, suite);
    EXPECT_EQ(rating.value(), id);
    drainMainQueue();

    suite->remove("ui_isSideBarVisible");
    suite->remove("ui_appRatingID");
    EXPECT_TRUE(sideBar.value());
    EXPECT_EQ(rating.value(), std::nullopt);
    // A stored value that does not convert leaves the property as it was.
    suite->set("ui_isSideBarVisible", false);
    // Text does not convert to a bool, so the last good value stays. False was written first
    // because the default is true: falling back to the default would show up here.
    suite->set("ui_isSideBarVisible", "maybe");
    EXPECT_FALSE(sideBar.value());
}

TEST_F(SettingsObservableTest, AValueOfTwoKeysReReadsBothOnEitherChange)
{
    using Pair = std::pair<std::int64_t, bool>;
    auto read = [](Platform::UserDefaults& suite) {
        return Pair{TypedKey<std::int64_t>("vpn_portValue", 4500).read(suite),
                    TypedKey<bool>("vpn_isPortObfuscated", false).read(suite)};
    };
    // The key list decides which changes cause a new read, and the reader then fetches the whole
    // pair. Each key falls back on its own, so removing the port number later gives 4500 while the
    // flag stays true.
    const auto port = OVModels::observableSetting<Pair>({"vpn_portValue", "vpn_isPortObfuscated"}, suite, read);
    EXPECT_EQ(port.value(), Pair(4500, false));
    Deliveries<Pair> values(port);
    drainMainQueue();
    EXPECT_TRUE(values.values().empty());

    suite->set("vpn_portValue", 443);
    EXPECT_EQ(port.value(), Pair(443, false));
    suite->set("vpn_isPortObfuscated", true);
    EXPECT_EQ(port.value(), Pair(443, true));
    suite->remove("vpn_portValue");
    EXPECT_EQ(port.value(), Pair(4500, true));
    EXPECT_EQ(values.values(), (std::vector<Pair>{{443, false}, {443, true}, {4500, true}}));
}

TEST_F(SettingsObservableTest, APropertyReleasedBeforeTheMainQueueRunsKeepsNothingAndDeliversNothing)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    Platform::DispatchQueue::main().async([released] { released.wait(); });

    // Counts the observer's life. The observer's closure holds a copy of this pointer, so once the
    // local copy is reset, `watch` expires exactly when that closure is destroyed.
    auto sentinel = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = sentinel;
    int delivered = 0;
    {
        // Made from a temporary settings value that is gone by the next line, so the property
        // cannot depend on it staying alive.
        const auto property = OVSettings(suite, suite).api.reactive().isUmbrixEnabled();
        property.signal().observeValues([&delivered, sentinel](const bool&) { ++delivered; });
        sentinel.reset();
    }
    // Nothing of the observer is held by the queued task.
    EXPECT_TRUE(watch.expired());
    // The expiry was checked while the queue was still parked. Now the queued read runs after its
    // property is gone, and neither it nor the later write may reach the observer.
    release.set_value();
    drainMainQueue();
    suite->set("api_isUmbrixEnabled", false);
    EXPECT_EQ(delivered, 0);
}

TEST_F(SettingsObservableTest, ReactiveViewsFollowTheirKeys)
{
    const OVSettings settings(suite, suite);
    const auto launchCluster = settings.reactive().selectedConnectOnLaunchClusterID();
    const auto antivirusDate = settings.reactive().api.lastAntivirusUpdateDate();
    const auto requests = settings.api.reactive().persistedRequests();
    drainMainQueue();
    const auto id = Support::UUID::random();
    settings.setSelectedConnectOnLaunchClusterID(id);
    // The half second shows that fractions survive storage. 1000.5 is exact in binary, so an exact
    // comparison is fine.
    settings.api.setLastAntivirusUpdateDate(Platform::Date{1000.5});
    EXPECT_EQ(launchCluster.value(), id);
    EXPECT_EQ(antivirusDate.value(), Platform::Date{1000.5});
    EXPECT_TRUE(requests.value().empty());
}

// The writer is this test binary run again with a filter selecting the peer test below and
// OV_SETTINGS_PEER set (without it the peer test skips).
TEST_F(SettingsObservableTest, AWriteFromAnotherProcessReachesTheProperty)
{
    const OVSettings settings(suite, suite);
    const auto umbrix = settings.api.isUmbrixEnabledProperty();
    drainMainQueue();
    // The peer writes false, so the property must start at true for the change to be visible.
    ASSERT_TRUE(umbrix.value());

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.emplace_back("OV_SETTINGS_PEER=1");
    std::vector<char*> envp;
    // Pointers are taken only after the last string has been added. Growing the vector moves its
    // strings, which can invalidate pointers to their characters.
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    // Both `envp` and `argv` must end with a null pointer, as that is how the spawned program
    // finds their end.
    envp.push_back(nullptr);
    std::string executable = "/proc/self/exe";
    std::string filter = "--gtest_filter=SettingsObservablePeer.WriteUmbrixSwitch";
    std::vector<char*> argv{executable.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failed check in the peer gives a nonzero exit code, so it is reported here and not as a
    // timeout in the wait below.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Reported by the suite's watcher thread of this process.
    EXPECT_TRUE(TestSupport::eventually([&] { return !umbrix.value(); }));
}

// A plain test without the fixture: it opens the suite by name, which must be the name the fixture
// uses, or the parent would never see the write.
TEST(SettingsObservablePeer, WriteUmbrixSwitch)
{
    if (std::getenv("OV_SETTINGS_PEER") == nullptr) {
        GTEST_SKIP() << "runs only as the peer of a two-process test";
    }
    const auto suite = Platform::UserDefaults::suite("settings-tests");
    OVSettings(suite, suite).api.setIsUmbrixEnabled(false);
    EXPECT_EQ(suite->object("api_isUmbrixEnabled"), Platform::PropertyListValue(false));
}

// The data-collection and quit views: each property starts at its key's default on a fresh
// suite, delivers a new value once, drops a repeat, and falls back to the default on removal.
template <typename T>
void expectObservableRow(const std::shared_ptr<Platform::UserDefaults>& suite, const char* key,
                         const Property<T>& property, const T& defaultValue, const T& other,
                         const Platform::PropertyListValue& stored)
{
    SCOPED_TRACE(key);
    EXPECT_EQ(property.value(), defaultValue);
    Deliveries<T> values(property);
    drainMainQueue();
    // The raw stored form is written, so the conversion to the typed value is tested as well. The
    // second, equal write must add no delivery.
    suite->set(key, stored);
    suite->set(key, stored);
    EXPECT_EQ(property.value(), other);
    suite->remove(key);
    EXPECT_EQ(property.value(), defaultValue);
    EXPECT_EQ(values.values(), (std::vector<T>{other, defaultValue}));
}

TEST_F(SettingsObservableTest, DataCollectionAndQuitViewsFollowTheirKeys)
{
    using Quit = OVModels::OVSettingsQuit::ConnectionAfterQuit;
    const auto reactive = OVSettings(suite, suite).reactive();
    expectObservableRow(suite, "dataCollection_isCrashReportsAllowed", reactive.dataCollection.isCrashReportsAllowed(),
                        true, false, Platform::PropertyListValue(false));
    expectObservableRow(suite, "dataCollection_isAnalyticsCollectionAllowed",
                        reactive.dataCollection.isAnalyticsCollectionAllowed(), true, false,
                        Platform::PropertyListValue(false));
    expectObservableRow(suite, "isDataUsageCovenantShown", reactive.dataCollection.isDataUsageCovenantShown(), false,
                        true, Platform::PropertyListValue(true));
    expectObservableRow(suite, "quit_stayConnectedOnUserSwitch", reactive.quit.stayConnectedOnUserSwitch(), true, false,
                        Platform::PropertyListValue(false));
    // The choice is stored as an integer, and 2 reads as disconnect.
    expectObservableRow(suite, "quit_connectionAfterQuit", reactive.quit.connectionAfterQuit(), Quit::ask,
                        Quit::disconnect, Platform::PropertyListValue(std::int64_t{2}));
}

// The port: one value per setter write (both keys in one commit), and a write of one key alone
// re-reads both.
TEST_F(SettingsObservableTest, PortDeliversOneValuePerWriteAndFollowsEitherKey)
{
    using Port = OVModels::OVSettingsVPN::Port;
    const OVSettings settings(suite, suite);
    const auto port = settings.reactive().vpn.port();
    EXPECT_EQ(port.value(), Port(4500, false));
    Deliveries<Port> values(port);
    drainMainQueue();
    settings.vpn.setPort(Port(443, true));
    settings.vpn.setPort(Port(443, true));
    // Both keys change from 443/true, yet only 8443/false may arrive. An intermediate 8443/true or
    // 443/false would mean that the setter's two keys were not committed together.
    settings.vpn.setPort(Port(8443, false));
    suite->set("vpn_isPortObfuscated", true);
    // 70000 is above 65535, the highest port number. The port then reads as its default 4500,
    // while the flag keeps its stored value of true.
    suite->set("vpn_portValue", std::int64_t{70000});
    EXPECT_EQ(values.values(), (std::vector<Port>{Port(443, true), Port(8443, false), Port(8443, true), Port(4500, true)}));
    EXPECT_EQ(port.value(), Port(4500, true));
}

// A new variant of an assigned test is a change, though the two assignments compare equal.
TEST_F(SettingsObservableTest, ABTestsDeliverANewVariantAndDropAWholeRepeat)
{
    using OVModels::OVABTest;
    const OVSettings settings(suite, suite);
    const auto tests = settings.reactive().api.abTests();
    EXPECT_TRUE(tests.value().empty());
    Deliveries<std::vector<OVABTest>> values(tests);
    drainMainQueue();
    settings.api.setAbTests({OVABTest("test_12", "a")});
    settings.api.setAbTests({OVABTest("test_12", "b")});
    settings.api.setAbTests({OVABTest("test_12", "b")});
    // The same assignment with its JSON fields in another order. The bytes differ but the decoded
    // test and variant do not, so it counts as a repeat.
    suite->set("api_abTests", Platform::PropertyListValue(SettingsTestSupport::bytes(R"([{"variant":"b","test":"test_12"}])")));
    const auto delivered = values.values();
    ASSERT_EQ(delivered.size(), 2u);
    // Variants are compared directly because `==` on the assignments would not tell "a" from "b".
    EXPECT_EQ(delivered[0].at(0).variant(), "a");
    EXPECT_EQ(delivered[1].at(0).variant(), "b");
    EXPECT_EQ(tests.value().at(0).variant(), "b");
}

} // namespace
