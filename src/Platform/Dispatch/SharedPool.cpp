#include "Platform/Dispatch/SharedPool.hpp"

#include <algorithm>
#include <thread>

namespace Platform {

std::size_t sharedPoolThreadCount()
{
    // Semaphores and group waits may still hold pool threads (a sync() never needs a free one),
    // so the pool is wider than the processor count.
    static const std::size_t count = std::max(8u, 2 * std::thread::hardware_concurrency());
    return count;
}

asio::thread_pool& sharedPool()
{
    // Never destroyed: tasks may outlive static destructors.
    static auto* pool = new asio::thread_pool(sharedPoolThreadCount());
    return *pool;
}

} // namespace Platform
