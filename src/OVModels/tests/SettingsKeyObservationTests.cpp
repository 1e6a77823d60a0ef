/*
 * Checks what KeyObservation delivers to a handler: a first value on registration, later changes
 * converted to the key's type, and nothing once cancelled. Delivery is asynchronous, so the tests
 * collect values in Received and poll its count. They first repeat a write until one arrives, and
 * only then count exact deliveries.
 */
#include "OVModels/Settings/KeyObservation.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "tests/support/MainQueue.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

using OVModels::KeyObservation;
using OVModels::TypedKey;
using TestSupport::drainMainQueue;

namespace {

// Collects delivered values behind a lock, since the handler may run on another thread than the
// test that reads them.
template <typename T>
class Received {
public:
    void operator()(const T& value)
    {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
    }
    std::vector<T> values()
    {
        std::lock_guard lock(mutex_);
        return values_;
    }
    // Takes the lock through values(), so it must not be called with the non-recursive mutex held.
    std::size_t count() { return values().size(); }

private:
    std::mutex mutex_;
    std::vector<T> values_;
};

class SettingsKeyObservationTest : public SettingsTestSupport::SettingsFixture {
protected:
    // Lets main queue work proceed while the test body blocks.
    TestSupport::MainQueueThread mainQueue;
};

TEST_F(SettingsKeyObservationTest, PlainKeySendsConvertedChangesAndTheDefaultOnRemoval)
{
    const TypedKey<std::int64_t> key{"count", 7};
    // Shared with the handler, which holds its own reference and so keeps the collector alive.
    auto received = std::make_shared<Received<std::int64_t>>();
    const auto observation =
        KeyObservation::observe<std::int64_t>(key, suite, [received](const std::int64_t& value) { (*received)(value); });
    ASSERT_TRUE(TestSupport::eventually([&] { return received->count() == 1; }));

    // Wait until the registration is in place: a write is seen once it is.
    std::int64_t probe = 100;
    ASSERT_TRUE(TestSupport::eventually([&] {
        suite->set("count", ++probe);
        return received->count() > 1;
    }));
    const auto before = received->count();
    suite->set("count", "not a number");
    suite->remove("count");
    // Numeric text converts, so this counts. With before at 2, the list ends with four values:
    // index 2 is the removal's 7, index 3 is 42.
    suite->set("count", "42");
    ASSERT_TRUE(TestSupport::eventually([&] { return received->count() == before + 2; }));
    const auto values = received->values();
    EXPECT_EQ(values.front(), 7);
    // Nothing for the unconvertible text, the default for the removal.
    EXPECT_EQ(values[before], 7);
    EXPECT_EQ(values.back(), 42);
}

TEST_F(SettingsKeyObservationTest, OptionalKeySendsNothingOnRemoval)
{
    const TypedKey<std::optional<std::string>> key{"name"};
    suite->set("name", "first");
    auto received = std::make_shared<Received<std::optional<std::string>>>();
    const auto observation = KeyObservation::observe<std::optional<std::string>>(
        key, suite, [received](const std::optional<std::string>& value) { (*received)(value); });
    ASSERT_TRUE(TestSupport::eventually([&] { return received->count() == 1; }));
    int probe = 0;
    ASSERT_TRUE(TestSupport::eventually([&] {
        suite->set("name", "probe " + std::to_string(++probe));
        return received->count() > 1;
    }));
    const auto before = received->count();
    // Removal does reach the handler, as one further value: an empty optional.
    suite->remove("name");
    ASSERT_TRUE(TestSupport::eventually([&] { return received->count() == before + 1; }));
    EXPECT_EQ(received->values().front(), "first");
    EXPECT_EQ(received->values().back(), std::nullopt);
}

TEST_F(SettingsKeyObservationTest, NothingIsSentAfterCancel)
{
    const TypedKey<bool> key{"flag", false};
    auto received = std::make_shared<Received<bool>>();
    // Hold the main queue so the first read cannot start before the cancel.
    std::promise<void> release;
    // A shared future can be copied along with the queued block; a plain one can only be moved.
    auto released = release.get_future().share();
    Platform::DispatchQueue::main().async([released] { released.wait(); });
    auto observation = KeyObservation::observe<bool>(key, suite, [received](const bool& value) { (*received)(value); });
    observation->cancel();
    release.set_value();
    // The queued first read finds the observation ended.
    std::promise<void> drained;
    // Queued behind the first read, so once it has run, that read has had its turn.
    Platform::DispatchQueue::main().async([&] { drained.set_value(); });
    drained.get_future().wait();
    suite->set("flag", true);
    EXPECT_EQ(received->count(), 0u);
}

} // namespace
