// Atomic::modify against a bare std::mutex increment, at 1, 2, 4 and 8 threads.

#include "AsyncPelko/Atomic.hpp"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

AsyncPelko::Atomic<long> atomicCounter(0);

// The peer as one would write it by hand: a mutex beside the value it guards.
struct {
    std::mutex mutex;
    long value = 0;
} bare;

void BM_AtomicModify(benchmark::State& state)
{
    for (auto _ : state) {
        atomicCounter.modify([](long& v) { ++v; });
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareMutexIncrement(benchmark::State& state)
{
    for (auto _ : state) {
        std::lock_guard guard(bare.mutex);
        ++bare.value;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AtomicModify)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_BareMutexIncrement)->ThreadRange(1, 8)->UseRealTime();

} // namespace
