#pragma once
// The process-wide task pool: global dispatch queues, the blocks of serial and concurrent queues,
// actors' strands and every task run on it.

#include <asio/thread_pool.hpp>

#include <cstddef>

namespace Platform {

asio::thread_pool& sharedPool();

// How many threads the pool runs.
std::size_t sharedPoolThreadCount();

} // namespace Platform
