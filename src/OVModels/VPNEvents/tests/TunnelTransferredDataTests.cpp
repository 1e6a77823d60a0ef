// Transfer counters with their baseline chain, and IP changes.

#include "OVModels/VPNEvents/TunnelTransferredData.hpp"

#include "OVModels/Dates/FormatterFactories.hpp"
#include "Support/UUID.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tunnel_transferred_data_tests {

using namespace OVModels;
using nlohmann::json;
namespace Coding = Support::Coding;
constexpr std::int64_t maxValue = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minValue = std::numeric_limits<std::int64_t>::min();

std::shared_ptr<TunnelTransferredData> record(std::int64_t rx, std::int64_t tx, std::int64_t rxArchived, std::int64_t txArchived,
                                              std::shared_ptr<TunnelTransferredData> baseline = nullptr)
{
    auto data = TunnelTransferredData::make(rx, tx);
    data->rxArchivedData = rxArchived;
    data->txArchivedData = txArchived;
    data->initialInterfaceTransferredData = std::move(baseline);
    return data;
}

TEST(TunnelTransferredDataTest, TotalsTableWithOverflowRows)
{
    struct Row {
        const char* name;
        std::int64_t current, archived;
        std::optional<std::int64_t> baseline;
        std::int64_t expected;
    };
    // The total is current + archived - the baseline's current count, so 5000 + 2000 - 1000 =
    // 6000, and it may be negative: 100 - 400 = -300. Clamping to the int64 range applies to the
    // exact result, not to the steps: max + max - max is max, whereas clamping after the addition
    // would give max - max = 0.
    const std::vector<Row> rows = {
        {"no baseline", 1000, 0, std::nullopt, 1000},
        {"archived added, baseline subtracted", 5000, 2000, 1000, 6000},
        {"counters restarted below the baseline", 100, 0, 400, -300},
        {"sum above the limit saturates", maxValue, 1, std::nullopt, maxValue},
        {"subtracting the minimum saturates", 0, 0, minValue, maxValue},
        {"sum below the limit saturates", minValue, -1, std::nullopt, minValue},
        {"subtracting the maximum saturates", minValue, 0, maxValue, minValue},
        {"overflowing sum brought back in range", maxValue, maxValue, maxValue, maxValue},
        {"both limits cancel", maxValue, minValue, -1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The baseline's own archived count and baseline play no part.
        auto baseline = row.baseline ? record(*row.baseline, *row.baseline, 300, 300, record(7, 7, 0, 0)) : nullptr;
        // The counts under test sit in one direction and 0 in the other, so a total that read the
        // wrong direction would show up in the rows whose counts are not 0.
        const auto rx = record(row.current, 0, row.archived, 0, baseline);
        EXPECT_EQ(rx->getTotalRxData(), row.expected);
        const auto tx = record(0, row.current, 0, row.archived, baseline);
        EXPECT_EQ(tx->getTotalTxData(), row.expected);
    }
}

TEST(TunnelTransferredDataTest, TextsComeFromTheThreadsByteFormatter)
{
    const auto data = record(5 * 1024 * 1024, 1536, 0, 0, record(1024 * 1024, 512, 0, 0));
    // The expected texts come from the formatter itself rather than being spelled out, so the test
    // pins the amounts and not the wording: 5 MiB - 1 MiB = 4 MiB down, 1536 - 512 = 1024 bytes
    // up.
    const auto formatter = ByteCountFormatters::transferredDataBytesFormatter();
    EXPECT_EQ(data->getDownloadDataString(), formatter->string(4 * 1024 * 1024));
    EXPECT_EQ(data->getUploadDataString(), formatter->string(1024));
}

TEST(TunnelTransferredDataTest, JSONForm)
{
    // Without a baseline the member is left out, not written as null; the archived counts are
    // written even when 0.
    const auto plain = TunnelTransferredData::make(1000, 500);
    EXPECT_EQ(json::parse(Coding::encode(*plain)), json::parse(R"({"rxData":1000,"txData":500,"txArchivedData":0,"rxArchivedData":0})"));

    // Three links show that the baseline's own baseline is written and read too, although the
    // total uses just the first one: 5000 + 2000 - 1000 = 6000.
    const auto chained = record(5000, 10, 2000, 3, record(1000, 1, 300, 0, record(1, 2, 3, 4)));
    const std::string written = Coding::encode(*chained);
    const auto read = Coding::decode<TunnelTransferredData>(written);
    EXPECT_EQ(Coding::encode(read), written);
    EXPECT_EQ(read.getTotalRxData(), 6000);
    ASSERT_TRUE(read.initialInterfaceTransferredData && read.initialInterfaceTransferredData->initialInterfaceTransferredData);
    EXPECT_EQ(read.initialInterfaceTransferredData->initialInterfaceTransferredData->txArchivedData, 4);

    const auto baselineNull = Coding::decode<TunnelTransferredData>(
        R"({"rxData":1,"txData":2,"txArchivedData":3,"rxArchivedData":4,"initialInterfaceTransferredData":null,"x":1})");
    EXPECT_FALSE(baselineNull.initialInterfaceTransferredData);
    // The four counts are required and must be whole numbers that fit an int64;
    // 9223372036854775808 is 2^63, one too large. A baseline that is present but incomplete fails
    // the whole decode instead of being read as absent.
    for (const char* unreadable : {R"({"rxData":1,"txData":2,"txArchivedData":3})", R"({"rxData":1.5,"txData":2,"txArchivedData":3,"rxArchivedData":4})",
                                   R"({"rxData":1,"txData":"2","txArchivedData":3,"rxArchivedData":4})",
                                   R"({"rxData":1,"txData":2,"txArchivedData":3,"rxArchivedData":4,"initialInterfaceTransferredData":{"rxData":1}})",
                                   R"({"rxData":9223372036854775808,"txData":2,"txArchivedData":3,"rxArchivedData":4})"}) {
        EXPECT_THROW(Coding::decode<TunnelTransferredData>(unreadable), Coding::DecodingError) << unreadable;
    }
}

// Builds from the innermost link outward: link i holds rxData i and has link i - 1 as its
// baseline, so the head holds length - 1. A length of 0 gives null.
std::shared_ptr<TunnelTransferredData> chain(std::size_t length)
{
    std::shared_ptr<TunnelTransferredData> head;
    for (std::size_t i = 0; i < length; ++i) {
        auto link = TunnelTransferredData::make(static_cast<std::int64_t>(i), 0);
        link->initialInterfaceTransferredData = std::move(head);
        head = std::move(link);
    }
    return head;
}

TEST(TunnelTransferredDataTest, DeepChainIsRefusedByTheEncoder)
{
    // The encoder gives up with an EncodingError on a chain of 600 links and accepts one of 100;
    // the exact limit lies between them and is not pinned.
    const auto head = chain(600);
    EXPECT_THROW(Coding::encode(*head), Coding::EncodingError);
    EXPECT_NO_THROW(Coding::encode(*chain(100)));
}

// The head whose release runs on the small stack.
std::shared_ptr<TunnelTransferredData> headToRelease;

// A plain function working on a global, because makecontext passes int arguments and cannot
// portably hand over a pointer.
void releaseHead() { headToRelease.reset(); }

TEST(TunnelTransferredDataTest, LongChainReleasesOnASmallStackAndHeldLinksSurvive)
{
    auto head = chain(100000);
    // Hold a link in the middle: it and everything below it must survive the head's release.
    std::shared_ptr<TunnelTransferredData> middle = head;
    for (int i = 0; i < 50000; ++i) {
        middle = middle->initialInterfaceTransferredData;
    }
    const std::weak_ptr<TunnelTransferredData> aboveMiddle = head->initialInterfaceTransferredData;
    // Moving leaves the global as the sole owner of the head, so its reset really starts the
    // release.
    headToRelease = std::move(head);

    // 64 KiB of stack with an inaccessible page below it: a release that nests overflows into the
    // guard page and crashes the test. (A thread's own stack would also have to hold the
    // process's thread-local storage, so the stack is switched to instead.)
    constexpr std::size_t stackSize = 64 * 1024;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One page more than the stack: the stack grows down toward the low end of the region, where
    // the guard page goes.
    void* region = mmap(nullptr, stackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(mprotect(region, page, PROT_NONE), 0);
    ucontext_t caller;
    ucontext_t small;
    ASSERT_EQ(getcontext(&small), 0);
    small.uc_stack.ss_sp = static_cast<char*>(region) + page;
    small.uc_stack.ss_size = stackSize;
    // When releaseHead returns, control continues in the context that swapcontext saves in caller,
    // just after that call. With a null link the thread would end instead.
    small.uc_link = &caller;
    makecontext(&small, releaseHead, 0);
    ASSERT_EQ(swapcontext(&caller, &small), 0);
    // Done after the switch back, since the region was the running stack until then.
    munmap(region, stackSize + page);

    EXPECT_FALSE(headToRelease);
    EXPECT_TRUE(aboveMiddle.expired());
    ASSERT_EQ(middle.use_count(), 1);
    std::size_t below = 0;
    // Raw pointers walk the chain without touching the reference counts. Links 49999 down to 0
    // remain, so the count, which includes middle itself, is 50000.
    for (auto link = middle.get(); link; link = link->initialInterfaceTransferredData.get()) {
        ++below;
    }
    EXPECT_EQ(below, 50000U);
    EXPECT_EQ(middle->rxData, 49999);
}

TEST(IPChangeEventTest, IdentifiersAreNewAtCreationAndKeptThroughJSON)
{
    const auto date = Platform::Date{12.5};
    const IPChangeEvent first("vpn.example", "10.0.0.1", date);
    const IPChangeEvent second("vpn.example", "10.0.0.1", date);
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.id().size(), 36U);
    // The id is a 36-character UUID text whose hex letters are in upper case.
    EXPECT_EQ(first.id().find_first_of("abcdef"), std::string::npos);
    EXPECT_TRUE(Support::UUID::fromString(first.id()));

    const json written = json::parse(Coding::encode(first));
    EXPECT_EQ(written, (json{{"id", first.id()}, {"hostName", "vpn.example"}, {"changedFrom", "10.0.0.1"}, {"date", 12.5}}));
    EXPECT_EQ(Coding::decode<IPChangeEvent>(written.dump()), first);
    // Dropping any one member makes the text unreadable: none of the four has a default.
    for (const char* key : {"id", "hostName", "changedFrom", "date"}) {
        json missing = written;
        missing.erase(key);
        EXPECT_THROW(Coding::decode<IPChangeEvent>(missing.dump()), Coding::DecodingError) << key;
    }
}

} // namespace tunnel_transferred_data_tests
