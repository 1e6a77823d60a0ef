#pragma once
// The main queue run by a thread of the test, as a program's main() would run it.

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <future>
#include <thread>

namespace PlatformTesting {

class MainThread {
public:
    MainThread()
        : thread_([this] {
              started_.set_value(std::this_thread::get_id());
              Platform::dispatchMain();
          })
    {
    }
    ~MainThread()
    {
        Platform::stopMain();
        thread_.join();
    }
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    std::thread::id id() const { return id_.get(); }

private:
    std::promise<std::thread::id> started_;
    std::shared_future<std::thread::id> id_ = started_.get_future().share();
    std::thread thread_;
};

} // namespace PlatformTesting
