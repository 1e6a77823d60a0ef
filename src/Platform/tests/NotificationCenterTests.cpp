/*
 * Checks how posts reach the observers of a notification center: matching by name and sender,
 * order, thread and removal. The fixture owns a center and a `seen` list to which observers add
 * "who:name" lines, and takeSeen() empties it so that each step is judged alone. Without a queue a
 * block runs on the posting thread before post() returns; with a queue it runs there later, or
 * before post() returns if waitUntilDone is asked for. Registrations end by token, or by observer
 * address with an optional name. Tests with threads or queues rely on atomics, joins and
 * queue.sync() to order their reads.
 */
#include "Platform/NotificationCenter.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

const NotificationName didChange("didChange");
const NotificationName didEnd("didEnd");

// Records which observer saw which post, in order.
class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center;
    // Guards `seen`. It must not be held across post(): blocks without a queue run on the same
    // thread and lock it again, and std::mutex is not recursive.
    std::mutex mutex;
    std::vector<std::string> seen;

    // A null object observes every sender. Dropping the returned token does not end the
    // registration; several tests ignore it and still expect delivery. `who` is captured by value
    // because the argument may be a temporary.
    NotificationCenter::ObserverToken observe(const std::string& who, const NotificationName& name,
                                              const std::shared_ptr<void>& object = nullptr)
    {
        return center.addObserver(name, object, std::nullopt, [this, who](const Notification& n) {
            std::lock_guard lock(mutex);
            seen.push_back(who + ":" + n.name.rawValue());
        });
    }

    std::vector<std::string> takeSeen()
    {
        std::lock_guard lock(mutex);
        // Swapping under the lock hands over the lines and clears the list in one step, so no line
        // is lost or seen twice.
        return std::exchange(seen, {});
    }
};

} // namespace

TEST_F(NotificationCenterTest, DeliversSynchronouslyInRegistrationOrderToMatchingObservers)
{
    auto sender = std::make_shared<int>(1);
    // Matching goes by the identity of the object, so a post from `other` must not reach the
    // observer of `sender`.
    auto other = std::make_shared<int>(1); // equal value, different object
    observe("any", didChange);
    observe("sender", didChange, sender);
    observe("end", didEnd);
    observe("any2", didChange);

    struct Case {
        const char* name;
        NotificationName posted;
        std::shared_ptr<void> object;
        std::vector<std::string> expected;
    };
    // Order is that of registration across both kinds of observer: a post from `sender` gives any,
    // sender, any2, not the specific observer first or last. "end" stays silent until its own name
    // is posted.
    const std::vector<Case> cases = {
        {"no object reaches only observers of any object", didChange, nullptr, {"any:didChange", "any2:didChange"}},
        {"the observed sender reaches its observer too", didChange, sender,
         {"any:didChange", "sender:didChange", "any2:didChange"}},
        {"another object is not the observed sender", didChange, other, {"any:didChange", "any2:didChange"}},
        {"other names stay apart", didEnd, sender, {"end:didEnd"}},
        {"nobody observes this name", NotificationName("unknown"), nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        center.post(c.posted, c.object);
        EXPECT_EQ(takeSeen(), c.expected); // already there: delivery is synchronous
    }
}

TEST_F(NotificationCenterTest, PassesNotificationThroughOnThePostingThread)
{
    auto sender = std::make_shared<std::string>("sender");
    // A default thread id stands for no thread, so the comparison below also fails if the block
    // did not run.
    std::thread::id thread;
    std::optional<Notification> received;
    center.addObserver(didChange, sender, std::nullopt, [&](const Notification& n) {
        thread = std::this_thread::get_id();
        // Copied, because the reference is only good for the duration of the block.
        received = n;
    });
    center.post(didChange, sender, {{"count", 3}});
    ASSERT_TRUE(received);
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(received->object, sender);
    // any_cast throws unless the stored type is exactly int, so this checks the type as well as
    // the value.
    EXPECT_EQ(std::any_cast<int>(received->userInfo.at("count")), 3);
}

TEST_F(NotificationCenterTest, RemovedObserversSeeNothingFurtherEvenWhenRemovedDuringAPost)
{
    auto first = observe("first", didChange);
    // Optional because the block needs tokens that exist only once addObserver has returned. Both
    // are filled before the first post.
    std::optional<NotificationCenter::ObserverToken> self;
    std::optional<NotificationCenter::ObserverToken> later;
    // Removes itself and the observer after it while the post is under way.
    self = center.addObserver(didChange, nullptr, std::nullopt, [&](const Notification&) {
        {
            // The lock covers only the push and is released before the block calls back into the
            // center.
            std::lock_guard lock(mutex);
            seen.push_back("remover");
        }
        center.removeObserver(*self);
        center.removeObserver(*later);
    });
    later = observe("later", didChange);

    center.removeObserver(first);
    center.post(didChange);
    // Of three observers, "first" was removed before the post and "later" during it, before its
    // turn came. Matching when the post began is not enough to be called.
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"remover"}));
    center.post(didChange);
    EXPECT_TRUE(takeSeen().empty());
    EXPECT_EQ(center.observerCount(), 0u);
    center.removeObserver(first); // twice: ignored
}

TEST_F(NotificationCenterTest, RemovalConcurrentWithPostsFromOtherThreads)
{
    // Three threads post without pause, so that adding and removing keep meeting posts already
    // under way.
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            while (!stop) {
                center.post(didChange);
            }
        });
    }
    // Only a late call on this thread is a sure failure: its second post begins after the removal,
    // while a poster may still be working through an older snapshot.
    const auto testThread = std::this_thread::get_id();
    std::atomic<int> lateOnThisThread{0};
    for (int round = 0; round < 200; ++round) {
        // A poster that took its snapshot before the removal may still run the block, so its
        // state outlives this round.
        auto removed = std::make_shared<std::atomic<bool>>(false);
        // `removed` is captured by value so each block shares ownership of its flag. The locals
        // captured by reference outlive the posters, which are joined before the test ends.
        auto token = center.addObserver(didChange, nullptr, std::nullopt, [&, removed](const Notification&) {
            if (*removed && std::this_thread::get_id() == testThread) {
                ++lateOnThisThread;
            }
        });
        center.post(didChange);
        // Must come before the flag is set, so that a true flag means the removal has returned.
        center.removeObserver(token);
        *removed = true;
        center.post(didChange); // starts after the removal: must not reach it
    }
    stop = true;
    for (auto& t : posters) {
        t.join();
    }
    EXPECT_EQ(lateOnThisThread, 0);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(NotificationCenterTest, QueueObserversRunOnTheQueueUnlessRemovedFirst)
{
    DispatchQueue queue("com.orvanta.tests.notifications");
    std::atomic<int> calls{0};
    std::optional<std::string> label;
    auto token = center.addObserver(didChange, nullptr, queue, [&](const Notification&) {
        label = DispatchQueue::currentLabel();
        ++calls;
    });
    center.post(didChange);
    // Polls because a plain queue delivery does not hold up the poster.
    ASSERT_TRUE(TestSupport::eventually([&] { return calls == 1; }));
    queue.sync([] {}); // orders the read of `label` after the block
    EXPECT_EQ(label, queue.label());

    // A post whose block is still queued when the observer goes is not delivered.
    std::promise<void> gate;
    // Keeps the queue busy so that the next delivery has to wait behind this block. A shared
    // future can be copied along with the block, which a plain future cannot.
    queue.async([f = gate.get_future().share()] { f.wait(); });
    center.post(didChange);
    // The order matters: post while the gate is shut, remove, then open it. The delivery is by
    // then queued but not begun, and `calls` has to stay at 1.
    center.removeObserver(token);
    gate.set_value();
    // Returns only after the blocks queued earlier had their turn, so a wrong delivery would
    // already be counted.
    queue.sync([] {});
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RejectsAnEmptyBlockAndHasOneDefaultCenter)
{
    NotificationCenter center;
    EXPECT_THROW(center.addObserver(didChange, nullptr, std::nullopt, {}), std::invalid_argument);
    // The rejected registration must leave nothing behind.
    EXPECT_EQ(center.observerCount(), 0u);
    EXPECT_EQ(NotificationCenter::defaultCenter(), NotificationCenter::defaultCenter());
}

TEST_F(NotificationCenterTest, ObserverRegistrationsAreRemovedByObserverAndName)
{
    // Only the addresses of these two serve as observer identities; their values are not used.
    int first = 0;
    int second = 0;
    // Writes the same lines as observe(), for the addObserver overload that takes an observer
    // address.
    auto record = [this](const std::string& who) {
        return [this, who](const Notification& n) {
            std::lock_guard lock(mutex);
            seen.push_back(who + ":" + n.name.rawValue());
        };
    };
    center.addObserver(&first, didChange, nullptr, std::nullopt, record("first"));
    center.addObserver(&first, didEnd, nullptr, std::nullopt, record("first"));
    center.addObserver(&second, didChange, nullptr, std::nullopt, record("second"));
    const auto token = observe("token", didChange);

    // Removals add up: each row starts from what the earlier rows left registered, so the rows
    // cannot be reordered.
    struct Step {
        const char* name;
        std::function<void()> remove;
        std::vector<std::string> expected; // after posting didChange, then didEnd
    };
    // After "first" is removed for didChange it still receives didEnd, which comes last because
    // didEnd is posted second. Removing an unknown or null observer changes nothing; in
    // particular, null does not match the token registration, which has no observer address. A
    // missing name, or nullopt, means every name.
    const std::vector<Step> steps = {
        {"nothing removed", [] {}, {"first:didChange", "second:didChange", "token:didChange", "first:didEnd"}},
        {"first for didChange", [&] { center.removeObserver(&first, didChange); },
         {"second:didChange", "token:didChange", "first:didEnd"}},
        {"unknown observer", [&] { int other = 0; center.removeObserver(&other); },
         {"second:didChange", "token:didChange", "first:didEnd"}},
        {"null observer", [&] { center.removeObserver(static_cast<const void*>(nullptr)); },
         {"second:didChange", "token:didChange", "first:didEnd"}},
        {"second for every name", [&] { center.removeObserver(&second); }, {"token:didChange", "first:didEnd"}},
        {"first for every name", [&] { center.removeObserver(&first, std::nullopt); }, {"token:didChange"}},
        {"token", [&] { center.removeObserver(token); }, {}},
    };
    for (const auto& step : steps) {
        step.remove();
        center.post(didChange);
        center.post(didEnd);
        EXPECT_EQ(takeSeen(), step.expected) << step.name;
    }
    EXPECT_EQ(center.observerCount(), 0u);
    // Null is ignored when removing but refused when adding, since such a registration could not
    // be removed by address.
    EXPECT_THROW(center.addObserver(static_cast<const void*>(nullptr), didChange, nullptr, std::nullopt, record("x")),
                 std::invalid_argument);
}

TEST_F(NotificationCenterTest, WaitingQueueObserversRunOnTheQueueBeforeThePostReturns)
{
    DispatchQueue queue("com.orvanta.tests.notifications.waiting");
    std::vector<std::optional<std::string>> labels; // written on the queue, read after each post returned
    center.addObserver(didChange, nullptr, queue,
                       [&](const Notification&) { labels.push_back(DispatchQueue::currentLabel()); },
                       NotificationCenter::Delivery::waitUntilDone);

    center.post(didChange);
    // No polling here, unlike the plain queue test: the block must have finished when post()
    // returns.
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0], queue.label());

    // Posted from the queue itself: run in place rather than waiting for itself.
    queue.sync([&] { center.post(didChange); });
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[1], queue.label());

    // The block's own errors reach the poster, even std::logic_error.
    NotificationCenter failing;
    // A separate center keeps the throwing observer away from the one that records labels.
    failing.addObserver(didEnd, nullptr, queue, [](const Notification&) { throw std::logic_error("observer failed"); },
                        NotificationCenter::Delivery::waitUntilDone);
    EXPECT_THROW(failing.post(didEnd), std::logic_error);
    // Covers the run-in-place path; the error passes through both post() and sync() to get here.
    EXPECT_THROW(queue.sync([&] { failing.post(didEnd); }), std::logic_error);
}
