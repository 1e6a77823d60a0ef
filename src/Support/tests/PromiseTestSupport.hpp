#pragma once
// A ManualClock and two default queues of the test's own, so steps can tell where they ran,
// and small readers of settled promises.

#include "Support/Promise/Promise.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace PromiseTestSupport {

// A rejection reason carrying `text`.
inline std::exception_ptr failure(const std::string& text)
{
    return std::make_exception_ptr(std::runtime_error(text));
}

class PromiseTest : public ::testing::Test {
protected:
    PromiseTest() { Support::PromiseConfiguration::setDefaultQueues(mapQueue, returnQueue); }
    ~PromiseTest() override { Support::PromiseConfiguration::resetDefaultQueues(); }

    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    Platform::DispatchQueue mapQueue{"test.promise.map"};
    Platform::DispatchQueue returnQueue{"test.promise.return"};
};

template <typename T>
bool settles(const Support::Promise<T>& promise)
{
    return TestSupport::eventually([&] { return !promise.isPending(); });
}

// The message of a rejected promise's error (empty when it is not a std::exception).
template <typename T>
std::string messageOf(const Support::Promise<T>& promise)
{
    if (!promise.error()) {
        return "<no error>";
    }
    try {
        std::rethrow_exception(promise.error());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

} // namespace PromiseTestSupport
