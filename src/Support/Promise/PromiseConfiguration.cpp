/*
 * Keeps both default queues in one mutex-guarded record, built on first use with the library queue
 * in each slot. The setter replaces the pair; the getters return copies.
 */
#include "Support/Promise/PromiseConfiguration.hpp"

#include <mutex>

namespace Support {

namespace {

struct Defaults {
    std::mutex mutex;
    Platform::DispatchQueue map;
    Platform::DispatchQueue final;
};

Defaults& defaults()
{
    // Leaked on purpose: steps may still be attached while static objects are destroyed.
    static auto* d = new Defaults{{}, PromiseConfiguration::libraryQueue(), PromiseConfiguration::libraryQueue()};
    return *d;
}

} // namespace

Platform::DispatchQueue PromiseConfiguration::libraryQueue()
{
    // Created once, even when threads race here, and never deleted, so it stays usable during
    // static destruction.
    static auto* queue = new Platform::DispatchQueue("com.orvanta.promises");
    return *queue;
}

void PromiseConfiguration::setDefaultQueues(Platform::DispatchQueue map, Platform::DispatchQueue final)
{
    auto& d = defaults();
    // One lock covers both assignments, but a caller using the two getters in turn may see a
    // change in between.
    std::lock_guard lock(d.mutex);
    d.map = std::move(map);
    d.final = std::move(final);
}

void PromiseConfiguration::resetDefaultQueues()
{
    setDefaultQueues(libraryQueue(), libraryQueue());
}

Platform::DispatchQueue PromiseConfiguration::defaultMapQueue()
{
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    return d.map;
}

Platform::DispatchQueue PromiseConfiguration::defaultReturnQueue()
{
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    return d.final;
}

} // namespace Support
