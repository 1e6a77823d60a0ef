#pragma once
// The process-wide task pool: global dispatch queues, strands of serial queues and actors,
// and every task run on it.

#include <asio/thread_pool.hpp>

namespace Platform {

asio::thread_pool& sharedPool();

} // namespace Platform
