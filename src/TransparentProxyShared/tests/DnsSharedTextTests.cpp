// Names that share one buffer, and text-record values kept in one buffer: what sharing must
// not change (values, equality, hashing, lifetime across messages and threads).

#include "TransparentProxyShared/tests/DnsTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using namespace TransparentProxyShared;
using DnsTest::Wire;

namespace {

// A question for www.example.com., two address answers named by a pointer to it, and an
// alias answer whose target is a label before a pointer to it.
DnsTest::Bytes sharedNames()
{
    Wire wire;
    wire.header(1, 3).name({"www", "example", "com"}).u16(1).u16(1);
    wire.pointer(12).recordHead(1).u16(4).raw({10, 0, 0, 1});
    wire.pointer(12).recordHead(1).u16(4).raw({10, 0, 0, 2});
    wire.pointer(12).recordHead(5).u16(4).u8(1).text("x").pointer(12);
    return wire.bytes;
}

TEST(DnsSharedTextTest, PointersToOneNameShareItsText)
{
    const Message message = Message::deserialize(sharedNames());
    const DomainName& asked = message.questions[0].name;
    EXPECT_EQ(asked, "www.example.com.");
    for (const ResourceRecord& answer : message.answers) {
        EXPECT_EQ(answer.name(), "www.example.com.");
        EXPECT_TRUE(answer.name().sharesTextWith(asked));
    }
    const DomainName& alias = message.answers[2].as<AliasRecord>()->canonicalName;
    EXPECT_EQ(alias, "x.www.example.com.");
    EXPECT_FALSE(alias.sharesTextWith(asked));
}

TEST(DnsSharedTextTest, NamesOutliveTheirMessage)
{
    std::optional<Message> message = Message::deserialize(sharedNames());
    const ResourceRecord answer = message->answers[1];
    const Message copy = *message;
    DomainName asked = message->questions[0].name;
    message.reset();
    EXPECT_EQ(answer.name(), "www.example.com.");
    EXPECT_EQ(copy.answers[2].as<AliasRecord>()->canonicalName, "x.www.example.com.");
    EXPECT_EQ(asked, copy.questions[0].name);
    // The next decode on this thread reuses its scratch memory; earlier names stay as they were.
    const Message other = Message::deserialize(Wire().header(1).name({"other"}).u16(1).u16(1).bytes);
    EXPECT_EQ(other.questions[0].name, "other.");
    EXPECT_EQ(asked, "www.example.com.");
}

TEST(DnsSharedTextTest, DomainNameIsAValue)
{
    DomainName name = std::string("a.example.");
    DomainName copy = name;
    EXPECT_TRUE(copy.sharesTextWith(name));
    EXPECT_EQ(std::hash<DomainName>{}(name), std::hash<std::string>{}("a.example."));
    EXPECT_EQ(DomainName("a.example."), name);  // equal texts, separate buffers
    EXPECT_FALSE(DomainName("a.example.").sharesTextWith(name));
    copy = "b.";
    EXPECT_EQ(name, "a.example.");
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(std::string(copy) + "x", "b.x");
    EXPECT_TRUE(DomainName().empty());
    EXPECT_EQ(DomainName(), "");
}

TEST(DnsSharedTextTest, BatchAndReleaseKeepCountsRight)
{
    std::vector<DomainName> kept;
    {
        DomainName::Batch batch(DomainName("batched."));
        kept.push_back(batch.copy());
        DomainName dropped = batch.copy();  // gone before the batch ends
        kept.push_back(batch.copy());
    }
    EXPECT_EQ(kept[0], "batched.");
    EXPECT_TRUE(kept[0].sharesTextWith(kept[1]));

    std::vector<DomainName> released = kept;
    {
        DomainName::Release release;
        for (DomainName& name : released) {
            release.add(name);
        }
        EXPECT_TRUE(released[0].empty());
    }
    kept.pop_back();
    EXPECT_EQ(kept[0], "batched.");
}

TEST(DnsSharedTextTest, BatchOfANameWithCopiesElsewhereKeepsCountsRight)
{
    // Names of the same size made afterwards would take the buffer of one freed too early, and
    // the kept copies would read their text.
    const auto reuseFreedBuffers = [] {
        std::vector<DomainName> others;
        for (int i = 0; i < 16; ++i) {
            others.emplace_back(std::string("zzzzzzz") + static_cast<char>('a' + i) + '.');
        }
    };
    for (const bool copyElsewhere : {false, true}) {
        std::optional<DomainName> elsewhere;
        std::vector<DomainName> kept;
        {
            DomainName name("batched.");
            if (copyElsewhere) {
                elsewhere = name;
            }
            DomainName::Batch batch(std::move(name));
            kept.push_back(batch.copy());
            { DomainName dropped = batch.copy(); }
            kept.push_back(batch.copy());
        }
        if (copyElsewhere) {
            std::thread([copy = std::move(*elsewhere)]() mutable { DomainName gone = std::move(copy); }).join();
            elsewhere.reset();
        }
        reuseFreedBuffers();
        EXPECT_EQ(kept[0], "batched.") << copyElsewhere;
        kept.erase(kept.begin());  // dropped on its own
        reuseFreedBuffers();
        EXPECT_EQ(kept[0], "batched.") << copyElsewhere;
        // A release that holds some of the references, then one that holds all that are left.
        std::vector<DomainName> more(3, kept[0]);
        {
            DomainName::Release release;
            release.add(more[0]);
            release.add(more[1]);
        }
        reuseFreedBuffers();
        EXPECT_EQ(kept[0], "batched.") << copyElsewhere;
        {
            DomainName::Release release;
            release.add(more[2]);
            release.add(kept[0]);
        }
        EXPECT_TRUE(kept[0].empty());
    }
}

TEST(DnsSharedTextTest, CopiesMayBeDroppedOnOtherThreads)
{
    const Message message = Message::deserialize(sharedNames());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = message] {
            std::vector<DomainName> names(50, copy.questions[0].name);
            const Message again = copy;
            EXPECT_EQ(again.answers[0].name(), "www.example.com.");
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(message.answers[0].name(), "www.example.com.");
}

TEST(DnsSharedTextTest, TextValuesKeepOrderAndCompareAsAList)
{
    TextValues values = {"one", "", "three"};
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1], "");
    EXPECT_EQ(values, (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(std::vector<std::string>(values), (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(TextValues::fromParts("onethree", {3, 3, 8}), values);
    EXPECT_THROW(TextValues::fromParts("ab", {2, 1}), std::invalid_argument);
    EXPECT_THROW(TextValues::fromParts("abc", {2}), std::invalid_argument);
}

} // namespace
