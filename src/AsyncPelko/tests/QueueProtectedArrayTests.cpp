#include "AsyncPelko/QueueProtectedArray.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace AsyncPelko;
using nlohmann::json;

TEST(QueueProtectedArray, ReadAfterWriteSeesItOnTheSameThread)
{
    QueueProtectedArray<int> array;
    array.set({1, 2, 3});
    EXPECT_EQ(array.count(), 3u);
    array.appendContentsOf(std::vector<int>{});
    EXPECT_EQ(array.makeCopy(), (std::vector<int>{1, 2, 3}));
    array.append(4);
    EXPECT_EQ(array.last(), 4);
    EXPECT_EQ(array.firstWhere([](int v) { return v % 2 == 0; }), 2);
    EXPECT_EQ(array.filter([](int v) { return v > 2; }), (std::vector<int>{3, 4}));
    EXPECT_EQ(array.map([](int v) { return std::to_string(v); }), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_TRUE(array.contains(3));
    EXPECT_FALSE(array.containsWhere([](int v) { return v > 4; }));
    auto pick = array.randomElement();
    ASSERT_TRUE(pick);
    EXPECT_TRUE(*pick >= 1 && *pick <= 4);
    array.removeAll();
    EXPECT_TRUE(array.isEmpty());
    EXPECT_EQ(array.last(), std::nullopt);
    EXPECT_EQ(array.randomElement(), std::nullopt);
    EXPECT_EQ(array.firstWhere([](int) { return true; }), std::nullopt);
}

TEST(QueueProtectedArray, ConcurrentAppendsLoseNothingAndKeepEachThreadsOrder)
{
    QueueProtectedArray<std::pair<int, int>> array;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&array, t] {
            for (int i = 0; i < 250; ++i) {
                array.append({t, i});
                if (i % 50 == 0) {
                    (void)array.count(); // reads interleaved with writes
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto all = array.makeCopy();
    ASSERT_EQ(all.size(), 1000u);
    std::vector<int> next(4, 0);
    for (const auto& [thread, i] : all) {
        EXPECT_EQ(i, next[thread]++);
    }
}

TEST(QueueProtectedArray, CopyIsIndependentAndThrowingReadChangesNothing)
{
    QueueProtectedArray<int> array(std::vector<int>{1, 2, 3});
    auto copy = array.makeCopy();
    array.append(9);
    EXPECT_EQ(copy, (std::vector<int>{1, 2, 3}));

    int seen = 0;
    EXPECT_THROW(array.filter([&](int) -> bool {
        if (++seen == 2) {
            throw std::runtime_error("predicate failed");
        }
        return true;
    }),
                 std::runtime_error);
    EXPECT_EQ(array.makeCopy(), (std::vector<int>{1, 2, 3, 9}));
}

TEST(QueueProtectedArray, CodesExactlyLikeAPlainArray)
{
    auto array = std::make_shared<QueueProtectedArray<int>>(std::vector<int>{1, 2, 3});
    EXPECT_EQ(json(array).dump(), "[1,2,3]");
    EXPECT_EQ(json(std::make_shared<QueueProtectedArray<int>>()).dump(), "[]");

    auto decoded = json::parse("[1,2,3]").get<std::shared_ptr<QueueProtectedArray<int>>>();
    EXPECT_EQ(decoded->count(), 3u);
    EXPECT_EQ(json::parse("[]").get<std::shared_ptr<QueueProtectedArray<int>>>()->count(), 0u);

    EXPECT_THROW(json::parse(R"({"a":1})").get<std::shared_ptr<QueueProtectedArray<int>>>(), json::type_error);
    EXPECT_THROW(json::parse(R"([1,"x"])").get<std::shared_ptr<QueueProtectedArray<int>>>(), json::type_error);
}
