#pragma once
// Real-time polling for effects that land on other threads. Conditions normally hold within
// microseconds; the limit only bounds a failing test.

#include <chrono>
#include <thread>

namespace TestSupport {

template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace TestSupport
