/*
 * Checks scripted in-memory TCP and UDP flows against the contract that code reading and writing
 * them depends on. A test queues outcomes with the script calls, issues reads, writes, opens or
 * closes, and collects what the completions were given. Completions arrive on another thread, so
 * the logs are guarded by a mutex and a test polls with `eventually` until the expected number of
 * answers is in before it looks at them. Logs and flows are locals of each test, which means a log
 * has to outlive the completions that point to it.
 */
#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"
#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

namespace NE = Platform::NetworkExtension;
using NE::Testing::FakeDatagram;
using NE::Testing::FakeTCPFlow;
using NE::Testing::FakeUDPFlow;
using Code = NE::NEAppProxyFlowErrorCode;
using TestSupport::eventually;

NE::NWHostEndpoint flowEndpoint(std::string host, std::string port) { return NE::NWHostEndpoint::endpointWithHostname(host, port); }
NE::Data flowBytes(std::string_view text) { return NE::Data(text.begin(), text.end()); }

// What completions delivered, in order, with the thread each ran on.
struct FlowReadLog {
    // Both optionals matter: empty data without an error is the end of the stream, while neither
    // data nor error is an answer of its own.
    struct Entry {
        std::optional<NE::Data> data;
        std::optional<Platform::Error> error;
        std::thread::id thread;
    };
    // The completion keeps a plain pointer to this log, so the log must stay in place and alive
    // until the completion has run.
    NE::NEAppProxyTCPFlow::ReadCompletion handler()
    {
        return [this](std::optional<NE::Data> data, std::optional<Platform::Error> error) {
            std::lock_guard lock(mutex);
            entries.push_back({std::move(data), std::move(error), std::this_thread::get_id()});
        };
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return entries.size();
    }
    // Returns a copy, so the caller can inspect it without the lock while later completions still
    // append. An index that has not arrived yet throws `std::out_of_range`, so wait on `size()`
    // first.
    Entry at(std::size_t index)
    {
        std::lock_guard lock(mutex);
        return entries.at(index);
    }
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Gathers the answers of opens and writes, where an empty optional means success. As with the read
// log, the completion points back to this object.
struct FlowResultLog {
    NE::FlowCompletion handler()
    {
        return [this](std::optional<Platform::Error> error) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(error));
        };
    }
    // Copies the whole list under the lock; a reference would be read while a completion may be
    // growing the vector.
    std::vector<std::optional<Platform::Error>> snapshot()
    {
        std::lock_guard lock(mutex);
        return results;
    }
    std::mutex mutex;
    std::vector<std::optional<Platform::Error>> results;
};

// Opens a flow and waits for the answer before returning it. The wait is needed twice over:
// callers may read and write at once, and the completion writes to `opened`, which is gone when
// this function returns.
std::shared_ptr<FakeTCPFlow> openedTCPFlow()
{
    auto flow = FakeTCPFlow::make(flowEndpoint("93.184.216.34", "443"));
    FlowResultLog opened;
    flow->openWithLocalEndpoint(std::nullopt, opened.handler());
    EXPECT_TRUE(eventually([&] { return opened.snapshot().size() == 1; }));
    EXPECT_FALSE(opened.snapshot().at(0));
    return flow;
}

// False when there is no error at all, so a true result shows both that the call failed and that
// it failed with this code.
bool hasFlowErrorCode(const std::optional<Platform::Error>& error, Code code) { return error && NE::isFlowError(*error, code); }

// Covers both orders of script and read, then the ways a read can end: data, end of data, an
// error, and neither data nor error.
TEST(FakeTCPFlow, AnswersReadsInScriptOrderOffTheCallingThread)
{
    auto flow = openedTCPFlow();
    FlowReadLog log;
    flow->scriptRead(flowBytes("hello"));
    flow->readDataWithCompletionHandler(log.handler()); // scripted before the read
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    flow->readDataWithCompletionHandler(log.handler()); // waits for its script
    // Nothing is left in the script here, as "hello" went to the first read, so this read stays
    // pending until the next script call answers it.
    EXPECT_TRUE(flow->readPending());
    flow->scriptEndOfData();
    ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
    // Two outcomes are queued before either read. Each read takes one from the front, so the third
    // gets the error and the fourth the empty answer.
    flow->scriptReadError(NE::makeFlowError(Code::aborted));
    flow->scriptNoData();
    flow->readDataWithCompletionHandler(log.handler());
    ASSERT_TRUE(eventually([&] { return log.size() == 3; }));
    flow->readDataWithCompletionHandler(log.handler());
    ASSERT_TRUE(eventually([&] { return log.size() == 4; }));

    EXPECT_EQ(log.at(0).data, flowBytes("hello"));
    EXPECT_NE(log.at(0).thread, std::this_thread::get_id());
    // End of data is a present but empty buffer, unlike the fourth answer below, where the data is
    // absent.
    EXPECT_EQ(log.at(1).data, NE::Data{});
    EXPECT_FALSE(log.at(1).error);
    EXPECT_TRUE(hasFlowErrorCode(log.at(2).error, Code::aborted));
    EXPECT_FALSE(log.at(3).data);
    EXPECT_FALSE(log.at(3).error);
    EXPECT_EQ(flow->readRequests(), 4);
}

TEST(FakeTCPFlow, ASecondReadWhileOneIsPendingFailsAndTheFirstStillGetsItsData)
{
    auto flow = openedTCPFlow();
    FlowReadLog first;
    FlowReadLog second;
    flow->readDataWithCompletionHandler(first.handler());
    flow->readDataWithCompletionHandler(second.handler());
    ASSERT_TRUE(eventually([&] { return second.size() == 1; }));
    EXPECT_TRUE(hasFlowErrorCode(second.at(0).error, Code::readAlreadyPending));
    // Checked once the refusal has arrived, to show that refusing the second read did not use up
    // the first one's completion.
    EXPECT_EQ(first.size(), 0u);
    flow->scriptRead(flowBytes("x"));
    ASSERT_TRUE(eventually([&] { return first.size() == 1; }));
    EXPECT_EQ(first.at(0).data, flowBytes("x"));
}

TEST(FakeTCPFlow, RefusesCallsOutsideItsOpenLife)
{
    // Never opened, so both directions have to answer with `notConnected` instead of leaving the
    // completions waiting.
    auto unopened = FakeTCPFlow::make(flowEndpoint("1.1.1.1", "53"));
    FlowReadLog reads;
    FlowResultLog writes;
    unopened->readDataWithCompletionHandler(reads.handler());
    unopened->writeData(flowBytes("a"), writes.handler());
    ASSERT_TRUE(eventually([&] { return reads.size() == 1 && writes.snapshot().size() == 1; }));
    EXPECT_TRUE(hasFlowErrorCode(reads.at(0).error, Code::notConnected));
    EXPECT_TRUE(hasFlowErrorCode(writes.snapshot().at(0), Code::notConnected));

    auto flow = openedTCPFlow();
    FlowResultLog reopened;
    // Opening a flow that is already open is answered with `invalidArgument` and leaves the flow
    // usable for the closes that follow.
    flow->openWithLocalEndpoint(std::nullopt, reopened.handler());
    flow->closeReadWithError(std::nullopt);
    flow->closeWriteWithError(NE::makeFlowError(Code::refused));
    flow->closeWriteWithError(std::nullopt); // the first close is the one the application saw
    // The logs are the ones used for the unopened flow, so these answers are the second entries,
    // at index 1.
    flow->readDataWithCompletionHandler(reads.handler());
    flow->writeData(flowBytes("b"), writes.handler());
    ASSERT_TRUE(eventually([&] { return reopened.snapshot().size() == 1 && reads.size() == 2 && writes.snapshot().size() == 2; }));
    EXPECT_TRUE(hasFlowErrorCode(reopened.snapshot().at(0), Code::invalidArgument));
    EXPECT_TRUE(hasFlowErrorCode(reads.at(1).error, Code::notConnected));
    EXPECT_TRUE(hasFlowErrorCode(writes.snapshot().at(1), Code::notConnected));
    // The outer optional tells whether the side was closed, the inner `error` what it was closed
    // with. A close without an error is therefore a present value holding an empty error.
    ASSERT_TRUE(flow->closedRead());
    EXPECT_FALSE(flow->closedRead()->error);
    ASSERT_TRUE(flow->closedWrite());
    EXPECT_TRUE(hasFlowErrorCode(flow->closedWrite()->error, Code::refused));
    EXPECT_TRUE(flow->written().empty());

    NE::Testing::FakeFlowSetup failingOpen;
    failingOpen.openError = NE::makeFlowError(Code::hostUnreachable);
    auto refused = FakeTCPFlow::make(flowEndpoint("1.1.1.1", "53"), failingOpen);
    FlowResultLog opened;
    // A scripted open failure reaches the completion, and the flow must not count as open
    // afterwards.
    refused->openWithLocalEndpoint(flowEndpoint("10.0.0.2", "0"), opened.handler());
    ASSERT_TRUE(eventually([&] { return opened.snapshot().size() == 1; }));
    EXPECT_TRUE(hasFlowErrorCode(opened.snapshot().at(0), Code::hostUnreachable));
    EXPECT_FALSE(refused->isOpen());
}

TEST(FakeTCPFlow, ClosingTheReadSideFailsAWaitingReadAndLetsGoOfItsCompletion)
{
    auto flow = openedTCPFlow();
    FlowReadLog reads;
    // Serves as a probe for the completion's lifetime: the lambda below captures a copy, so the
    // count stays above 1 for as long as the flow keeps that lambda.
    auto holder = std::make_shared<int>(0);
    flow->readDataWithCompletionHandler([&reads, holder](auto data, auto error) { reads.handler()(data, error); });
    flow->closeReadWithError(std::nullopt);
    ASSERT_TRUE(eventually([&] { return reads.size() == 1; }));
    EXPECT_TRUE(hasFlowErrorCode(reads.at(0).error, Code::notConnected));
    // Polled rather than checked once, because the completion may be destroyed a moment after it
    // has written to the log.
    EXPECT_TRUE(eventually([&] { return holder.use_count() == 1; }));
    EXPECT_FALSE(flow->readPending());
}

TEST(FakeTCPFlow, RecordsSuccessfulWritesAndFailsTheScriptedOnes)
{
    auto flow = openedTCPFlow();
    // One scripted failure is used up by one write: "lost" fails, and "one" and "two" go through.
    flow->scriptWriteFailure(NE::makeFlowError(Code::internal));
    FlowResultLog results;
    for (const char* chunk : {"lost", "one", "two"}) {
        flow->writeData(flowBytes(chunk), results.handler());
    }
    ASSERT_TRUE(eventually([&] { return results.snapshot().size() == 3; }));
    const auto answers = results.snapshot();
    EXPECT_TRUE(hasFlowErrorCode(answers[0], Code::internal));
    EXPECT_FALSE(answers[1]);
    EXPECT_FALSE(answers[2]);
    // `writes()` keeps the chunks apart while `written()` joins them, so "one" and "two" become
    // "onetwo". The failed chunk appears in neither and is only counted.
    EXPECT_EQ(flow->writes(), (std::vector{flowBytes("one"), flowBytes("two")}));
    EXPECT_EQ(flow->written(), flowBytes("onetwo"));
    EXPECT_EQ(flow->failedWrites(), 1);
}

TEST(FakeTCPFlow, AResetFailsTheWaitingReadAndEverythingAfter)
{
    auto flow = openedTCPFlow();
    FlowReadLog reads;
    FlowResultLog writes;
    // The first read takes this data before the reset, which leaves the second read with nothing
    // scripted, so it is waiting when the reset comes.
    flow->scriptRead(flowBytes("dropped by the reset"));
    flow->readDataWithCompletionHandler(reads.handler());
    ASSERT_TRUE(eventually([&] { return reads.size() == 1; }));
    flow->readDataWithCompletionHandler(reads.handler());
    flow->simulateReset();
    ASSERT_TRUE(eventually([&] { return reads.size() == 2; }));
    // Issued after the reset, these calls must fail with `peerReset` as well, not only the read
    // that was waiting.
    flow->readDataWithCompletionHandler(reads.handler());
    flow->writeData(flowBytes("late"), writes.handler());
    ASSERT_TRUE(eventually([&] { return reads.size() == 3 && writes.snapshot().size() == 1; }));
    EXPECT_TRUE(hasFlowErrorCode(reads.at(1).error, Code::peerReset));
    EXPECT_TRUE(hasFlowErrorCode(reads.at(2).error, Code::peerReset));
    EXPECT_TRUE(hasFlowErrorCode(writes.snapshot().at(0), Code::peerReset));
}

TEST(FakeUDPFlow, DeliversBatchesAndRecordsDatagramsWithTheirSenders)
{
    NE::Testing::FakeFlowSetup setup;
    setup.metaData.sourceAppSigningIdentifier = "com.example.app";
    auto flow = FakeUDPFlow::make(NE::NWEndpoint(flowEndpoint("192.168.1.20", "50000")), setup);
    EXPECT_EQ(flow->metaData().sourceAppSigningIdentifier, "com.example.app");
    FlowResultLog opened;
    flow->openWithLocalEndpoint(std::nullopt, opened.handler());
    ASSERT_TRUE(eventually([&] { return opened.snapshot().size() == 1; }));

    std::mutex mutex;
    std::vector<std::tuple<std::optional<std::vector<NE::Data>>, std::optional<std::vector<NE::NWEndpoint>>, std::optional<Platform::Error>>> batches;
    // Captures the mutex and the list by reference and is passed to every read, so each round adds
    // one tuple to the same list.
    const auto handler = [&](auto datagrams, auto endpoints, auto error) {
        std::lock_guard lock(mutex);
        batches.emplace_back(std::move(datagrams), std::move(endpoints), std::move(error));
    };
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return batches.size();
    };
    const NE::NWEndpoint dns(flowEndpoint("1.1.1.1", "53"));
    const NE::NWEndpoint ntp(flowEndpoint("2001:db8::123", "123"));
    flow->scriptDatagrams({{flowBytes("q1"), dns}, {flowBytes("t1"), ntp}});
    // Two datagrams with a single endpoint: the raw batch is delivered with its counts unequal,
    // which lets a reader's handling of such a batch be tried.
    flow->scriptRawBatch(std::vector{flowBytes("a"), flowBytes("b")}, std::vector{dns});
    flow->scriptEndOfDatagrams();
    flow->scriptReadError(NE::makeFlowError(Code::datagramTooLarge));
    // Waits for each answer before the next read, since a read issued while another is pending
    // would be refused instead of taking the next scripted batch.
    for (std::size_t round = 1; round <= 4; ++round) {
        flow->readDatagramsWithCompletionHandler(handler);
        ASSERT_TRUE(eventually([&] { return count() == round; }));
    }
    EXPECT_EQ(std::get<0>(batches[0]), (std::vector{flowBytes("q1"), flowBytes("t1")}));
    EXPECT_EQ(std::get<1>(batches[0]), (std::vector{dns, ntp}));
    EXPECT_EQ(std::get<0>(batches[1])->size(), 2u);
    EXPECT_EQ(std::get<1>(batches[1])->size(), 1u);
    // The end of the datagrams is a present, empty list, matching the empty buffer that ends a TCP
    // stream.
    EXPECT_TRUE(std::get<0>(batches[2])->empty());
    EXPECT_TRUE(hasFlowErrorCode(std::get<2>(batches[3]), Code::datagramTooLarge));

    FlowResultLog writes;
    flow->scriptWriteFailure(NE::makeFlowError(Code::internal));
    // Takes the scripted failure, so its datagram is not recorded although its arguments are
    // valid.
    flow->writeDatagrams({flowBytes("lost")}, {dns}, writes.handler());
    flow->writeDatagrams({flowBytes("r1"), flowBytes("r2")}, {dns, ntp}, writes.handler());
    // One datagram and no endpoint: the counts differ, so the write is refused with
    // `invalidArgument`. Together with the scripted failure this makes two failed writes.
    flow->writeDatagrams({flowBytes("r3")}, {}, writes.handler());
    ASSERT_TRUE(eventually([&] { return writes.snapshot().size() == 3; }));
    EXPECT_TRUE(hasFlowErrorCode(writes.snapshot()[0], Code::internal));
    EXPECT_FALSE(writes.snapshot()[1]);
    EXPECT_TRUE(hasFlowErrorCode(writes.snapshot()[2], Code::invalidArgument));
    EXPECT_EQ(flow->written(), (std::vector<FakeDatagram>{{flowBytes("r1"), dns}, {flowBytes("r2"), ntp}}));
    EXPECT_EQ(flow->failedWrites(), 2);
}

TEST(FakeUDPFlow, ASecondReadWhileOneIsPendingFails)
{
    auto flow = FakeUDPFlow::make(std::nullopt);
    FlowResultLog opened;
    flow->openWithLocalEndpoint(std::nullopt, opened.handler());
    ASSERT_TRUE(eventually([&] { return opened.snapshot().size() == 1; }));
    // Atomic because the completion raises it on its own thread while this one polls it.
    std::atomic<int> pendingErrors{0};
    // Nothing is scripted, so this read stays pending and the next one collides with it.
    flow->readDatagramsWithCompletionHandler([](auto, auto, auto) {});
    flow->readDatagramsWithCompletionHandler([&](auto, auto, std::optional<Platform::Error> error) {
        if (hasFlowErrorCode(error, Code::readAlreadyPending)) {
            ++pendingErrors;
        }
    });
    EXPECT_TRUE(eventually([&] { return pendingErrors == 1; }));
    // The refusal went to the second completion only; the first read is still waiting.
    EXPECT_TRUE(flow->readPending());
}

TEST(NetworkExtensionFlow, IdentitiesAreUniqueAndErrorsCarryTheFlowDomain)
{
    const auto a = FakeTCPFlow::make(flowEndpoint("a", "1"));
    const auto b = FakeUDPFlow::make(std::nullopt);
    // A TCP and a UDP flow are compared, so the identities must differ across the two kinds as
    // well.
    EXPECT_NE(a->hash(), b->hash());

    const auto pending = NE::makeFlowError(Code::readAlreadyPending);
    EXPECT_EQ(pending.domain(), "NEAppProxyFlowErrorDomain");
    // The number is spelled out so that a renumbering of the enum is noticed here.
    EXPECT_EQ(pending.code(), 10);
    EXPECT_NE(pending.localizedDescription().find("already pending"), std::string::npos);
    // Code 10 of another domain is not the flow's "read already pending".
    EXPECT_FALSE(NE::isFlowError(Platform::Error("NSPOSIXErrorDomain", 10), Code::readAlreadyPending));
}

} // namespace
