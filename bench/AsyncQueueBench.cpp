// Per-item cost of AsyncQueue against a bare strand post on the same pool: N trivial items,
// waiting for the last, in each iteration.

#include "AsyncPelko/AsyncQueue.hpp"
#include "AsyncPelko/Task.hpp"
#include "Platform/Dispatch/SharedPool.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <future>

namespace {

constexpr std::int64_t kSmall = 1'000;
constexpr std::int64_t kLarge = 100'000;

// N dispatched functions, the last one signalling the bench thread.
void BM_AsyncQueue_PerItem(benchmark::State& state)
{
    const auto n = state.range(0);
    AsyncPelko::AsyncQueue queue;
    std::uint64_t sum = 0; // touched only by the queue's functions, one at a time
    for (auto _ : state) {
        std::promise<void> done;
        for (std::int64_t i = 0; i < n - 1; ++i) {
            queue.dispatchOperation([&sum]() -> asio::awaitable<void> {
                ++sum;
                co_return;
            });
        }
        queue.dispatchOperation([&sum, &done]() -> asio::awaitable<void> {
            ++sum;
            done.set_value();
            co_return;
        });
        done.get_future().wait();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * n);
}

// The same N items as plain handlers on a strand of the shared pool.
void BM_BareStrandPost_PerItem(benchmark::State& state)
{
    const auto n = state.range(0);
    auto strand = asio::make_strand(Platform::sharedPool().get_executor());
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::promise<void> done;
        for (std::int64_t i = 0; i < n - 1; ++i) {
            asio::post(strand, [&sum] { ++sum; });
        }
        asio::post(strand, [&sum, &done] {
            ++sum;
            done.set_value();
        });
        done.get_future().wait();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * n);
}

// Awaited submissions, one after another from one task: the round trip of performSerially.
void BM_AsyncQueue_PerformSerially_RoundTrip(benchmark::State& state)
{
    const auto n = state.range(0);
    AsyncPelko::AsyncQueue queue;
    for (auto _ : state) {
        auto submitter = AsyncPelko::Task<std::uint64_t>::detached([&queue, n]() -> asio::awaitable<std::uint64_t> {
            std::uint64_t sum = 0;
            auto function = [&sum]() -> asio::awaitable<int> {
                ++sum;
                co_return 1;
            };
            for (std::int64_t i = 0; i < n; ++i) {
                auto waiting = queue.performSerially(function);
                sum += static_cast<std::uint64_t>(co_await std::move(waiting));
            }
            co_return sum;
        });
        benchmark::DoNotOptimize(submitter.waitBlocking());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_AsyncQueue_PerItem)->Arg(kSmall)->Arg(kLarge)->UseRealTime();
BENCHMARK(BM_BareStrandPost_PerItem)->Arg(kSmall)->Arg(kLarge)->UseRealTime();
BENCHMARK(BM_AsyncQueue_PerformSerially_RoundTrip)->Arg(kSmall)->UseRealTime();
