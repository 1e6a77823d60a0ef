// The rules every event source shares, driven through the in-memory source with a manual clock.

#include "Platform/EndpointSecurity/InMemoryEndpointSecurity.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

namespace endpointSecurityTests {

using namespace std::chrono_literals;
using Platform::ESAnswerSource;
using Platform::ESEventType;
using Platform::ESIngestResult;
using Platform::ESMessagePtr;
using Platform::ESRespondResult;
using Source = Platform::InMemoryEndpointSecurity;

// Handed to the source as its own pid, so events from it are muted without any call to mute them.
// The processes in these tests are made-up tokens and need not exist.
constexpr pid_t kOwnPid = 4242;
// A token is a pid with a start time. This one differs from the own pid, so its events are
// delivered unless a test mutes or unsubscribes them.
const Platform::ProcessToken kOther{777, 1000};

TEST(EndpointSecurityPathIsWithin, ComparesWholeComponents)
{
    // A prefix matches on component borders: /a/b holds /a/b/c but not /a/bc. Repeated and
    // trailing slashes do not matter, and a path lies within itself. Empty or relative input lies
    // within nothing, and a dot component is compared as written, so /a/./b does not match /a/b/c.
    struct Case {
        const char* path;
        const char* prefix;
        bool within;
    };
    const Case cases[] = {
        {"/a/b", "/a/b", true},     {"/a/b/c", "/a/b", true},  {"/a/bc", "/a/b", false},
        {"/a/b", "/a/b/", true},    {"/a//b/c", "/a/b", true}, {"/a", "/a/b", false},
        {"/x/y", "/", true},        {"a/b", "a", false},       {"", "/", false},
        {"/a/b", "", false},        {"/ab/c", "/a", false},    {"/a/b/c/", "/a/b/c", true},
        {"/a/b", "//a//b//", true}, {"/a/b", "/a/b/c", false}, {"/", "/", true},
        {"/", "/a", false},         {"/a/b", "/a/c", false},   {"/a/b/c", "/a/./b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::pathIsWithin(c.path, c.prefix), c.within) << c.path << " in " << c.prefix;
    }
}

// Gives each test a source on a manual clock, one subscribed client, and the kernel's side of that
// client for posting events and reading the recorded responses. By default the handler answers
// nothing and just keeps its messages, so a test decides whether an answer, the deadline or the
// release comes first.
class EndpointSecurityClient : public ::testing::Test {
protected:
    // With a queue capacity of 0 the handler runs inside the posting call, which is why post can
    // read the held message straight afterwards without waiting.
    void SetUp() override { makeClient(0); }

    // Tests that need a queue, several workers or their own handler call this again, which
    // replaces source_, client_ and fake_ together. A failed assertion leaves just this function,
    // so a test that calls it directly carries on.
    void makeClient(std::size_t queueCapacity, Platform::ESMessageHandler handler = {}, std::size_t workers = 1)
    {
        Source::Options options;
        options.deadline = 5s;
        options.clock = clock_;
        options.ownPid = kOwnPid;
        options.queueCapacity = queueCapacity;
        options.workers = workers;
        source_ = std::make_unique<Source>(options);
        // Keeping the pointer keeps the message alive; if the handler let it go unanswered, its
        // release would answer it at once.
        if (!handler) {
            handler = [this](const ESMessagePtr& message) {
                std::lock_guard lock(mutex_);
                held_.push_back(message);
            };
        }
        auto outcome = source_->newClient(std::move(handler));
        ASSERT_EQ(outcome.result, Platform::ESNewClientResult::success);
        client_ = outcome.client;
        // The same client seen from the other end: client_ answers messages, while fake_ posts
        // events and records what the kernel would have been told.
        fake_ = source_->lastClient();
        ASSERT_EQ(client_->subscribe({ESEventType::authOpen, ESEventType::authExec, ESEventType::authCreate}),
                  Platform::ESReturn::success);
    }

    // Posts and returns the message the handler got.
    ESMessagePtr post(Platform::ESMessageData data)
    {
        const auto [result, id] = fake_->post(std::move(data));
        EXPECT_EQ(result, ESIngestResult::delivered);
        std::lock_guard lock(mutex_);
        // Null when the handler kept nothing, so a test can assert on the pointer before using it.
        return held_.empty() ? nullptr : held_.back();
    }

    void dropHeld()
    {
        // Declared before the lock so that it is destroyed after it. The messages are then
        // released with mutex_ free, which matters because releasing an unanswered message sends a
        // response of its own.
        std::vector<ESMessagePtr> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(held_);
    }

    // Members are destroyed from the last to the first: the held messages go while the client and
    // source still exist, and the clock, which the source's deadlines use, goes last.
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>();
    std::unique_ptr<Source> source_;
    std::shared_ptr<Platform::EndpointSecurityClient> client_;
    std::shared_ptr<Platform::InMemoryEndpointSecurityClient> fake_;
    std::mutex mutex_;
    std::vector<ESMessagePtr> held_;
};

TEST_F(EndpointSecurityClient, OnlyTheFirstAnswerReachesTheKernel)
{
    const auto open = post(Source::openEvent(kOther, "/data/a"));
    ASSERT_TRUE(open);
    // Zero authorises none of the requested open flags, so it is recorded as a denial. The later
    // answer allows everything and must not change that.
    EXPECT_EQ(client_->respondFlagsResult(*open, 0, true), ESRespondResult::success);
    EXPECT_EQ(client_->respondFlagsResult(*open, 0xFFFFFFFFu, false), ESRespondResult::errDuplicateResponse);
    const auto exec = post(Source::execEvent(kOther, "/data/tool"));
    EXPECT_EQ(client_->respondAuthResult(*exec, Platform::ESAuthResult::allow, false), ESRespondResult::success);
    EXPECT_EQ(client_->respondAuthResult(*exec, Platform::ESAuthResult::deny, true),
              ESRespondResult::errDuplicateResponse);
    dropHeld();
    // Twice the 5 second deadline: had the answers not settled both messages, lapsed deadlines
    // would add records to the two expected ones.
    clock_->advance(10s);

    const auto responses = fake_->responses();
    ASSERT_EQ(responses.size(), 2u);
    // The fields after the event type are allow and cached. The denial asked for caching, but the
    // record stays unmarked.
    EXPECT_EQ(responses[0], (Platform::ESRecordedResponse{open->id, ESEventType::authOpen, false, false,
                                                          ESAnswerSource::handler}));
    EXPECT_EQ(responses[1], (Platform::ESRecordedResponse{exec->id, ESEventType::authExec, true, false,
                                                          ESAnswerSource::handler}));
    EXPECT_EQ(client_->statistics().releasedUnanswered, 0u);
}

TEST_F(EndpointSecurityClient, AnswersOfTheWrongKindOrForAnotherClientAreRefused)
{
    const auto open = post(Source::openEvent(kOther, "/data/a"));
    const auto exec = post(Source::execEvent(kOther, "/data/tool"));
    const auto create = post(Source::createEvent(kOther, "/data", "new.txt"));
    // Opens are answered with flags and execs with an allow or deny, so swapping the two is
    // refused. A creation is a notification and takes no such answer at all.
    EXPECT_EQ(client_->respondAuthResult(*open, Platform::ESAuthResult::allow, false), ESRespondResult::errEventType);
    EXPECT_EQ(client_->respondFlagsResult(*exec, 0xFFFFFFFFu, false), ESRespondResult::errEventType);
    EXPECT_EQ(client_->respondAuthResult(*create, Platform::ESAuthResult::allow, false), ESRespondResult::errEventType);

    Source other;
    auto foreign = other.newClient([](const ESMessagePtr&) {});
    // The answer has the right kind for an open, so the refusal can only come from the message
    // belonging to another client.
    EXPECT_EQ(foreign.client->respondFlagsResult(*open, 0, false), ESRespondResult::errInvalidArgument);
    // None of these counted as the answer.
    EXPECT_FALSE(open->answered());
    EXPECT_TRUE(fake_->responses().empty());
}

TEST_F(EndpointSecurityClient, ADroppedMessageIsAllowedByItsReleaseExactlyOnce)
{
    auto open = post(Source::openEvent(kOther, "/data/a"));
    // Read now because the message is gone after the reset below.
    const auto id = open->id;
    dropHeld();
    // The local pointer still refers to the message, so emptying the held list alone must not
    // trigger the answer.
    EXPECT_TRUE(fake_->responsesFor(id).empty());
    open.reset();
    EXPECT_EQ(fake_->responsesFor(id),
              (std::vector<Platform::ESRecordedResponse>{{id, ESEventType::authOpen, true, false, ESAnswerSource::release}}));
    // The deadline that was set at delivery passes here and must find the message already settled
    // by its release.
    clock_->advance(10s);
    EXPECT_EQ(fake_->responsesFor(id).size(), 1u);
    EXPECT_EQ(client_->statistics().releasedUnanswered, 1u);
    EXPECT_EQ(client_->statistics().deadlinesLapsed, 0u);
}

TEST_F(EndpointSecurityClient, TheDeadlineAllowsAnUnansweredMessageOnceAndOnlyThen)
{
    const auto start = clock_->now();
    const auto open = post(Source::openEvent(kOther, "/data/a"));
    EXPECT_EQ(open->deadline, start + 5s);
    // The deadline is exact: at 4.999999999 seconds nothing has been sent, and the last nanosecond
    // brings the allow.
    clock_->advance(5s - 1ns);
    EXPECT_TRUE(fake_->responses().empty());
    clock_->advance(1ns);
    EXPECT_EQ(fake_->responsesFor(open->id),
              (std::vector<Platform::ESRecordedResponse>{
                  {open->id, ESEventType::authOpen, true, false, ESAnswerSource::deadline}}));
    EXPECT_TRUE(open->answered());
    // A lapsed deadline counts as the answer, so a handler that comes too late is told it is a
    // duplicate and its denial has no effect.
    EXPECT_EQ(client_->respondFlagsResult(*open, 0, true), ESRespondResult::errDuplicateResponse);
    dropHeld();
    clock_->advance(1h);
    EXPECT_EQ(fake_->responses().size(), 1u);
    EXPECT_EQ(client_->statistics().deadlinesLapsed, 1u);
}

TEST_F(EndpointSecurityClient, AnAnswerInTimeCancelsTheDeadline)
{
    const auto open = post(Source::openEvent(kOther, "/data/a"));
    clock_->advance(2s);
    const auto later = post(Source::openEvent(kOther, "/data/b"));
    client_->respondFlagsResult(*open, 0, false);
    // The clock now stands at 5 seconds, where the answered open would have lapsed. The later
    // message was posted at 2 seconds and is due at 7, so the single response so far is the
    // handler's.
    clock_->advance(3s);
    // Only the later message's deadline is left; it lapses at its own time.
    EXPECT_EQ(fake_->responses().size(), 1u);
    clock_->advance(2s);
    EXPECT_EQ(fake_->responsesFor(later->id),
              (std::vector<Platform::ESRecordedResponse>{
                  {later->id, ESEventType::authOpen, true, false, ESAnswerSource::deadline}}));
    clock_->advance(1h);
    EXPECT_EQ(fake_->responses().size(), 2u);
    EXPECT_EQ(client_->statistics().deadlinesLapsed, 1u);
}

TEST_F(EndpointSecurityClient, MutedEventsAreAllowedAtOnceAndNeverDelivered)
{
    // The prefix type looks at the executable of the acting process, the target types at the file
    // the event is about. A literal matches that one path and nothing below it.
    ASSERT_EQ(client_->mutePath("/usr/libexec", Platform::ESMutePathType::prefix), Platform::ESReturn::success);
    ASSERT_EQ(client_->mutePath("/data/skip", Platform::ESMutePathType::targetPrefix), Platform::ESReturn::success);
    ASSERT_EQ(client_->mutePath("/data/one.txt", Platform::ESMutePathType::targetLiteral), Platform::ESReturn::success);
    ASSERT_EQ(client_->muteProcess(Platform::ProcessToken(900, 5)), Platform::ESReturn::success);

    // Changes just the acting executable and leaves a target that no rule covers, so the result
    // depends on the executable rule alone.
    auto fromExecutable = [](std::string executable) {
        auto data = Source::openEvent(kOther, "/data/x");
        data.process.executablePath = std::move(executable);
        return data;
    };
    struct Case {
        const char* name;
        Platform::ESMessageData data;
        ESIngestResult expected;
    };
    // Muted processes match on pid and start time together, so pid 900 with start time 6 is a
    // different process from the muted one. The own process matches whatever its start time. For a
    // creation, the directory and file name are joined first: /data with skip becomes the muted
    // prefix itself.
    const Case cases[] = {
        {"own process", Source::openEvent(Platform::ProcessToken(kOwnPid, 1), "/data/x"), ESIngestResult::muted},
        {"muted process", Source::openEvent(Platform::ProcessToken(900, 5), "/data/x"), ESIngestResult::muted},
        {"recycled pid of a muted process", Source::openEvent(Platform::ProcessToken(900, 6), "/data/x"),
         ESIngestResult::delivered},
        {"executable below a muted prefix", fromExecutable("/usr/libexec/helper"), ESIngestResult::muted},
        {"executable beside a muted prefix", fromExecutable("/usr/libexecs/helper"), ESIngestResult::delivered},
        {"target below a muted prefix", Source::openEvent(kOther, "/data/skip/a.txt"), ESIngestResult::muted},
        {"target only sharing letters", Source::openEvent(kOther, "/data/skipped"), ESIngestResult::delivered},
        {"exec target below a muted prefix", Source::execEvent(kOther, "/data/skip/tool"), ESIngestResult::muted},
        {"literal target", Source::openEvent(kOther, "/data/one.txt"), ESIngestResult::muted},
        {"below a literal target", Source::openEvent(kOther, "/data/one.txt/x"), ESIngestResult::delivered},
        {"creation below a muted prefix", Source::createEvent(kOther, "/data/skip/", "n.txt"), ESIngestResult::muted},
        {"creation of the muted prefix itself", Source::createEvent(kOther, "/data", "skip"), ESIngestResult::muted},
    };
    std::uint64_t expectedMuted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must precede the count taken next: releasing an unanswered message from the previous
        // case records an allow, which would otherwise be counted against this case.
        dropHeld();
        const auto before = fake_->responses().size();
        const auto [result, id] = fake_->post(c.data);
        EXPECT_EQ(result, c.expected);
        if (c.expected == ESIngestResult::muted) {
            ++expectedMuted;
            std::lock_guard lock(mutex_);
            EXPECT_TRUE(held_.empty());
            const auto responses = fake_->responsesFor(id);
            // A muted auth event still needs its allow, because the acting process waits for one.
            // A muted creation is a notification, so nothing is recorded for it.
            if (c.data.actionType == Platform::ESActionType::auth) {
                ASSERT_EQ(responses.size(), 1u);
                EXPECT_TRUE(responses[0].allow);
                EXPECT_EQ(responses[0].source, ESAnswerSource::mute);
            } else {
                EXPECT_TRUE(responses.empty());
            }
        } else {
            // The message is held and unanswered, so delivery by itself must not have produced a
            // response.
            EXPECT_EQ(fake_->responses().size(), before);
        }
    }
    // Eight of the twelve cases are muted. The statistic includes the two creations, though they
    // got no response.
    EXPECT_EQ(client_->statistics().mutedAllowed, expectedMuted);

    // Unmuting lets them through again; the own process stays muted.
    EXPECT_EQ(client_->unmutePath("/data/skip", Platform::ESMutePathType::targetPrefix), Platform::ESReturn::success);
    EXPECT_EQ(fake_->post(Source::openEvent(kOther, "/data/skip/a.txt")).first, ESIngestResult::delivered);
    // Refused even with another start time than the event above used, since the own process is
    // recognised by its pid.
    EXPECT_EQ(client_->unmuteProcess(Platform::ProcessToken(kOwnPid, 0)), Platform::ESReturn::error);
    // Mute paths must be absolute; a relative one is refused, and the error text names it.
    EXPECT_EQ(client_->mutePath("relative/path", Platform::ESMutePathType::targetPrefix), Platform::ESReturn::error);
    EXPECT_NE(client_->lastError().find("relative/path"), std::string::npos);
}

TEST_F(EndpointSecurityClient, SubscriptionDecidesWhatIsDelivered)
{
    ASSERT_EQ(client_->unsubscribe({ESEventType::authExec}), Platform::ESReturn::success);
    const auto [execResult, execId] = fake_->post(Source::execEvent(kOther, "/data/tool"));
    EXPECT_EQ(execResult, ESIngestResult::notSubscribed);
    // An event the client did not ask for is still allowed, so the acting process is not left
    // waiting.
    ASSERT_EQ(fake_->responsesFor(execId).size(), 1u);
    EXPECT_TRUE(fake_->responsesFor(execId)[0].allow);
    // Creation is subscribed through authCreate and arrives as a notification.
    EXPECT_EQ(fake_->post(Source::createEvent(kOther, "/data", "x")).first, ESIngestResult::delivered);

    // A kind this source cannot deliver fails the whole call and changes nothing.
    EXPECT_EQ(client_->subscribe({ESEventType::authExec, ESEventType::authMmap}), Platform::ESReturn::error);
    EXPECT_NE(client_->lastError().find("AUTH_MMAP"), std::string::npos);
    // The exec type could have been delivered, but it came in the same call as the refused one and
    // so was not added either.
    EXPECT_EQ(client_->subscriptions(),
              (std::vector<ESEventType>{ESEventType::authOpen, ESEventType::authCreate}));
    // Makes the source itself turn down a type it normally delivers; a client created afterwards
    // fails to subscribe to it.
    source_->refuseEventType(ESEventType::authExec);
    auto refusing = source_->newClient([](const ESMessagePtr&) {});
    EXPECT_EQ(refusing.client->subscribe({ESEventType::authExec}), Platform::ESReturn::error);

    EXPECT_EQ(client_->unsubscribeAll(), Platform::ESReturn::success);
    EXPECT_EQ(fake_->post(Source::openEvent(kOther, "/data/a")).first, ESIngestResult::notSubscribed);
}

TEST_F(EndpointSecurityClient, NewClientReportsItsFailures)
{
    EXPECT_EQ(source_->newClient({}).result, Platform::ESNewClientResult::errInvalidArgument);
    // Applies to the next creation only: the call after the refused one succeeds again.
    source_->failNextNewClient(Platform::ESNewClientResult::errNotPrivileged);
    const auto refused = source_->newClient([](const ESMessagePtr&) {});
    EXPECT_EQ(refused.result, Platform::ESNewClientResult::errNotPrivileged);
    EXPECT_FALSE(refused.client);
    EXPECT_EQ(source_->newClient([](const ESMessagePtr&) {}).result, Platform::ESNewClientResult::success);
}

TEST_F(EndpointSecurityClient, OnlyACachedAllowWithInodeCachingOnLeavesAMark)
{
    struct Case {
        bool cachingOn;
        std::uint32_t flags;
        bool cache;
        bool marked;
    };
    // A mark needs three things at once: inode caching switched on, an answer that allows, and a
    // request to cache. The first, third and fourth rows each take away one of them.
    const Case cases[] = {
        {false, 0xFFFFFFFFu, true, false},
        {true, 0xFFFFFFFFu, true, true},
        {true, 0xFFFFFFFFu, false, false},
        {true, 0, true, false},
    };
    for (const auto& c : cases) {
        client_->setInodeCachingEnabled(c.cachingOn);
        // Each row needs a fresh message because a message accepts a single answer.
        const auto open = post(Source::openEvent(kOther, "/data/a"));
        client_->respondFlagsResult(*open, c.flags, c.cache);
        const auto responses = fake_->responsesFor(open->id);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].cached, c.marked) << c.cachingOn << c.flags << c.cache;
    }
}

TEST_F(EndpointSecurityClient, AFullQueueAllowsAtOnceWithoutWaitingForTheHandler)
{
    std::latch release(1);
    std::atomic<int> handled{0};
    // The first call blocks in the handler and occupies the one worker. With room for one message
    // in the queue, the second event fills it and the third finds no place.
    makeClient(1, [&](const ESMessagePtr& message) {
        if (handled.fetch_add(1) == 0) {
            release.wait();
        }
        client_->respondFlagsResult(*message, 0, false);
    });
    const auto first = fake_->post(Source::openEvent(kOther, "/data/1"));
    // Wait until the worker has taken the first event: were it still queued, the second would find
    // the queue full and overflow in its place.
    ASSERT_TRUE(TestSupport::eventually([&] { return handled.load() == 1; }));
    const auto queued = fake_->post(Source::openEvent(kOther, "/data/2"));
    const auto overflow = fake_->post(Source::openEvent(kOther, "/data/3"));
    EXPECT_EQ(queued.first, ESIngestResult::delivered);
    EXPECT_EQ(overflow.first, ESIngestResult::overflow);
    // The overflowing event is settled while the handler is still blocked, which shows that the
    // posting side does not wait for it.
    EXPECT_EQ(fake_->responsesFor(overflow.second),
              (std::vector<Platform::ESRecordedResponse>{
                  {overflow.second, ESEventType::authOpen, true, false, ESAnswerSource::overflow}}));
    release.count_down();
    // The latch and counter are locals the handler refers to, so all three events have to be
    // settled before the test may end.
    ASSERT_TRUE(TestSupport::eventually([&] { return fake_->responses().size() == 3; }));
    EXPECT_FALSE(fake_->responsesFor(first.second)[0].allow);
    EXPECT_FALSE(fake_->responsesFor(queued.second)[0].allow);
    EXPECT_EQ(client_->statistics().queueOverflows, 1u);
    // An overflowed event does not count as delivered, although it was answered.
    EXPECT_EQ(client_->statistics().delivered, 2u);
}

TEST_F(EndpointSecurityClient, DeletingTheClientEndsDeliveryAndAnswers)
{
    const auto open = post(Source::openEvent(kOther, "/data/a"));
    EXPECT_EQ(client_->deleteClient(), Platform::ESReturn::success);
    EXPECT_TRUE(fake_->kernelClosed());
    // The message outlives the client, but there is no longer anyone to pass its answer to.
    EXPECT_EQ(client_->respondFlagsResult(*open, 0, false), ESRespondResult::notFound);
    EXPECT_EQ(fake_->post(Source::openEvent(kOther, "/data/b")).first, ESIngestResult::clientDeleted);
    EXPECT_EQ(client_->deleteClient(), Platform::ESReturn::error);
    dropHeld();
    // The deadline set before the deletion would fall due here; it must send nothing once the
    // client is gone.
    clock_->advance(1h);
    EXPECT_TRUE(fake_->responses().empty());
}

TEST_F(EndpointSecurityClient, DroppingTheLastHandleDeletesTheClientEvenFromTheHandler)
{
    // The test still holds fake_, but that is not a handle in this sense: dropping the client
    // pointer alone closes the kernel side.
    client_.reset();
    EXPECT_TRUE(fake_->kernelClosed());

    // Queued delivery: the handler itself lets go of the client.
    // Shared with the handler, which may still be unlocking when the test ends.
    struct Owner {
        std::mutex mutex;
        std::shared_ptr<Platform::EndpointSecurityClient> client;
    };
    auto owner = std::make_shared<Owner>();
    // A capacity above 0 moves the handler to a worker thread. The client is then deleted on that
    // very thread, so a deletion that waited for the running handler to finish would hang here.
    makeClient(4, [owner](const ESMessagePtr&) {
        std::lock_guard lock(owner->mutex);
        owner->client.reset();
    });
    {
        std::lock_guard lock(owner->mutex);
        // Moved, not copied, so the owner holds the last handle and the reset in the handler
        // really deletes the client.
        owner->client = std::exchange(client_, nullptr);
    }
    fake_->post(Source::openEvent(kOther, "/data/a"));
    EXPECT_TRUE(TestSupport::eventually([&] { return fake_->kernelClosed(); }));
}

TEST_F(EndpointSecurityClient, TheEventDescriptorLivesUntilTheMessageIsReleased)
{
    // Tells from one end of a socket pair whether the other end has been closed: sending then
    // fails with EPIPE. The flags keep that failure from raising SIGPIPE and keep a full buffer
    // from blocking the test.
    auto peerClosed = [](int peer) {
        const char byte = 'x';
        return send(peer, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE;
    };
    int delivered[2];
    int muted[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, delivered), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, muted), 0);

    // The message takes over the first end of the pair, so the test closes just the second. The
    // event is posted directly, not through the fixture's post, so that the held list has the only
    // reference.
    const auto [result, id] = fake_->post(Source::openEvent(kOther, "/data/a"), delivered[0]);
    ASSERT_EQ(result, ESIngestResult::delivered);
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(held_.back()->fd(), delivered[0]);
    }
    // Answering does not end the message's life: the handler may still use the descriptor, and it
    // closes when the last reference goes.
    client_->respondFlagsResult(*held_.back(), 0xFFFFFFFFu, false);
    EXPECT_FALSE(peerClosed(delivered[1]));
    dropHeld();
    EXPECT_TRUE(peerClosed(delivered[1]));

    // A muted event reaches no handler that could hold it, so its descriptor is already closed
    // when the post returns.
    fake_->post(Source::openEvent(Platform::ProcessToken(kOwnPid, 0), "/data/a"), muted[0]);
    EXPECT_TRUE(peerClosed(muted[1]));
    close(delivered[1]);
    close(muted[1]);
}

TEST_F(EndpointSecurityClient, RacingAnswersDeadlinesAndReleasesGiveOneResponseEach)
{
    constexpr int kMessages = 64;
    for (int i = 0; i < kMessages; ++i) {
        // The clock stands still during the loop, so all 64 messages share one deadline and a
        // single advance makes them lapse together.
        post(Source::openEvent(kOther, "/data/" + std::to_string(i)));
    }
    std::vector<ESMessagePtr> messages;
    {
        std::lock_guard lock(mutex_);
        // Taken out of the fixture's list so that the threads can go through the messages without
        // its mutex.
        messages.swap(held_);
    }
    // Holds each of the three threads until all have arrived, so that they overlap as far as
    // possible.
    std::latch go(3);
    std::thread responder([&] {
        go.arrive_and_wait();
        for (const auto& message : messages) {
            client_->respondFlagsResult(*message, 0, false);
        }
    });
    std::thread deadline([&] {
        go.arrive_and_wait();
        clock_->advance(5s);
    });
    // Works on its own copy of the pointers, so clearing it does not disturb the responder's loop.
    // The last references go when messages is cleared after the joins; whatever is already
    // answered must not be answered again then.
    std::thread releaser([&, mine = messages] () mutable {
        go.arrive_and_wait();
        mine.clear();
    });
    responder.join();
    deadline.join();
    releaser.join();
    messages.clear();
    // The total alone would not be enough: one message answered twice and another not at all would
    // also add up to 64. One response per id, together with the total, rules that out.
    for (const auto& response : fake_->responses()) {
        EXPECT_EQ(fake_->responsesFor(response.messageId).size(), 1u);
    }
    EXPECT_EQ(fake_->responses().size(), static_cast<std::size_t>(kMessages));
}

TEST_F(EndpointSecurityClient, SeveralWorkersDecideOpensSideBySideButANotificationRunsAlone)
{
    std::latch releaseSlow(1);
    std::latch releaseNotification(1);
    std::atomic<bool> notificationRunning{false};
    std::atomic<bool> laterSeenDuringNotification{false};
    std::mutex seenMutex;
    std::vector<std::string> seen;
    makeClient(
        16,
        [&](const ESMessagePtr& message) {
            // Creations take this branch and return without responding, since a notification has
            // no answer. The latch keeps the handler inside it until the test lets go.
            if (const auto* create = std::get_if<Platform::ESEventCreate>(&message->event)) {
                {
                    std::lock_guard lock(seenMutex);
                    seen.push_back(create->filename);
                }
                // Raised after the name is recorded, so once the test sees the flag, the list
                // already holds this entry.
                notificationRunning = true;
                releaseNotification.wait();
                notificationRunning = false;
                return;
            }
            const auto path = std::get<Platform::ESEventOpen>(message->event).path;
            // Checked on entry, before anything can block, so an open that starts beside the
            // notification is caught.
            if (notificationRunning) {
                laterSeenDuringNotification = true;
            }
            {
                std::lock_guard lock(seenMutex);
                seen.push_back(path);
            }
            if (path == "/data/slow") {
                releaseSlow.wait();
            }
            client_->respondFlagsResult(*message, 0xFFFFFFFFu, false);
        },
        3);
    const auto seenCount = [&] {
        std::lock_guard lock(seenMutex);
        return seen.size();
    };
    const auto slow = fake_->post(Source::openEvent(kOther, "/data/slow"));
    // The slow open must have reached a worker before the next post, or the order checked at the
    // end would be left to chance.
    ASSERT_TRUE(TestSupport::eventually([&] { return seenCount() == 1; }));
    // Decided while the first open is still held by its worker.
    const auto fast = fake_->post(Source::openEvent(kOther, "/data/fast"));
    ASSERT_TRUE(TestSupport::eventually([&] { return fake_->responsesFor(fast.second).size() == 1; }));
    EXPECT_TRUE(fake_->responsesFor(slow.second).empty());

    // The notification starts although an earlier open is undecided; nothing read after it is taken
    // until it ends, though a worker is free.
    fake_->post(Source::createEvent(kOther, "/data", "new.txt"));
    ASSERT_TRUE(TestSupport::eventually([&] { return notificationRunning.load(); }));
    const auto after = fake_->post(Source::openEvent(kOther, "/data/after"));
    // Something that must not happen cannot be waited for, so this gives the free worker real time
    // in which to take the later open wrongly.
    std::this_thread::sleep_for(50ms);
    // The slow open, the fast one and the creation; the open posted after the creation has not
    // been handed out.
    EXPECT_EQ(seenCount(), 3u);
    releaseNotification.count_down();
    ASSERT_TRUE(TestSupport::eventually([&] { return fake_->responsesFor(after.second).size() == 1; }));
    EXPECT_FALSE(laterSeenDuringNotification.load());
    // The slow open is undecided to this point, so the notification neither waited for it nor
    // settled it.
    EXPECT_TRUE(fake_->responsesFor(slow.second).empty());
    releaseSlow.count_down();
    ASSERT_TRUE(TestSupport::eventually([&] { return fake_->responsesFor(slow.second).size() == 1; }));
    // Read without the mutex: each of the four handler calls has recorded its entry by now, and no
    // further event is posted.
    EXPECT_EQ(seen, (std::vector<std::string>{"/data/slow", "/data/fast", "new.txt", "/data/after"}));
    // The handler refers to locals of this test, so delivery is ended while they still exist.
    EXPECT_EQ(client_->deleteClient(), Platform::ESReturn::success);
}

} // namespace endpointSecurityTests
