/*
 * Runs EchoPinger against a fake socket factory, a clock moved by hand and a resolver that answers
 * from a table. A test typically makes a pinger through Bench, waits for a request, then injects a
 * reply or advances the clock, and waits for the response or the final report. Callbacks arrive on
 * other threads, so results are collected under a mutex and the checks poll before they read.
 * Where nothing is expected to happen, a short real sleep gives a stray step time to show itself.
 * Once all tests are done, a global environment waits for the pingers' socket threads to end.
 */
#include "OVModels/Probes/EchoPinger.hpp"
#include "PelkoNetworking/tests/PingerTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <variant>

namespace {

// A pinger destroyed on its own socket thread leaves that thread to end by itself: the process
// must not run its exit handlers under one that is still finishing.
std::size_t pingerSocketThreads()
{
    std::size_t count = 0;
    std::error_code error;
    // Each thread of the process has a folder here. If the listing cannot be opened, the error
    // code overload gives an empty walk and the count is 0 instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        // Linux keeps at most 15 characters of a thread name, and this prefix is exactly 15 long.
        // A thread that ends during the walk leaves the name empty and is not counted.
        count += name.rfind("EchoPinger_sock", 0) == 0 ? 1 : 0;
    }
    return count;
}

// GoogleTest calls TearDown of a global environment after the last test and before RUN_ALL_TESTS
// returns, which is the last point where a lingering thread can still be waited for.
class PingerThreadsEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        EXPECT_TRUE(TestSupport::eventually([] { return pingerSocketThreads() == 0; }, std::chrono::seconds(30)));
    }
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
[[maybe_unused]] const auto* const pingerThreadsEnd = ::testing::AddGlobalTestEnvironment(new PingerThreadsEnd);

using OVModels::EchoPinger;
using OVModels::PingConfiguration;
using OVModels::PingResponse;
using OVModels::PingResult;
using PelkoNetworking::Bytes;
using PelkoNetworking::PingError;
using Case = PingError::Case;
using PingerTesting::replyTo;
using namespace std::chrono_literals;

// Answers each name from a table: a list of addresses or a failure of one domain.
class FakeResolver final : public OVModels::HostResolver {
public:
    using Answer = std::variant<std::vector<OVModels::ResolvedAddress>, OVModels::HostResolutionError::Domain>;
    // A second answer for the same name replaces the first. The table has no lock, so fill it
    // before handing the resolver to a pinger.
    void add(const std::string& host, Answer answer) { table_.insert_or_assign(host, std::move(answer)); }
    std::vector<OVModels::ResolvedAddress> resolve(const std::string& host) override
    {
        const auto it = table_.find(host);
        // A name missing from the table fails like an unknown host, in the netdb domain.
        if (it == table_.end()) {
            throw OVModels::HostResolutionError(OVModels::HostResolutionError::Domain::netdb, "unknown name");
        }
        if (const auto* domain = std::get_if<OVModels::HostResolutionError::Domain>(&it->second)) {
            throw OVModels::HostResolutionError(*domain, "failed");
        }
        return std::get<std::vector<OVModels::ResolvedAddress>>(it->second);
    }

private:
    std::map<std::string, Answer> table_;
};

// The surroundings of one test: clock, sockets, delivery queue and collected results. The clock is
// declared before the scoped member because that one is initialized from it.
struct Bench {
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped{clock};
    std::shared_ptr<Platform::FakeIcmpSocketFactory> sockets = std::make_shared<Platform::FakeIcmpSocketFactory>();
    Platform::DispatchQueue delivery{"echo-test-delivery"};

    // Shared with the callbacks: a step still running when a test ends finds it alive.
    struct Records {
        // Guards both vectors, which the callbacks fill while the test thread reads them.
        std::mutex mutex;
        std::vector<PingResponse> delivered;
        std::vector<PingResult> reports;
    };
    std::shared_ptr<Records> records = std::make_shared<Records>();

    // Sets both callbacks and the target count before returning, so they are in place when the
    // test calls startPinging. Without a target the pinger goes on until it is stopped, halted or
    // dropped. An exception from the factory passes through to the test.
    std::shared_ptr<EchoPinger> make(PingConfiguration config, std::optional<std::int64_t> target = std::nullopt,
                                     std::optional<std::string> interface = std::nullopt)
    {
        auto pinger = EchoPinger::makeWithIPv4Address("10.0.0.2", config, delivery, std::move(interface), sockets);
        pinger->setObserver([r = records](const PingResponse& response) {
            std::lock_guard lock(r->mutex);
            r->delivered.push_back(response);
        });
        pinger->setFinished([r = records](const PingResult& result) {
            std::lock_guard lock(r->mutex);
            r->reports.push_back(result);
        });
        pinger->setTargetCount(target);
        return pinger;
    }

    std::size_t deliveredCount()
    {
        std::lock_guard lock(records->mutex);
        return records->delivered.size();
    }
    std::vector<PingResponse> deliveredCopy()
    {
        // Returns a copy, so the test can look through it without the lock while more responses
        // arrive.
        std::lock_guard lock(records->mutex);
        return records->delivered;
    }
    std::size_t reportCount()
    {
        std::lock_guard lock(records->mutex);
        return records->reports.size();
    }
    PingResult report(std::size_t i)
    {
        // at() throws if the report has not arrived, so wait on reportCount first.
        std::lock_guard lock(records->mutex);
        return records->reports.at(i);
    }

    // Tests for at least n, not exactly n: with an interval of 0 the next ping may already be out
    // when the count is read.
    bool waitSent(std::size_t n) { return TestSupport::eventually([&] { return sockets->sentCount() >= n; }); }
    bool waitDelivered(std::size_t n) { return TestSupport::eventually([&] { return deliveredCount() >= n; }); }
    // The index starts at 0 and runs on across all sockets of this bench, so a restarted pinger
    // does not begin again at 0. Wait for i + 1 sends first, since at() throws otherwise.
    Bytes sent(std::size_t i) const { return sockets->sent().at(i).message; }
    // The socket thread schedules the socket shortly after it is made.
    bool deliver(const Bytes& datagram)
    {
        return TestSupport::eventually([&] { return sockets->deliver(datagram); });
    }
    // Answers request i, with an optional edit of the ICMP message before delivery. True means
    // that a socket took the datagram, not that the pinger accepted the reply: duplicates and
    // foreign replies also return true.
    bool reply(std::size_t i, const std::function<void(Bytes&)>& change = {}) { return deliver(replyTo(sent(i), change)); }
    // Fires the current reply timer once it is pending.
    void expireTimer(Platform::Clock::Duration timeout = 1s)
    {
        // The wait has to come first. If the clock moved before the timer was set, the timer would
        // count from the later time and this advance would not fire it. A failed assertion here
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(clock->waitForPendingTimers(1));
        clock->advance(timeout);
    }
};

// Bytes 6 and 7 of an ICMP echo header hold the sequence number, high byte first: 1 and 4 give
// 260.
std::uint16_t sequenceOf(const Bytes& request) { return static_cast<std::uint16_t>((request[6] << 8) | request[7]); }

TEST(EchoPingerTests, ConfigurationDefaultsAndRequestSizes)
{
    const PingConfiguration c(1);
    EXPECT_EQ(c.pingInterval, 1);
    EXPECT_EQ(c.timeoutInterval, 5.0);
    EXPECT_TRUE(c.handleBackgroundTransitions);
    EXPECT_FALSE(c.timeToLive);
    EXPECT_EQ(c.payloadSize, 16);
    EXPECT_TRUE(c.haltAfterTarget);
    EXPECT_EQ(PingConfiguration(2, 3).timeoutInterval, 3);

    Bench b;
    struct Row {
        std::int64_t payload;
        std::size_t size;
    };
    // A request is the 8-byte ICMP header plus the payload, which is never shorter than the
    // 16-byte fingerprint. So payload sizes 16, 4 and -1 all give 24 bytes, while 18 gives 26 and
    // 1016 gives 1024.
    for (const Row row : {Row{16, 24}, Row{4, 24}, Row{-1, 24}, Row{18, 26}, Row{1016, 1024}}) {
        PingConfiguration config(0, 1);
        config.payloadSize = row.payload;
        auto pinger = b.make(config);
        const auto request = pinger->buildEchoRequest(pinger->identifier(), 7);
        EXPECT_EQ(request.size(), row.size) << row.payload;
        // The fingerprint follows directly after the header, at offset 8.
        EXPECT_TRUE(std::equal(pinger->fingerprint().begin(), pinger->fingerprint().end(), request.begin() + 8));
    }
    // Not a number, negative and infinite values are refused for the interval and for the timeout
    // alike.
    for (const double bad : {std::nan(""), -1.0, HUGE_VAL}) {
        EXPECT_THROW(b.make(PingConfiguration(bad)), std::invalid_argument);
        EXPECT_THROW(b.make(PingConfiguration(1, bad)), std::invalid_argument);
    }
    PingConfiguration huge(0, 1);
    // One byte too many: 65508 plus 8 for ICMP and 20 for the IP header is 65536, and an IPv4
    // packet ends at 65535. Making the pinger still works; building the request is what throws.
    huge.payloadSize = 65508;
    auto pinger = b.make(huge);
    try {
        (void)pinger->buildEchoRequest(1, 1);
        ADD_FAILURE() << "built";
    } catch (const PingError& e) {
        EXPECT_EQ(e.kind(), Case::packageCreationFailed);
    }
}

TEST(EchoPingerTests, DestinationsAndResolution)
{
    const auto d = EchoPinger::Destination::withIPv4Address("192.168.1.20");
    // The four address bytes stand at offsets 4 to 7 in network order.
    EXPECT_EQ(d.ipv4Address, (Bytes{16, 2, 0, 0, 192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.ip(), "192.168.1.20");
    // Text that is no valid IPv4 address does not throw; it becomes the all-ones address.
    EXPECT_EQ(EchoPinger::Destination::withIPv4Address("1.2.3.256").ip(), "255.255.255.255");
    EXPECT_EQ(EchoPinger::Destination{}.ip(), "0.0.0.0");

    auto resolver = std::make_shared<FakeResolver>();
    const std::vector<std::uint8_t> v6(16, 0xfe);
    resolver->add("both.test", std::vector<OVModels::ResolvedAddress>{{AF_INET6, v6}, {AF_INET, {10, 1, 2, 3}}, {AF_INET, {10, 9, 9, 9}}});
    resolver->add("six.test", std::vector<OVModels::ResolvedAddress>{{AF_INET6, v6}});
    resolver->add("none.test", std::vector<OVModels::ResolvedAddress>{});
    resolver->add("broken.test", OVModels::HostResolutionError::Domain::system);
    resolver->add("lookup.test", OVModels::HostResolutionError::Domain::netdb);

    const auto both = EchoPinger::Destination::withHostname("both.test", resolver);
    EXPECT_EQ(both.host, "both.test");
    EXPECT_EQ(both.ip(), "10.1.2.3");
    struct Row {
        const char* host;
        Case error;
    };
    Bench b;
    // A name with only IPv6 addresses counts as not found, just like an empty list. The two
    // failure domains stay apart: system becomes unknownHostError and netdb becomes
    // addressLookupError.
    for (const Row row : {Row{"six.test", Case::hostNotFound}, Row{"none.test", Case::hostNotFound},
                          Row{"broken.test", Case::unknownHostError}, Row{"lookup.test", Case::addressLookupError}}) {
        try {
            (void)EchoPinger::makeWithHost(row.host, PingConfiguration(1), b.delivery, std::nullopt, b.sockets, resolver);
            ADD_FAILURE() << row.host;
        } catch (const PingError& e) {
            EXPECT_EQ(e.kind(), row.error) << row.host;
        }
    }
    // Resolution fails before a socket is asked for, so the factory made none.
    EXPECT_EQ(b.sockets->socketsMade(), 0u);
}

TEST(EchoPingerTests, SocketSetUpFailuresMakeNoPingerAndLeaveNoSocket)
{
    struct Row {
        const char* option; // failing option, or "" for none
        std::optional<std::string> interface;
        bool refuse;
        PingError expected;
    };
    // The first three rows each fail one socket option, the fourth names an interface that was
    // never added, and the last refuses the socket itself. An unknown interface is expected to
    // give the same error as a failed bind.
    const Row rows[] = {
        {"noSigPipe", std::nullopt, false, PingError::socketOptionsSetError(-1)},
        {"ttl", std::nullopt, false, PingError::socketOptionsSetError(-1)},
        {"bind", "eth9", false, PingError::socketOptionsSetError(-1)},
        {"", "nosuch0", false, PingError::socketOptionsSetError(-1)},
        {"", std::nullopt, true, PingError::plain(Case::socketNil)},
    };
    for (const auto& row : rows) {
        Bench b;
        // Known in every round, so the "bind" row fails at the option and not at finding the
        // interface.
        b.sockets->addInterface("eth9", 9);
        // The empty string starts with its terminator, so rows without a failing option skip this.
        if (*row.option) {
            b.sockets->failOption(row.option, -1);
        }
        if (row.refuse) {
            b.sockets->refuseSockets(EACCES);
        }
        PingConfiguration config(0, 1);
        // Set for every row, because the default is no time to live and the "ttl" row needs one to
        // apply.
        config.timeToLive = 12;
        try {
            (void)b.make(config, std::nullopt, row.interface);
            ADD_FAILURE() << row.option;
        } catch (const PingError& e) {
            EXPECT_EQ(e, row.expected) << row.option;
        }
        // A socket opened before the failing step must have been closed again, although no pinger
        // exists to close it.
        EXPECT_EQ(b.sockets->openSockets(), 0u) << row.option;
    }

    // A known interface and a time to live reach the socket.
    Bench b;
    b.sockets->addInterface("eth9", 9);
    PingConfiguration config(0, 1);
    config.timeToLive = 12;
    auto pinger = b.make(config, 1, std::string("eth9"));
    pinger->startPinging();
    ASSERT_TRUE(b.waitSent(1));
    // 9 is the index that addInterface registered for eth9.
    EXPECT_EQ(b.sockets->sent()[0].boundTo, 9u);
    EXPECT_EQ(b.sockets->sent()[0].ttl, 12);
    EXPECT_EQ(b.sockets->sent()[0].address, (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
}

TEST(EchoPingerTests, TargetReachedHaltsReportsAndReleases)
{
    Bench b;
    // With an interval of 0 no clock step is needed between pings: each answer lets the next
    // request go out.
    auto pinger = b.make(PingConfiguration(0, 1), 3);
    pinger->startPinging();
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(b.waitSent(i + 1));
        EXPECT_EQ(sequenceOf(b.sent(i)), i);
        ASSERT_TRUE(b.reply(i));
        ASSERT_TRUE(b.waitDelivered(i + 1));
    }
    // The report comes by its own callback and may arrive after the last response, so it is waited
    // for separately.
    ASSERT_TRUE(TestSupport::eventually([&] { return b.reportCount() == 1; }));
    const auto report = b.report(0);
    EXPECT_EQ(report.packetsTransmitted, 3u);
    EXPECT_EQ(report.packetsReceived, 3u);
    ASSERT_TRUE(report.roundtrip);
    EXPECT_EQ(report.packetLoss(), 0.0);
    // Reaching the target also resets the count, which is why the second run below starts again at
    // sequence number 0.
    EXPECT_EQ(pinger->currentCount(), 0u);
    EXPECT_TRUE(TestSupport::eventually([&] { return b.sockets->openSockets() == 0; }));
    EXPECT_FALSE(pinger->hasSocket());
    const auto responses = b.deliveredCopy();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(responses[i].error);
        EXPECT_EQ(responses[i].sequenceNumber, i);
        EXPECT_EQ(responses[i].trueSequenceNumber, i);
        // 20 bytes of IP header, 8 of ICMP header and 16 of payload.
        EXPECT_EQ(responses[i].byteCount, 44);
        ASSERT_TRUE(responses[i].ipHeader);
        EXPECT_EQ(responses[i].ipHeader->timeToLive, 64);
        EXPECT_EQ(responses[i].ipAddress, "10.0.0.2");
    }
    // No timer or planned ping may be left to act on the clock.
    b.clock->advance(10s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(b.sockets->sentCount(), 3u);

    // A new start opens a new socket; the report covers only the new run.
    pinger->startPinging();
    ASSERT_TRUE(b.waitSent(4));
    EXPECT_EQ(sequenceOf(b.sent(3)), 0);
    // The first ping of the second run gets no reply and times out. The other two are answered, so
    // 2 of 3 arrive and the loss is 1/3.
    b.expireTimer();
    for (std::size_t i = 4; i < 6; ++i) {
        ASSERT_TRUE(b.waitSent(i + 1));
        ASSERT_TRUE(b.reply(i));
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return b.reportCount() == 2; }));
    const auto second = b.report(1);
    EXPECT_EQ(second.responses.size(), 3u);
    EXPECT_EQ(second.packetsTransmitted, 3u);
    EXPECT_EQ(second.packetsReceived, 2u);
    EXPECT_NEAR(*second.packetLoss(), 1.0 / 3, 1e-12);
}

TEST(EchoPingerTests, FailedRequestsWaitForTheirOwnTimer)
{
    // An odd filler fails every request; one timer per ping ends it, and no second chain starts.
    Bench b;
    PingConfiguration config(0, 1);
    config.payloadSize = 17;
    auto pinger = b.make(config, 3);
    pinger->startPinging();
    for (int i = 0; i < 3; ++i) {
        // Each ping gives two responses, first its failure and then its timeout. In round i = 1
        // the failure is response 3, and firing the timer brings response 4.
        ASSERT_TRUE(b.waitDelivered(2 * i + 1));
        b.expireTimer();
        ASSERT_TRUE(b.waitDelivered(2 * i + 2));
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return b.reportCount() == 1; }));
    const auto responses = b.deliveredCopy();
    ASSERT_EQ(responses.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Even positions hold the failure and odd ones the timeout, so positions 2 and 3 both
        // belong to sequence number 1.
        EXPECT_EQ(responses[i].error->kind(), i % 2 == 0 ? Case::unexpectedPayloadLength : Case::responseTimeout);
        EXPECT_EQ(responses[i].sequenceNumber, i / 2);
        EXPECT_FALSE(responses[i].byteCount);
    }
    const auto report = b.report(0);
    // The report counts pings and not responses: 3, although 6 were delivered.
    EXPECT_EQ(report.packetsTransmitted, 3u);
    EXPECT_EQ(report.packetsReceived, 0u);
    EXPECT_FALSE(report.roundtrip);
    EXPECT_EQ(report.packetLoss(), 1.0);
    // The requests failed while being built, so the socket never saw one.
    EXPECT_EQ(b.sockets->sentCount(), 0u);
    EXPECT_EQ(b.clock->pendingTimers(), 0u);

    // Send failures likewise: an error and a timeout result, each followed by its timer.
    Bench s;
    // The first send returns an error and the second a timeout; each result is used once.
    s.sockets->queueSendResults({Platform::IcmpSocket::sendError, Platform::IcmpSocket::sendTimeout});
    auto sender = s.make(PingConfiguration(0, 1), 2);
    sender->startPinging();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(s.waitDelivered(2 * i + 1));
        s.expireTimer();
        ASSERT_TRUE(s.waitDelivered(2 * i + 2));
    }
    const auto sent = s.deliveredCopy();
    EXPECT_EQ(sent[0].error->kind(), Case::requestError);
    // Position 2 is the immediate failure of the second ping, since position 1 holds the timeout
    // of the first.
    EXPECT_EQ(sent[2].error->kind(), Case::requestTimeout);
    // Failed sends count here because they did reach the socket, unlike the requests above that
    // could not be built.
    EXPECT_EQ(s.sockets->sentCount(), 2u);
    ASSERT_TRUE(TestSupport::eventually([&] { return s.reportCount() == 1; }));
    EXPECT_EQ(s.report(0).packetsTransmitted, 2u);
    EXPECT_EQ(s.report(0).packetsReceived, 0u);
}

TEST(EchoPingerTests, BadDuplicateLateAndForeignReplies)
{
    Bench b;
    // No target, so the chain of pings goes on through each bad reply until the halt at the end.
    auto pinger = b.make(PingConfiguration(0, 1));
    pinger->startPinging();
    ASSERT_TRUE(b.waitSent(1));
    ASSERT_TRUE(b.reply(0));
    ASSERT_TRUE(b.waitSent(2));
    // A duplicate of the answered ping is dropped, and so is a reply with another fingerprint.
    ASSERT_TRUE(b.reply(0));
    // Byte 8 is the first byte of the fingerprint; flipping it makes the reply look like an answer
    // to some other pinger.
    ASSERT_TRUE(b.reply(1, [](Bytes& m) { m[8] ^= 0xff; }));
    // A dropped reply leaves nothing to wait for, so give it real time and then check that the
    // count has not moved.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(b.deliveredCount(), 1u);
    // The foreign reply left ping 1 to its timer.
    b.expireTimer();
    ASSERT_TRUE(b.waitDelivered(2));
    EXPECT_EQ(b.deliveredCopy()[1].error->kind(), Case::responseTimeout);
    ASSERT_TRUE(b.waitSent(3));
    // The late reply to the timed-out ping is dropped; a wrong number ends ping 2.
    ASSERT_TRUE(b.reply(1));
    // Byte 7 is the low half of the sequence number. The high half is 0, so the reply claims
    // number 40 while ping 2 is waiting.
    ASSERT_TRUE(b.reply(2, [](Bytes& m) { m[7] = 40; }));
    ASSERT_TRUE(b.waitDelivered(3));
    EXPECT_EQ(b.deliveredCopy()[2].error, PingError::invalidSequenceIndex(40, 2));
    ASSERT_TRUE(b.waitSent(4));
    // The XOR changes one bit in each byte, so the result differs from the pinger's own identifier
    // whatever that is.
    const std::uint16_t other = static_cast<std::uint16_t>(pinger->identifier() ^ 0x0101);
    ASSERT_TRUE(b.reply(3, [other](Bytes& m) {
        m[4] = static_cast<std::uint8_t>(other >> 8);
        m[5] = static_cast<std::uint8_t>(other);
    }));
    ASSERT_TRUE(b.waitDelivered(4));
    EXPECT_EQ(b.deliveredCopy()[3].error, PingError::identifierMismatch(other, pinger->identifier()));
    ASSERT_TRUE(b.waitSent(5));
    auto corrupt = replyTo(b.sent(4));
    // This edit is made on the finished datagram: offset 22 is 20 bytes of IP header plus 2, the
    // first byte of the ICMP checksum, which then no longer matches the message.
    corrupt[22] ^= 0x55;
    ASSERT_TRUE(b.deliver(corrupt));
    ASSERT_TRUE(b.waitDelivered(5));
    const auto last = b.deliveredCopy()[4];
    EXPECT_EQ(last.error->kind(), Case::checksumMismatch);
    // A reply with a bad checksum is reported without its IP header, but its size is still given.
    EXPECT_FALSE(last.ipHeader);
    EXPECT_EQ(last.byteCount, 44);
    pinger->haltPinging(false);
    EXPECT_TRUE(TestSupport::eventually([&] { return b.sockets->openSockets() == 0; }));
}

TEST(EchoPingerTests, StopKeepsNumberingAndRecordsALateTimeoutUndelivered)
{
    Bench b;
    auto pinger = b.make(PingConfiguration(0, 1));
    pinger->startPinging();
    ASSERT_TRUE(b.waitSent(1));
    ASSERT_TRUE(b.reply(0));
    ASSERT_TRUE(b.waitSent(2));
    pinger->stopPinging(false);
    ASSERT_TRUE(TestSupport::eventually([&] { return b.reportCount() == 1; }));
    // Two requests are out, but ping 1 has no outcome yet, so the report covers only the answered
    // ping 0.
    EXPECT_EQ(b.report(0).packetsTransmitted, 1u);
    // The stop left ping 1's timer running: its timeout is recorded, not delivered.
    b.expireTimer();
    // responses() also keeps what was not delivered, so it reaches 2 while the observer has seen
    // 1.
    ASSERT_TRUE(TestSupport::eventually([&] { return pinger->responses().size() == 2; }));
    EXPECT_EQ(pinger->responses()[1].error->kind(), Case::responseTimeout);
    EXPECT_EQ(b.deliveredCount(), 1u);
    // A stop keeps the socket open for the next start; a halt closes it.
    EXPECT_EQ(b.sockets->openSockets(), 1u);
    // Numbering continues, and nothing was sent while stopped.
    EXPECT_EQ(b.sockets->sentCount(), 2u);
    pinger->startPinging();
    ASSERT_TRUE(b.waitSent(3));
    EXPECT_EQ(sequenceOf(b.sent(2)), 2);
    ASSERT_TRUE(b.reply(2));
    ASSERT_TRUE(b.waitDelivered(2));
    // The second delivered response belongs to ping 2, because the timeout of ping 1 was recorded
    // without being delivered.
    EXPECT_EQ(b.deliveredCopy()[1].trueSequenceNumber, 2u);
}

TEST(EchoPingerTests, DroppingThePingerClosesItsSocketAndEndsItsThread)
{
    // Dropped while a ping waits for its reply (its reply timer pending), and between two pings
    // (the next one planned on the clock).
    for (const bool betweenPings : {false, true}) {
        Bench b;
        {
            // With an interval of 1 the answered ping leaves the next one waiting on the clock.
            // With 0 the reply is withheld, so the 5-second reply timer is what is pending.
            auto pinger = b.make(PingConfiguration(betweenPings ? 1 : 0, 5));
            pinger->startPinging();
            ASSERT_TRUE(b.waitSent(1));
            if (betweenPings) {
                ASSERT_TRUE(b.reply(0));
                ASSERT_TRUE(b.waitDelivered(1));
            }
            ASSERT_TRUE(b.clock->waitForPendingTimers(1));
            // Every step so far has let go of the pinger: this scope holds the last reference.
            ASSERT_TRUE(TestSupport::eventually([&] { return pinger.use_count() == 1; }));
            EXPECT_EQ(b.sockets->openSockets(), 1u);
            // The socket thread names itself once it runs, which may be after the first send.
            EXPECT_TRUE(TestSupport::eventually([] { return pingerSocketThreads() == 1; }));
        }
        // The destructor closed the socket on its thread and joined that thread.
        EXPECT_EQ(b.sockets->openSockets(), 0u) << betweenPings;
        // The timer seen pending inside the scope must be gone with the pinger.
        EXPECT_EQ(b.clock->pendingTimers(), 0u) << betweenPings;
        EXPECT_TRUE(TestSupport::eventually([] { return pingerSocketThreads() == 0; })) << betweenPings;
        // A datagram now finds no socket, and the clock moving on sends nothing.
        EXPECT_FALSE(b.sockets->deliver(replyTo(b.sent(0))));
        // Ten seconds is past both the 1-second interval and the 5-second timeout, so a leftover
        // timer of either kind would fire now.
        b.clock->advance(10s);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(b.sockets->sentCount(), 1u) << betweenPings;
    }
}

TEST(EchoPingerTests, APingerDroppedFromItsOwnDeliveryEnds)
{
    // The observer lets go of the last reference: after a reply the pinger ends on its socket
    // thread, after a timeout on its work queue. Neither waits for itself.
    for (const bool byTimeout : {false, true}) {
        Bench b;
        // The observer holds the holder and the holder holds the pinger, a cycle that keeps the
        // pinger alive until the first delivery resets it.
        auto holder = std::make_shared<std::shared_ptr<EchoPinger>>(b.make(PingConfiguration(0, 1)));
        // Watches the pinger without adding a reference that would keep it from ending.
        const std::weak_ptr<EchoPinger> weak = *holder;
        (*holder)->setObserver([holder](const PingResponse&) { holder->reset(); });
        (*holder)->startPinging();
        ASSERT_TRUE(b.waitSent(1));
        if (byTimeout) {
            b.expireTimer();
        } else {
            ASSERT_TRUE(b.reply(0));
        }
        EXPECT_TRUE(TestSupport::eventually([&] { return weak.expired(); })) << byTimeout;
        EXPECT_TRUE(TestSupport::eventually([&] { return b.sockets->openSockets() == 0; })) << byTimeout;
        EXPECT_TRUE(TestSupport::eventually([&] { return pingerSocketThreads() == 0; })) << byTimeout;
        // The next ping may have gone out while the last step still held the pinger; nothing after.
        EXPECT_EQ(b.clock->pendingTimers(), 0u) << byTimeout;
        // Taken only after the pinger has expired and its socket is closed, so the number is final
        // and can be compared after the clock moves.
        const auto sent = b.sockets->sentCount();
        EXPECT_LE(sent, 2u) << byTimeout;
        b.clock->advance(10s);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(b.sockets->sentCount(), sent) << byTimeout;
    }
}

TEST(EchoPingerTests, AStopOrStartDropsTheDispatchPlannedBeforeIt)
{
    // A ping planned before a stop must not go out early after the next start: the pause
    // between two pings is the interval, and only one chain of pings runs.
    Bench b;
    // On the clock: ping 0 is answered at 0 s, which plans the next for 1 s. The stop drops that
    // plan, the start at 0.5 s sends ping 1 at once, and its answer plans ping 2 for 1.5 s.
    auto pinger = b.make(PingConfiguration(1, 5));
    pinger->startPinging();
    ASSERT_TRUE(b.waitSent(1));
    ASSERT_TRUE(b.reply(0));
    ASSERT_TRUE(b.waitDelivered(1));
    pinger->stopPinging(false);
    ASSERT_TRUE(TestSupport::eventually([&] { return b.reportCount() == 1; }));
    // The planned ping was the only timer left after the reply, so 0 shows that the stop removed
    // it.
    EXPECT_EQ(b.clock->pendingTimers(), 0u);
    b.clock->advance(500ms);
    pinger->startPinging();
    ASSERT_TRUE(b.waitSent(2));
    ASSERT_TRUE(b.reply(1));
    ASSERT_TRUE(b.waitDelivered(2));
    // The new plan must be on the clock before time moves, or it would be counted from a later
    // moment.
    ASSERT_TRUE(b.clock->waitForPendingTimers(1));
    // The first plan was due now; only the second one, half a second on, may send.
    b.clock->advance(500ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(b.sockets->sentCount(), 2u);
    // The clock is now at 1.5 s, one full interval after the second ping.
    b.clock->advance(500ms);
    ASSERT_TRUE(b.waitSent(3));
    EXPECT_EQ(sequenceOf(b.sent(2)), 2);
    pinger->haltPinging(false);
    EXPECT_TRUE(TestSupport::eventually([&] { return b.sockets->openSockets() == 0; }));
}

// Counts the entries of a folder. For /proc/self/fd this includes the descriptor opened for the
// listing itself, which is there in both counts and so does not disturb the comparison.
std::size_t entries(const char* folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}));
}

TEST(EchoPingerTests, ManyPingersLeaveNoThreadOrSocketBehind)
{
    Bench b;
    // The process's shared dispatch pool starts its threads with the first pinger's work: count
    // from after one pinger has come and gone.
    {
        auto first = b.make(PingConfiguration(0, 1), 1);
        first->startPinging();
        // This first pinger takes request 0, so the pinger of round i below sends request i and
        // the total is then i + 1.
        ASSERT_TRUE(b.waitSent(1));
        first->haltPinging(true);
        ASSERT_TRUE(TestSupport::eventually([&] { return b.sockets->openSockets() == 0; }));
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return entries("/proc/self/task") > 1; }));
    const auto threadsBefore = entries("/proc/self/task");
    const auto descriptorsBefore = entries("/proc/self/fd");
    for (int i = 1; i <= 300; ++i) {
        auto pinger = b.make(PingConfiguration(0, 1), 1);
        pinger->startPinging();
        ASSERT_TRUE(b.waitSent(static_cast<std::size_t>(i) + 1));
        // Even rounds end by reaching their target of one reply, odd rounds by a halt while the
        // reply is still awaited, so both ways of closing are repeated 150 times.
        if (i % 2 == 0) {
            ASSERT_TRUE(b.reply(static_cast<std::size_t>(i)));
            ASSERT_TRUE(TestSupport::eventually([&] { return !pinger->hasSocket(); }));
        } else {
            pinger->haltPinging(true);
        }
        // Replies go to the newest open socket: the next pinger's must be the only one.
        ASSERT_TRUE(TestSupport::eventually([&] { return b.sockets->openSockets() == 0; }));
    }
    EXPECT_TRUE(TestSupport::eventually([&] { return b.sockets->openSockets() == 0; }));
    // Two extra threads are tolerated; one left behind per pinger would add 300. Descriptors get
    // no such allowance.
    EXPECT_TRUE(TestSupport::eventually([&] { return entries("/proc/self/task") <= threadsBefore + 2; }))
        << entries("/proc/self/task") << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(TestSupport::eventually([&] { return entries("/proc/self/fd") <= descriptorsBefore; }));
}

} // namespace
