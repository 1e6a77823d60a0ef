#include "Platform/Dispatch/SharedPool.hpp"

#include <algorithm>
#include <thread>

namespace Platform {

asio::thread_pool& sharedPool()
{
    // Blocking calls (sync, semaphores, group waits) may hold pool threads, so the pool is
    // wider than the processor count. Never destroyed: tasks may outlive static destructors.
    static auto* pool = new asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
    return *pool;
}

} // namespace Platform
