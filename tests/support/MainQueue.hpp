#pragma once
// The main queue for tests: a thread of the test runs it, as a program's main() would.

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <future>
#include <thread>

namespace TestSupport {

class MainQueueThread {
public:
    MainQueueThread() : thread_([] { Platform::dispatchMain(); }) {}
    ~MainQueueThread()
    {
        Platform::stopMain();
        thread_.join();
    }
    MainQueueThread(const MainQueueThread&) = delete;
    MainQueueThread& operator=(const MainQueueThread&) = delete;

private:
    std::thread thread_;
};

// Waits until everything queued on the main queue so far has run.
inline void drainMainQueue()
{
    std::promise<void> drained;
    Platform::DispatchQueue::main().async([&] { drained.set_value(); });
    drained.get_future().wait();
}

} // namespace TestSupport
