// The event client over the in-memory source: start and stop, creation errors, one answer per
// message, the answer kinds, and the event built from a message.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClient.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"

#include "Platform/EndpointSecurity/InMemoryEndpointSecurity.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
using namespace std::chrono_literals;

// Runs the event client against the in-memory source with a handler that answers nothing by
// itself. It stores each event with its completion, and the test later takes them out and answers
// in whatever order it needs. Events arrive on another thread, so the store is guarded by a mutex
// and tests wait on receivedCount() before calling take(). The deadline runs on a manual clock, so
// nothing expires unless a test advances it.
class ESClientTest : public ::testing::Test {
protected:
    std::shared_ptr<ESClient> make(std::vector<std::uint32_t> events = {ESEventType::AUTH_OPEN, ESEventType::AUTH_EXEC})
    {
        return ESClient::make(source, std::move(events), [this](const ESEvent& event, ESAuthCompletion completion) {
            std::lock_guard lock(mutex);
            received.emplace_back(event, std::move(completion));
        });
    }
    std::size_t receivedCount()
    {
        std::lock_guard lock(mutex);
        return received.size();
    }
    std::pair<ESEvent, ESAuthCompletion> take(std::size_t index)
    {
        std::lock_guard lock(mutex);
        return received.at(index);
    }

    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<Platform::InMemoryEndpointSecurity> source = std::make_shared<Platform::InMemoryEndpointSecurity>(
        Platform::InMemoryEndpointSecurity::Options{.deadline = 10s, .clock = clock});
    std::mutex mutex;
    std::vector<std::pair<ESEvent, ESAuthCompletion>> received;
};

// A second start has to fail without touching the running client, which is why the count of
// created clients stays at one. After a stop the same object can start again and gets a new kernel
// client, the second.
TEST_F(ESClientTest, StartsOnceStopsAndStartsAgain)
{
    const auto client = make();
    client->stopEventProducer(); // never started: nothing
    client->drain();
    client->startEventProducer();
    EXPECT_TRUE(client->isConnected());
    try {
        client->startEventProducer();
        FAIL() << "second start";
    } catch (const ESClientException& e) {
        EXPECT_EQ(e.error(), ESClientError::alreadyConnected);
    }
    EXPECT_EQ(source->clientsCreated(), 1u);
    client->stopEventProducer();
    // Waits for the stop to be carried through before the state is read.
    client->drain();
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(source->lastClient()->kernelClosed());
    client->startEventProducer();
    EXPECT_EQ(source->clientsCreated(), 2u);
}

TEST_F(ESClientTest, CreationAndSubscriptionFailuresLeaveNoClient)
{
    const std::vector<std::pair<Platform::ESNewClientResult, ESClientError>> cases{
        {Platform::ESNewClientResult::errInvalidArgument, ESClientError::ES_NEW_CLIENT_ERR_INVALID_ARGUMENT},
        {Platform::ESNewClientResult::errInternal, ESClientError::ES_NEW_CLIENT_ERR_INTERNAL},
        {Platform::ESNewClientResult::errNotEntitled, ESClientError::ES_NEW_CLIENT_ERR_NOT_ENTITLED},
        {Platform::ESNewClientResult::errNotPermitted, ESClientError::ES_NEW_CLIENT_ERR_NOT_PERMITTED},
        {Platform::ESNewClientResult::errNotPrivileged, ESClientError::ES_NEW_CLIENT_ERR_NOT_PRIVILEGED},
        {Platform::ESNewClientResult::errTooManyClients, ESClientError::ES_NEW_CLIENT_ERR_TOO_MANY_CLIENTS},
    };
    // One client object goes through all the failures, so each round also shows that the failed
    // start before it left nothing behind to block a new attempt.
    const auto client = make();
    for (const auto& [result, error] : cases) {
        // Only the next creation fails, so the failure has to be set again for each round.
        source->failNextNewClient(result);
        try {
            client->startEventProducer();
            ADD_FAILURE() << "started";
        } catch (const ESClientException& e) {
            EXPECT_EQ(e.error(), error);
        }
        EXPECT_FALSE(client->isConnected());
    }
    // Success is not an error and has no counterpart of its own, so it falls to the unknown error.
    EXPECT_EQ(ESClient::clientError(Platform::ESNewClientResult::success), ESClientError::ES_NEW_CLIENT_ERR_UNKNOWN);

    // Here the kernel client is created and only the subscription fails. The start has to close
    // that client again, or it would stay open with nobody holding it.
    source->refuseEventType(Platform::ESEventType::authExec);
    try {
        client->startEventProducer();
        ADD_FAILURE() << "started";
    } catch (const ESClientException& e) {
        EXPECT_EQ(e.error(), ESClientError::failedEventSubscription);
    }
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(source->lastClient()->kernelClosed());
    // The refusal concerns the exec event only, so a client that does not ask for it starts
    // normally.
    const auto openOnly = make({ESEventType::AUTH_OPEN});
    EXPECT_NO_THROW(openOnly->startEventProducer());
}

// Each message gets two opposite answers, so a second one that slipped through would be visible in
// the responses.
TEST_F(ESClientTest, OnlyTheFirstAnswerReachesTheSourceAndTheKindFollowsTheEvent)
{
    const auto client = make();
    client->setInodeCachingEnabled(true);
    client->startEventProducer();
    const auto kernel = source->lastClient();
    const Platform::ProcessToken process(6000, 3);
    auto open = Platform::InMemoryEndpointSecurity::openEvent(process, "/srv/a");
    open.deadline = clock->now() + 10s;
    auto exec = Platform::InMemoryEndpointSecurity::execEvent(process, "/srv/tool");
    exec.deadline = clock->now() + 10s;
    const auto openId = kernel->post(open).second;
    const auto execId = kernel->post(exec).second;
    ASSERT_TRUE(TestSupport::eventually([&] { return receivedCount() == 2; }));

    // The two messages may arrive in either order, so the answers are chosen by event type and not
    // by index.
    for (std::size_t i = 0; i < 2; ++i) {
        auto [event, completion] = take(i);
        if (event.type == ESEventType::AUTH_OPEN) {
            completion(ESEventAuthAction::allow(true));
            completion(ESEventAuthAction::deny(false));
        } else {
            completion(ESEventAuthAction::deny(true));
            completion(ESEventAuthAction::allow(false));
        }
    }
    ASSERT_EQ(kernel->responsesFor(openId).size(), 1u);
    EXPECT_TRUE(kernel->responsesFor(openId)[0].allow);
    EXPECT_TRUE(kernel->responsesFor(openId)[0].cached);
    ASSERT_EQ(kernel->responsesFor(execId).size(), 1u);
    EXPECT_FALSE(kernel->responsesFor(execId)[0].allow);
    EXPECT_FALSE(kernel->responsesFor(execId)[0].cached); // a refusal is never marked
    // Twice the 10 s deadline. The source would answer an open message itself by then, so two
    // responses in total show that both were really settled.
    clock->advance(20s);
    EXPECT_EQ(kernel->responses().size(), 2u);
}

TEST_F(ESClientTest, AnEventCopiesTheMessageAndNamesProcessesByIdentity)
{
    const auto self = Platform::ProcessToken::current();
    auto create = Platform::InMemoryEndpointSecurity::createEvent(self, "/srv/in", "x.txt");
    // Seconds and nanoseconds: 100 + 5000 / 1,000,000,000 gives the timestamp 100.000005.
    create.time = {100, 5000};
    // The real parent of the test process, so that its pid can be resolved to a living process and
    // compared by identity.
    create.process.ppid = ::getppid();
    const auto event = ESClient::makeEvent(create);
    EXPECT_EQ(event.type, ESEventType::NOTIFY_CREATE);
    EXPECT_DOUBLE_EQ(event.timestamp, 100.000005);
    ASSERT_TRUE(event.detail<ESEventCreate>());
    EXPECT_EQ(*event.detail<ESEventCreate>(), (ESEventCreate{"/srv/in/x.txt", true}));
    EXPECT_EQ(event.process, self);
    EXPECT_EQ(event.parent, Platform::ProcessToken::forProcess(::getppid()));
    EXPECT_EQ(event.username, usernameForUid(0));
    EXPECT_EQ(event.signingId, "");

    // A parent pid now held by a process younger than the child is no parent.
    auto orphan = Platform::InMemoryEndpointSecurity::openEvent(Platform::ProcessToken(self.pid(), 0), "/srv/a");
    orphan.process.ppid = ::getpid();
    EXPECT_EQ(ESClient::makeEvent(orphan).parent, std::nullopt);

    const auto exec = ESClient::makeEvent(Platform::InMemoryEndpointSecurity::execEvent(self, "/srv/tool"));
    ASSERT_TRUE(exec.detail<ESEventExec>());
    EXPECT_EQ(exec.detail<ESEventExec>()->processPath, "/srv/tool");
    // The pid in the exec detail is that of the process that sent the event.
    EXPECT_EQ(exec.detail<ESEventExec>()->pid, self.pid());
}

// Joining a folder and a name must not double a trailing slash, and an empty folder must not add a
// leading one, which would turn "x" into a path at the root.
TEST(ESEventValues, CreationPathsErrorsAndActions)
{
    EXPECT_EQ(ESEventCreate::newFile("/Users/a/Documents/", "x.txt").destination, "/Users/a/Documents/x.txt");
    EXPECT_EQ(ESEventCreate::newFile("/tmp", "x").destination, "/tmp/x");
    EXPECT_EQ(ESEventCreate::newFile("", "x").destination, "x");
    EXPECT_EQ(ESEventCreate::existingFile("/tmp/y"), (ESEventCreate{"/tmp/y", false}));

    // Raw values outside the known range give no error at all, so a caller has to handle the empty
    // result.
    EXPECT_EQ(esClientErrorFromRawValue(0), std::nullopt);
    EXPECT_EQ(esClientErrorFromRawValue(10), std::nullopt);
    EXPECT_EQ(esClientErrorFromRawValue(6), ESClientError::ES_NEW_CLIENT_ERR_NOT_PERMITTED);
    EXPECT_STREQ(esClientErrorMessage(ESClientError::alreadyConnected), "ES client already connected.");

    // The caching flag and the verdict both count in the comparison. The router tests rely on this
    // when they match whole answers.
    EXPECT_NE(ESEventAuthAction::allow(true), ESEventAuthAction::allow(false));
    EXPECT_NE(ESEventAuthAction::allow(true), ESEventAuthAction::deny(true));
    // A uid without an account gives an empty name and no failure. The value fits in 32 unsigned
    // bits but not in a signed int, hence the suffix.
    EXPECT_EQ(usernameForUid(4'000'000'000u), "");
}

} // namespace
